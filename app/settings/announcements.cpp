/*
 * Fetches the newest news item that has not been shown yet and presents it in a modal dialog. The
 * service skips items whose seen flag is stored in the preferences, and the dialog sets that flag
 * while it is being built, so the two meet only in the key made from the item's id. The picture
 * loads in the background after the layout stands and ends as shown or failed, with a signal
 * either way. Errors are logged or drawn in place of the picture; none are passed on to the
 * caller.
 */
#include "settings/announcements.h"

#include "platform/error_reporter.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/url_opener.h"
#include "ui/app_translator.h"
#include "ui/markdown_view.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {
namespace {

constexpr int kImageHeight = 170;
constexpr int kContentWidth = 440;

// Kept only as text with something other than blanks; used as stored.
std::optional<QString> presentText(const QJsonValue& value)
{
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

// A missing or null column is accepted as empty text, while another type is an error that names
// the column: a title of 5 gives "title is not text".
std::expected<QString, QString> optionalText(const QJsonObject& row, const QString& column)
{
    const QJsonValue value = row.value(column);
    if (value.isUndefined() || value.isNull()) {
        return QString();
    }
    if (!value.isString()) {
        return std::unexpected(column + QStringLiteral(" is not text"));
    }
    return value.toString();
}

// Scales the picture until it covers the whole target, then centres it so that the overhang is cut
// off evenly. A 400 x 400 source for 440 x 170 becomes 440 x 440 and is drawn at y = (170 - 440) /
// 2 = -135, losing 135 pixels at the top and at the bottom. The clip path rounds the corners,
// which stay transparent because the pixmap is filled that way first.
QPixmap roundedCrop(const QPixmap& source, const QSize& size)
{
    const QPixmap scaled = source.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), theme::kControlRadius, theme::kControlRadius);
    painter.setClipPath(clip);
    painter.drawPixmap((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    return out;
}

}  // namespace

// Only the id is mandatory, since the seen flag hangs on it. Title and body may be absent but not
// of a wrong type; the picture, video and label are simply dropped when unusable, so the dialog
// leaves out those parts.
std::expected<Announcement, QString> Announcement::fromRow(const QJsonObject& row)
{
    const QJsonValue id = row.value(QLatin1String("announcement_id"));
    if (!id.isString()) {
        return std::unexpected(QStringLiteral("announcement_id is missing or not text"));
    }
    const auto title = optionalText(row, QStringLiteral("title"));
    if (!title) {
        return std::unexpected(title.error());
    }
    const auto body = optionalText(row, QStringLiteral("markdown_body"));
    if (!body) {
        return std::unexpected(body.error());
    }
    return Announcement{id.toString(),
                        *title,
                        *body,
                        presentText(row.value(QLatin1String("image_url"))),
                        presentText(row.value(QLatin1String("video_url"))),
                        presentText(row.value(QLatin1String("cta_label")))};
}

// Reading and writing the flag both go through this key. A changed prefix would make items that
// were already shown count as new.
QString announcementSeenKey(const QString& id)
{
    return QStringLiteral("announcement_seen_") + id;
}

// Without a preferences store this does nothing, and a failed write is only logged, so showing the
// item never depends on it.
void markAnnouncementSeen(const QString& id)
{
    if (!Preferences::hasInstance()) {
        return;
    }
    if (const auto written = Preferences::instance().setBool(announcementSeenKey(id), true); !written) {
        log(QStringLiteral("Error marking announcement seen: ") + written.error().toString());
    }
}

QCoro::Task<std::optional<Announcement>> AnnouncementService::fetchLatestUnseen() const
{
    SupabaseClient* hosted = client_ != nullptr ? client_ : SupabaseClient::instance();
    if (hosted == nullptr || !hosted->auth().currentUser()) {
        co_return std::nullopt;
    }
    const TableQuery query = hosted->from(QStringLiteral("announcements"))
                                 .select()
                                 .eq(QStringLiteral("active"), true)
                                 .order(QStringLiteral("created_at"), false)
                                 .limit(kWindow);
    const auto rows = co_await query.execute();
    if (!rows) {
        log(QStringLiteral("Error fetching announcement: ") + rows.error().toString());
        co_return std::nullopt;
    }
    // Without the store there is no telling what was shown before, so nothing is offered rather
    // than the same item at each fetch.
    if (!Preferences::hasInstance()) {
        log(QStringLiteral("Error fetching announcement: no preferences store"));
        co_return std::nullopt;
    }
    const Preferences& preferences = Preferences::instance();
    for (const QJsonValue& value : *rows) {
        const auto announcement = Announcement::fromRow(value.toObject());
        // A malformed row ends the search instead of being skipped. If the first row is seen, the
        // second broken and the third unseen, the result is none; a broken row behind the first
        // unseen one is never reached.
        if (!announcement) {
            log(QStringLiteral("Error fetching announcement: ") + announcement.error());
            co_return std::nullopt;
        }
        // Comparing with true makes anything else, such as a flag that was never written, count as
        // unseen.
        if (preferences.getBool(announcementSeenKey(announcement->id)) != true) {
            co_return *announcement;
        }
    }
    co_return std::nullopt;
}

// Builds the dialog from top to bottom: title row, scrollable picture and text, then the buttons.
// The picture label and the video button exist only when the item has an address for them, so
// image_ and video_ may stay null and videoButton() can return null.
AnnouncementDialog::AnnouncementDialog(Announcement announcement, QWidget* parent, HttpClient* http)
    : QDialog(parent), announcement_(std::move(announcement)), http_(http)
{
    setObjectName(QStringLiteral("announcement-dialog"));
    setModal(true);
    setWindowTitle(announcement_.title);
    const AppTranslator tr = AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* sparkle = new QLabel(this);
    sparkle->setFixedSize(32, 32);
    sparkle->setAlignment(Qt::AlignCenter);
    sparkle->setText(QStringLiteral("✦"));
    QColor tint = theme::kPrimary;
    tint.setAlphaF(0.12);
    // HexArgb is needed to carry the 12 percent opacity into the style sheet; the plain colour
    // name would drop the alpha and paint an opaque tile.
    sparkle->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px;")
                               .arg(tint.name(QColor::HexArgb), theme::kPrimary.name()));
    head->addWidget(sparkle);
    auto* title = new QLabel(this);
    // Plain text keeps markup in a title from being interpreted; only the body is rendered as
    // Markdown.
    title->setTextFormat(Qt::PlainText);
    title->setText(announcement_.title);
    title->setWordWrap(true);
    title->setFont(theme::font(17, QFont::Bold));
    head->addWidget(title, 1);
    layout->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (announcement_.imageUrl) {
        image_ = new QLabel(content);
        image_->setObjectName(QStringLiteral("announcement-image"));
        image_->setAlignment(Qt::AlignCenter);
        column->addWidget(image_);
    }
    auto* body = new MarkdownView(content);
    body->setFitsContents(true);
    body->setMarkdownText(announcement_.markdownBody);
    column->addWidget(body);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    if (announcement_.videoUrl) {
        video_ = new QPushButton(QStringLiteral("▶ ") + announcement_.ctaLabel.value_or(tr.translate("announcement.watchVideo")), this);
        video_->setObjectName(QStringLiteral("announcement-video"));
        video_->setStyleSheet(theme::filledButtonStyle());
        connect(video_, &QPushButton::clicked, this, [this] { fireAndForget(openAnnouncementVideo()); });
        actions->addWidget(video_);
    }
    gotIt_ = new QPushButton(tr.translate("announcement.gotIt"), this);
    gotIt_->setObjectName(QStringLiteral("announcement-got-it"));
    gotIt_->setStyleSheet(theme::textButtonStyle());
    connect(gotIt_, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(gotIt_);
    layout->addLayout(actions);

    // Shown once counts as seen, whether the doctor reads it or closes it at once.
    markAnnouncementSeen(announcement_.id);
    // Runs last because loadImage writes to image_ and reads the address without checking either.
    // Without a picture the state stays at none and imageFinished is not emitted.
    if (image_ != nullptr) {
        fireAndForget(loadImage());
    }
}

// Takes the state from none to loading and on to shown or failed; an unusable address goes
// straight to failed. That case involves no wait, so the signal can be emitted while the
// constructor is still running, and imageState() is then the way to learn the outcome.
QCoro::Task<void> AnnouncementDialog::loadImage()
{
    // The dialog can be closed and destroyed while the download runs. After the wait, no member
    // may be touched before this guard has been checked, and that includes calling fail.
    QPointer<AnnouncementDialog> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    const auto fail = [&] {
        imageState_ = ImageState::failed;
        image_->setPixmap(QPixmap());
        image_->setFixedHeight(90);
        image_->setText(tr.translate("announcement.imageError"));
        image_->setStyleSheet(QStringLiteral("background: #EEEEEE; color: %1; border-radius: 8px; font-size: 11px;")
                                  .arg(theme::kSecondaryText.name()));
        emit imageFinished();
    };
    const QUrl url(*announcement_.imageUrl, QUrl::StrictMode);
    // Only a web address with a host; the picture comes from outside and gets no credentials.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        fail();
        co_return;
    }
    imageState_ = ImageState::loading;
    image_->setFixedHeight(kImageHeight);
    auto* spinner = new QProgressBar(image_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(60);
    // Half the spinner's width of 60 is taken off the middle: 440 / 2 - 30 = 190 from the left,
    // and 85 down.
    spinner->move(kContentWidth / 2 - 30, kImageHeight / 2);
    QPointer<QProgressBar> spinnerGuard(spinner);
    HttpClient* http = http_ != nullptr ? http_ : HttpClient::instance();
    if (http == nullptr) {
        delete spinner;
        fail();
        co_return;
    }
    // Shared between the sink and this coroutine, so the buffer lives as long as either of them
    // needs it.
    auto bytes = std::make_shared<QByteArray>();
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(20);
    request.bodySink = [bytes](const QByteArray& piece) {
        // The check comes before the append, so the buffer never exceeds the limit. With 4,194,000
        // bytes held, a piece of 304 still fits exactly into 4,194,304, and one of 305 is refused.
        if (bytes->size() + piece.size() > kAnnouncementImageLimit) {
            return false;
        }
        bytes->append(piece);
        return true;
    };
    const HttpResult answer = co_await http->send(std::move(request));
    if (!self) {
        co_return;
    }
    // The spinner goes before the outcome is decided, so it covers neither the picture nor the
    // error text. It is a child of the label, hence the guard against deleting it twice.
    if (spinnerGuard) {
        delete spinnerGuard.data();
    }
    QPixmap picture;
    if (!answer || !answer->isSuccess() || !picture.loadFromData(*bytes)) {
        fail();
        co_return;
    }
    imageState_ = ImageState::shown;
    image_->setPixmap(roundedCrop(picture, QSize(kContentWidth, kImageHeight)));
    emit imageFinished();
}

// Closes the dialog whether or not the video could be opened; a failure shows only in the log. The
// guard is needed because the dialog may be gone by the time the opener answers.
QCoro::Task<void> AnnouncementDialog::openAnnouncementVideo()
{
    QPointer<AnnouncementDialog> self(this);
    const QUrl url(announcement_.videoUrl.value_or(QString()), QUrl::StrictMode);
    if (url.isValid()) {
        const bool opened = co_await openUrlExternally(url);
        if (!opened) {
            log(QStringLiteral("Failed to open announcement video: not opened"));
        }
    } else {
        log(QStringLiteral("Failed to open announcement video: ") + url.errorString());
    }
    if (self) {
        accept();
    }
}

}  // namespace nuvra
