/*
 * Shows the uploaded ICD registers and takes each through upload, seeding and enabling. The three
 * steps share one runner, which marks the page busy, awaits the step, keeps its success or error
 * text and then fetches the list again. All widgets are drawn from the page's state by one
 * rebuild, so a change of state becomes visible only once that has run. A timer refreshes the list
 * between actions, and coroutines check after a wait that the page still exists before they touch
 * it.
 */
#include "content/icd_register_page.h"

#include "content/icd_code_matcher.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace nuvra {

namespace {

constexpr int kMaxWidth = 800;

const bool registered = [] {
    // Runs during static initialization, so the route exists without any call to this code. The
    // route's argument is ignored and the page starts with default options.
    RouteTable::registerRoute(QString::fromLatin1(IcdRegisterPage::kRoute),
                              [](const QVariant&) -> QWidget* { return new IcdRegisterPage(); });
    return true;
}();

// Plain text format matters because some labels show backend text, such as an unknown status or an
// error message; QLabel's automatic detection could render markup in it.
QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// An error with a cause gets the app's wording for that cause; the error's own message is used
// only without one.
QString errorShown(const QObject* context, const IcdRegisterError& error)
{
    return error.cause ? errorMessageFor(context, *error.cause) : error.message;
}

}  // namespace

// Members are initialized in declaration order, so options_ must stay declared before client_,
// which reads options_.client. The parameter has been moved from by then and must not be used
// instead.
IcdRegisterPage::IcdRegisterPage(IcdRegisterPageOptions options, QWidget* parent)
    : AppPage(parent), options_(std::move(options)), client_(options_.client), refreshTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("IcdRegisterPage"));
    // Only sets the period; the timer starts in startPage, so a page that is built but not started
    // fetches nothing.
    refreshTimer_->setInterval(options_.refreshInterval);
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        // A refresh that comes due while a load or an action runs is skipped.
        if (isVisible() && !busy_ && !loadingUploads_)
            reloadUploads();
    });
    const ScrollingPage page = buildScrollingPage(this, {}, kMaxWidth, 24);
    page.titleBar->setTitle(text("settings.icdRegister.title"));
    auto* column = qobject_cast<QVBoxLayout*>(page.column->layout());
    if (column == nullptr)
        column = new QVBoxLayout(page.column);
    auto* card = new QFrame(page.column);
    card->setObjectName(QStringLiteral("registerCard"));
    // The id selector keeps the card style on the frame itself; without it the labels and the
    // button inside would inherit the style.
    card->setStyleSheet(QStringLiteral("#registerCard { %1 }").arg(theme::cardStyle()));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(plain(text("icdRegister.explainer"), card));
    auto* actions = new QHBoxLayout;
    pick_ = new QPushButton(theme::icon(QStringLiteral("add"), Qt::white), text("icdRegister.pickFile"), card);
    pick_->setObjectName(QStringLiteral("pickFile"));
    pick_->setStyleSheet(theme::filledButtonStyle());
    connect(pick_, &QPushButton::clicked, this, [this] { pickAndUpload(); });
    actions->addWidget(pick_);
    spinner_ = new QProgressBar(card);
    // An empty range turns the bar into a moving busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(24, 4);
    actions->addWidget(spinner_);
    busyText_ = plain(QString(), card);
    actions->addWidget(busyText_, 1);
    cardLayout->addLayout(actions);
    column->addWidget(card);
    success_ = plain(QString(), page.column);
    success_->setObjectName(QStringLiteral("success"));
    success_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kPrimary.name()));
    column->addWidget(success_);
    error_ = plain(QString(), page.column);
    error_->setObjectName(QStringLiteral("error"));
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    column->addWidget(error_);
    statusHeader_ = plain(text("icdRegister.statusHeader"), page.column);
    statusHeader_->setFont(theme::font(14, QFont::DemiBold));
    column->addWidget(statusHeader_);
    // The rows get their own layout ahead of the stretch, so that rows appended later stay under
    // the header and not at the page's bottom.
    rowsLayout_ = new QVBoxLayout;
    column->addLayout(rowsLayout_);
    column->addStretch(1);
    // Must come last, as it dereferences every widget created above; it also hides the spinner and
    // the empty messages.
    rebuild();
}

void IcdRegisterPage::startPage()
{
    // A running action needs no load here, because runAction fetches the list when it ends. The
    // timer's first tick comes one full interval later, 30 seconds by default.
    if (!busy_)
        reloadUploads();
    refreshTimer_->start();
}

// A status without a translation is shown as the backend sent it, so a new one stays visible.
QString IcdRegisterPage::statusLabel(const QString& status) const
{
    const KeyFamily& family = icdRegisterStatusKeys();
    return family.exists(status) ? family.translate(AppTranslator::of(this), status) : status;
}

// Missing parts are left out together with their separator, and with neither the subtitle is
// empty. The time is converted for display: an upload at 07:15 UTC reads 09:15 in a zone two hours
// ahead.
QString IcdRegisterPage::subtitleFor(const IcdRegisterUpload& upload) const
{
    if (upload.status == QLatin1String("enabled"))
        return text("icdRegister.enabledNote");
    QStringList parts;
    if (upload.uploadedAt)
        parts << upload.uploadedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (upload.parsedRowCount) {
        parts << AppTranslator::of(this).translateWith("icdRegister.rows",
                                                       {{QStringLiteral("count"), QString::number(*upload.parsedRowCount)}});
    }
    return parts.join(QStringLiteral(" - "));
}

QCoro::Task<void> IcdRegisterPage::reloadUploads()
{
    QPointer<IcdRegisterPage> self(this);
    loadingUploads_ = true;
    const auto fetched = co_await client_.fetchUploads();
    // A failure keeps the list that stands.
    if (!self)
        co_return;
    // Cleared before the result is looked at; otherwise one failed fetch would stop the timer's
    // refreshes for good.
    loadingUploads_ = false;
    if (!fetched)
        co_return;
    uploads_ = *fetched;
    rebuild();
}

// Label and action are held by value in the coroutine, which keeps the callable alive while its
// task runs. The earlier success and error texts are dropped first, so at most one of them shows
// when the action ends.
QCoro::Task<void> IcdRegisterPage::runAction(QString label, Action action)
{
    QPointer<IcdRegisterPage> self(this);
    busy_ = true;
    busyLabel_ = label;
    successText_.reset();
    errorText_.reset();
    rebuild();
    const auto result = co_await action();
    if (!self)
        co_return;
    if (result)
        successText_ = *result;
    else
        errorText_ = errorShown(this, result.error());
    // Must precede rebuild, which enables the pick button and adds row buttons only when the page
    // is not busy. The rows show their former status until the following reload brings the new
    // one.
    busy_ = false;
    rebuild();
    co_await reloadUploads();
}

std::optional<PickedRegisterFile> IcdRegisterPage::chooseWithDialog(QWidget* parent, const QString& title,
                                                                     qint64 maxBytes)
{
    const QString path = QFileDialog::getOpenFileName(parent, title, QString(), QStringLiteral("*"));
    if (path.isEmpty())
        return std::nullopt;
    PickedRegisterFile picked;
    picked.name = QFileInfo(path).fileName();
    QFile file(path);
    // Refuses by the reported size before anything is read, so a huge file costs no memory.
    if (file.size() > maxBytes) {
        picked.tooLarge = true;
        return picked;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        picked.unreadable = true;
        return picked;
    }
    // Asks for one byte more than allowed, to notice a file that is larger than its reported size.
    // With the default limit of 20971520 bytes, a read that returns 20971521 marks the file as too
    // large, while exactly 20971520 passes.
    picked.bytes = file.read(maxBytes + 1);
    if (picked.bytes.size() > maxBytes)
        picked.tooLarge = true;
    return picked;
}

namespace {

// A free coroutine with value parameters: bytes and name are copied into its own frame and do not
// depend on the lambda that started it. A reply without a row count is reported as 0 rows.
QCoro::Task<std::expected<QString, IcdRegisterError>> uploadAction(IcdRegisterClient* client, QByteArray bytes,
                                                                   QString name, QPointer<QWidget> page)
{
    const auto uploaded = co_await client->upload(bytes, name);
    if (!uploaded)
        co_return std::unexpected(uploaded.error());
    const QString count = QString::number(uploaded->parsedRowCount.value_or(0));
    co_return AppTranslator::of(page).translateWith("icdRegister.rows", {{QStringLiteral("count"), count}});
}

}  // namespace

QCoro::Task<void> IcdRegisterPage::pickAndUpload()
{
    if (busy_)
        co_return;
    const QString title = text("icdRegister.pickFile");
    const std::optional<PickedRegisterFile> picked =
        options_.chooseFile ? options_.chooseFile(this, title) : chooseWithDialog(this, title, options_.maxFileBytes);
    // Cancelling changes nothing.
    if (!picked)
        co_return;
    // A file that cannot be sent says why, and nothing is sent.
    std::optional<QString> refusal;
    // The order decides the message. Unreadable files, and files refused by size before reading,
    // carry no bytes either, so a test for emptiness placed first would call them empty. The size
    // is compared again because a chooser from the options may not set tooLarge.
    if (picked->unreadable)
        refusal = text("icdRegister.fileUnreadable");
    else if (picked->tooLarge || picked->bytes.size() > options_.maxFileBytes)
        refusal = text("icdRegister.fileTooLarge");
    else if (picked->bytes.isEmpty())
        refusal = text("icdRegister.fileEmpty");
    if (refusal) {
        // A refusal never enters the busy state; it only replaces the last result, so an old
        // success does not stand beside the new error.
        successText_.reset();
        errorText_ = refusal;
        rebuild();
        co_return;
    }
    IcdRegisterClient* client = &client_;
    const QByteArray bytes = picked->bytes;
    const QString name = picked->name;
    QPointer<QWidget> self(this);
    Action action = [client, bytes, name, self] { return uploadAction(client, bytes, name, self); };
    co_await runAction(text("icdRegister.uploading"), std::move(action));
}

namespace {

// The success text is the label followed by the number of entries built, such as " (1200)" for
// 1200 entries.
QCoro::Task<std::expected<QString, IcdRegisterError>> seedAction(IcdRegisterClient* client, qint64 id, QString seeded)
{
    const auto result = co_await client->seed(id);
    if (!result)
        co_return std::unexpected(result.error());
    co_return seeded + QStringLiteral(" (") + QString::number(result->entryCount) + QLatin1Char(')');
}

QCoro::Task<std::expected<QString, IcdRegisterError>> enableAction(IcdRegisterClient* client, qint64 id,
                                                                   IcdCodeMatcher* matcher, QString enabled)
{
    const auto result = co_await client->enable(id);
    if (!result)
        co_return std::unexpected(result.error());
    // The register's wording leads the suggestions from now on.
    if (matcher != nullptr) {
        // Still part of the action, so the page stays busy until the matcher has refreshed. A
        // failed enable returns above and leaves the vocabulary as it was.
        co_await matcher->ensureLoaded();
        co_await matcher->refreshVocabulary();
    }
    co_return enabled + QStringLiteral(" - ") + result->note;
}

}  // namespace

QCoro::Task<void> IcdRegisterPage::seedUpload(qint64 id)
{
    IcdRegisterClient* client = &client_;
    const QString seeded = text("icdRegister.status.seeded");
    Action action = [client, id, seeded] { return seedAction(client, id, seeded); };
    co_await runAction(text("icdRegister.seeding"), std::move(action));
}

QCoro::Task<void> IcdRegisterPage::enableUpload(qint64 id)
{
    IcdRegisterClient* client = &client_;
    IcdCodeMatcher* matcher = options_.matcher != nullptr ? options_.matcher : IcdCodeMatcher::instance();
    const QString enabled = text("icdRegister.status.enabled");
    Action action = [client, id, matcher, enabled] { return enableAction(client, id, matcher, enabled); };
    co_await runAction(text("icdRegister.enableAction"), std::move(action));
}

// Draws the page from busy_, the two result texts and uploads_; call it after changing any of
// them. The upload rows are made anew each time, so nothing may be kept in a row widget between
// calls.
void IcdRegisterPage::rebuild()
{
    pick_->setEnabled(!busy_);
    spinner_->setVisible(busy_);
    busyText_->setVisible(busy_);
    busyText_->setText(busyLabel_);
    success_->setVisible(successText_.has_value());
    success_->setText(successText_.value_or(QString()));
    error_->setVisible(errorText_.has_value());
    error_->setText(errorText_.value_or(QString()));
    statusHeader_->setVisible(!uploads_.isEmpty());
    qDeleteAll(rows_);
    rows_.clear();
    for (const IcdRegisterUpload& upload : uploads_) {
        // The header's parent is the page's column, so the row becomes a child of the widget whose
        // layout it joins below.
        auto* row = new QFrame(statusHeader_->parentWidget());
        row->setObjectName(QStringLiteral("uploadRow"));
        row->setStyleSheet(QStringLiteral("#uploadRow { %1 }").arg(theme::cardStyle()));
        row->setProperty("uploadId", upload.id);
        auto* layout = new QHBoxLayout(row);
        const bool failed = upload.status == QLatin1String("failed");
        QColor colour = failed ? theme::kError : theme::kPrimary;
        if (!failed)
            colour.setAlphaF(0.7);
        // "uploaded" and any status not named here fall through to the "add" icon.
        const QString role = upload.status == QLatin1String("enabled") ? QStringLiteral("checkCircle")
                             : failed                                  ? QStringLiteral("error")
                             : upload.status == QLatin1String("seeded") ? QStringLiteral("check")
                                                                         : QStringLiteral("add");
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("statusIcon"));
        icon->setProperty("role", role);
        icon->setPixmap(theme::icon(role, colour).pixmap(22, 22));
        layout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        auto* title = plain(statusLabel(upload.status), row);
        title->setObjectName(QStringLiteral("title"));
        title->setFont(theme::font(13, QFont::DemiBold));
        texts->addWidget(title);
        auto* subtitle = plain(subtitleFor(upload), row);
        subtitle->setObjectName(QStringLiteral("subtitle"));
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        // Only these two statuses have a next step: "uploaded" offers seeding and "seeded" offers
        // enabling. Other statuses get no button, and while an action runs no row does.
        if (!busy_ && (upload.status == QLatin1String("uploaded") || upload.status == QLatin1String("seeded"))) {
            const bool seed = upload.status == QLatin1String("uploaded");
            auto* button = new QPushButton(seed ? text("icdRegister.seedAction") : text("icdRegister.enableAction"), row);
            button->setObjectName(seed ? QStringLiteral("seed") : QStringLiteral("enable"));
            button->setStyleSheet(theme::filledButtonStyle());
            // Copied because upload refers into uploads_, which the next reload replaces, while
            // the click comes later.
            const qint64 id = upload.id;
            connect(button, &QPushButton::clicked, this, [this, seed, id] {
                if (seed)
                    seedUpload(id);
                else
                    enableUpload(id);
            });
            layout->addWidget(button);
        }
        rowsLayout_->addWidget(row);
        rows_.append(row);
    }
}

}  // namespace nuvra
