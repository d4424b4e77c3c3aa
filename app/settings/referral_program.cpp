#include "settings/referral_program.h"

#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/supabase/supabase_client.h"
#include "platform/url_opener.h"
#include "settings/help_button.h"
#include "settings/product_links.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

std::function<QDateTime()>& partnerClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QLabel* plain(const QString& text, QWidget* parent, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setFont(theme::font(size, weight));
    return label;
}

QString bodyFor(const AppTranslator& tr, TextKey key, const std::optional<QString>& name)
{
    QString body = tr.translateWith(key, {{"name", name.value_or(QString())}});
    // Trailing blanks and line breaks left by an empty name.
    while (!body.isEmpty() && body.back().isSpace()) {
        body.chop(1);
    }
    return body;
}

QToolButton* closeButton(QDialog* dialog, const AppTranslator& tr)
{
    auto* close = new QToolButton(dialog);
    close->setObjectName(QStringLiteral("dialog-close"));
    close->setIcon(theme::icon(QStringLiteral("close"), theme::kSecondaryText));
    close->setToolTip(tr.translate("common.close"));
    close->setAccessibleName(close->toolTip());
    close->setAutoRaise(true);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    return close;
}

// The referral header's decoration: small coloured squares at fixed, seeded places.
class ConfettiBand : public QWidget {
public:
    explicit ConfettiBand(QWidget* parent) : QWidget(parent) { setMinimumHeight(120); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor band = theme::kPrimary;
        band.setAlphaF(0.08);
        painter.fillRect(rect(), band);
        QRandomGenerator seeded(20240917);
        const QColor colours[] = {theme::kPrimary, theme::kSecondary, theme::kAmber, theme::kOrange};
        for (int i = 0; i < 18; ++i) {
            QColor colour = colours[i % 4];
            colour.setAlphaF(0.55);
            const int side = 4 + int(seeded.bounded(5));
            const QRectF square(seeded.bounded(width() > 0 ? width() : 1), seeded.bounded(height() > 0 ? height() : 1), side, side);
            painter.save();
            painter.translate(square.center());
            painter.rotate(seeded.bounded(90));
            painter.fillRect(QRectF(-side / 2.0, -side / 2.0, side, side), colour);
            painter.restore();
        }
    }
};

// Our own word marks, 30 high, drawn here rather than shipped as pictures.
QPixmap wordMark(const QString& text, const QColor& colour)
{
    const QFont font = theme::font(15, QFont::Bold);
    const int width = QFontMetrics(font).horizontalAdvance(text) + 12;
    QPixmap out(width, 30);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(out.rect(), Qt::AlignCenter, text);
    return out;
}

QPushButton* filledButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setStyleSheet(theme::filledButtonStyle());
    return button;
}

}  // namespace

// Set at launch, so that a milestone reached in the last session shows at the next start.
bool referralPending = true;

bool referralCheckPending()
{
    return referralPending;
}

void setReferralCheckPending(bool pending)
{
    referralPending = pending;
}

QString ReferralProgram::seenKey(int milestone)
{
    return QStringLiteral("referral_milestone_seen_") + QString::number(milestone);
}

std::optional<int> ReferralProgram::pendingMilestone(std::optional<int> documentedPatients, const Preferences& preferences)
{
    if (!documentedPatients) {
        return std::nullopt;
    }
    for (const int milestone : kMilestones) {
        if (*documentedPatients >= milestone) {
            if (preferences.getBool(seenKey(milestone)) == true) {
                return std::nullopt;
            }
            return milestone;
        }
    }
    return std::nullopt;
}

void recordReferralMilestones(int milestone)
{
    if (!Preferences::hasInstance()) {
        return;
    }
    for (const int each : ReferralProgram::kMilestones) {
        if (each <= milestone) {
            if (const auto written = Preferences::instance().setBool(ReferralProgram::seenKey(each), true); !written) {
                log(QStringLiteral("Error recording referral milestone: ") + written.error().toString());
            }
        }
    }
}

QUrl referralEmailUrl(const AppTranslator& tr, const std::optional<QString>& displayName)
{
    QString subject = tr.translate("referral.emailSubject");
    if (displayName) {
        subject += QStringLiteral(" – ") + *displayName;
    }
    return buildMailtoUrl(product::referralMailAddress(), subject, bodyFor(tr, "referral.emailBody", displayName),
                          product::contactMailAddress());
}

QUrl partnerEmailUrl(const AppTranslator& tr, PartnerOfferKind kind, const std::optional<QString>& displayName)
{
    const QString subject = kind == PartnerOfferKind::selbstzahler ? tr.translate("partnerOffer.email.subject.selbstzahler")
                                                                   : tr.translate("partnerOffer.email.subject.privatabrechnung");
    return buildMailtoUrl(product::contactMailAddress(), subject, bodyFor(tr, "partnerOffer.email.body", displayName));
}

std::optional<QUrl> partnerCallUrl()
{
    return buildTelUrl(product::contactPhoneNumber());
}

QUrl partnerFlyerUrl()
{
    SupabaseClient* hosted = SupabaseClient::instance();
    if (hosted == nullptr) {
        return {};
    }
    QUrl url = hosted->options().url;
    url.setPath(QStringLiteral("/storage/v1/object/public/installers/") + product::partnerFlyerObject());
    return url;
}

void setPartnerOfferClock(std::function<QDateTime()> now)
{
    partnerClock() = std::move(now);
}

QDateTime partnerOfferEnd()
{
    return QDateTime(QDate(2027, 2, 1), QTime(0, 0), Qt::LocalTime);
}

bool partnerOfferVisible(const std::optional<QString>& specialty)
{
    const bool ent = !specialty || specialty->isEmpty() || *specialty == QLatin1String("hno")
                     || *specialty == QLatin1String("hno_praxis");
    const QDateTime now = partnerClock() ? partnerClock()() : QDateTime::currentDateTime();
    return ent && now < partnerOfferEnd();
}

ReferralDialog::ReferralDialog(std::optional<int> milestone, std::optional<QString> displayName, QWidget* parent)
    : QDialog(parent), milestone_(milestone), displayName_(std::move(displayName))
{
    setObjectName(QStringLiteral("referral-dialog"));
    setModal(true);
    setFixedWidth(430);
    const AppTranslator tr = AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this);
    auto* layout = new QVBoxLayout(this);
    auto* band = new ConfettiBand(this);
    auto* bandLayout = new QVBoxLayout(band);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(closeButton(this, tr));
    bandLayout->addLayout(top);
    if (milestone_) {
        auto* number = new QLabel(band);
        number->setObjectName(QStringLiteral("referral-milestone"));
        number->setTextFormat(Qt::RichText);
        number->setText(QStringLiteral("<span style='font-size:36pt; font-weight:700'>%1</span>"
                                       "<span style='font-size:20pt; font-weight:700'>+</span>")
                            .arg(*milestone_));
        number->setAlignment(Qt::AlignCenter);
        bandLayout->addWidget(number);
        QLabel* subline = plain(tr.translate("referral.milestoneSubline"), band);
        subline->setAlignment(Qt::AlignCenter);
        bandLayout->addWidget(subline);
        // Shown once: this milestone and every lower one count as seen from now on.
        recordReferralMilestones(*milestone_);
    } else {
        auto* gift = new QLabel(QStringLiteral("🎁"), band);
        gift->setAlignment(Qt::AlignCenter);
        gift->setFont(theme::font(26));
        bandLayout->addWidget(gift);
        QLabel* title = plain(tr.translate("referral.title"), band, 18, QFont::Bold);
        title->setAlignment(Qt::AlignCenter);
        bandLayout->addWidget(title);
    }
    layout->addWidget(band);
    if (milestone_) {
        QLabel* thanks = plain(tr.translate("referral.thanks"), this, 14, QFont::Bold);
        thanks->setAlignment(Qt::AlignCenter);
        layout->addWidget(thanks);
    }
    QLabel* question = plain(tr.translate("referral.question"), this);
    question->setAlignment(Qt::AlignCenter);
    layout->addWidget(question);
    QLabel* pill = plain(QStringLiteral("🎁 ") + tr.translate("referral.rewardPill"), this, 12, QFont::DemiBold);
    pill->setAlignment(Qt::AlignCenter);
    pill->setStyleSheet(QStringLiteral("background: #E8F5E9; border-radius: 12px; padding: 4px 10px;"));
    layout->addWidget(pill, 0, Qt::AlignHCenter);
    email_ = filledButton(QStringLiteral("referral-email"), tr.translate("referral.ctaEmail"), this);
    email_->setIcon(theme::icon(QStringLiteral("email"), Qt::white));
    layout->addWidget(email_);
    more_ = new QPushButton(tr.translate("referral.ctaMore"), this);
    more_->setObjectName(QStringLiteral("referral-more"));
    more_->setStyleSheet(theme::textButtonStyle());
    layout->addWidget(more_);
    connect(email_, &QPushButton::clicked, this, [this] { fireAndForget(openReferralEmail()); });
    connect(more_, &QPushButton::clicked, this, [this] { fireAndForget(openReferralPage()); });
}

QCoro::Task<void> ReferralDialog::openReferralEmail()
{
    co_await openAndClose(referralEmailUrl(AppTranslator::of(this), displayName_));
}

QCoro::Task<void> ReferralDialog::openReferralPage()
{
    co_await openAndClose(QUrl(product::referralProgrammeUrl()));
}

QCoro::Task<void> ReferralDialog::openAndClose(QUrl url)
{
    QPointer<ReferralDialog> self(this);
    const bool opened = co_await openUrlExternally(url);
    if (!opened) {
        log(QStringLiteral("Failed to open referral link: not opened"));
    }
    if (self) {
        accept();
    }
}

PartnerOfferDialog::PartnerOfferDialog(PartnerOfferKind kind, std::optional<QString> displayName, QWidget* parent)
    : QDialog(parent), kind_(kind), displayName_(std::move(displayName))
{
    setObjectName(QStringLiteral("partner-offer-dialog"));
    setModal(true);
    setFixedWidth(460);
    const AppTranslator tr = AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this);
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(closeButton(this, tr));
    outer->addLayout(top);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* logos = new QHBoxLayout;
    logos->addStretch(1);
    for (const QString& mark : {QStringLiteral("Nuvra"), QString(), QStringLiteral("BEXA Wendhal")}) {
        auto* logo = new QLabel(content);
        if (mark.isEmpty()) {
            logo->setText(QStringLiteral("🤝"));
            logo->setFont(theme::font(18));
        } else {
            logo->setPixmap(wordMark(mark, mark == QLatin1String("Nuvra") ? theme::kPrimary : theme::kText));
        }
        logos->addWidget(logo);
    }
    logos->addStretch(1);
    layout->addLayout(logos);
    QLabel* title = plain(tr.translate("partnerOffer.dialog.title"), content, 17, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(plain(tr.translate("partnerOffer.dialog.intro"), content));
    for (const TextKey key : {TextKey("partnerOffer.dialog.point1"), TextKey("partnerOffer.dialog.point2"),
                              TextKey("partnerOffer.dialog.point3")}) {
        layout->addWidget(plain(QStringLiteral("✓ ") + tr.translate(key), content));
    }
    QLabel* pill = plain(tr.translate("partnerOffer.dialog.trialPill"), content, 12, QFont::DemiBold);
    pill->setStyleSheet(QStringLiteral("background: #E3F2FD; border-radius: 12px; padding: 4px 10px;"));
    layout->addWidget(pill, 0, Qt::AlignHCenter);
    QLabel* prompt = plain(tr.translate("partnerOffer.dialog.contactPrompt"), content, 13, QFont::Bold);
    prompt->setAlignment(Qt::AlignCenter);
    layout->addWidget(prompt);
    auto* buttons = new QHBoxLayout;
    auto* callButton = new QPushButton(theme::icon(QStringLiteral("phone")), tr.translate("partnerOffer.dialog.call"), content);
    callButton->setObjectName(QStringLiteral("partner-offer-call"));
    callButton->setStyleSheet(theme::textButtonStyle());
    auto* mailButton = filledButton(QStringLiteral("partner-offer-email"), tr.translate("partnerOffer.dialog.email"), content);
    mailButton->setIcon(theme::icon(QStringLiteral("email"), Qt::white));
    buttons->addWidget(callButton, 1);
    buttons->addWidget(mailButton, 1);
    layout->addLayout(buttons);
    auto* contacts = new QHBoxLayout;
    for (const QString& value : {product::contactPhoneNumber(), product::contactMailAddress()}) {
        QLabel* line = plain(value, content, 12);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        contacts->addWidget(line);
        auto* copy = new QToolButton(content);
        copy->setIcon(theme::icon(QStringLiteral("copy")));
        copy->setToolTip(tr.translate("common.copy"));
        copy->setAccessibleName(copy->toolTip());
        copy->setAutoRaise(true);
        connect(copy, &QToolButton::clicked, this, [this, value] { copyToClipboardWithNotice(this, value); });
        contacts->addWidget(copy);
    }
    layout->addLayout(contacts);
    auto* flyer = new QPushButton(QStringLiteral("📄 ") + tr.translate("partnerOffer.dialog.flyer"), content);
    flyer->setObjectName(QStringLiteral("partner-offer-flyer"));
    flyer->setStyleSheet(theme::textButtonStyle());
    layout->addWidget(flyer, 0, Qt::AlignHCenter);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    connect(callButton, &QPushButton::clicked, this, [this] { fireAndForget(call()); });
    connect(mailButton, &QPushButton::clicked, this, [this] { fireAndForget(email()); });
    connect(flyer, &QPushButton::clicked, this, [this] { fireAndForget(openFlyer()); });
}

QCoro::Task<void> PartnerOfferDialog::call()
{
    co_await openContact(partnerCallUrl());
}

QCoro::Task<void> PartnerOfferDialog::email()
{
    co_await openContact(partnerEmailUrl(AppTranslator::of(this), kind_, displayName_));
}

QCoro::Task<void> PartnerOfferDialog::openFlyer()
{
    co_await openContact(partnerFlyerUrl());
}

QCoro::Task<void> PartnerOfferDialog::openContact(std::optional<QUrl> url)
{
    if (!url || !url->isValid()) {
        log(QStringLiteral("Failed to open partner contact link: no address"));
        co_return;
    }
    const bool opened = co_await openUrlExternally(*url);
    if (!opened) {
        log(QStringLiteral("Failed to open partner contact link: not opened"));
    }
}

void showPartnerOfferDialog(QWidget* context, PartnerOfferKind kind, std::optional<QString> displayName)
{
    auto* dialog = new PartnerOfferDialog(kind, std::move(displayName), context != nullptr ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDismissibleDialog(dialog);
}

QFrame* buildPartnerTeaser(const QString& objectName, const QString& title, const QString& text, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setCursor(Qt::PointingHandCursor);
    QColor tint = theme::kSecondary;
    tint.setAlphaF(0.12);
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 10px; }").arg(objectName, tint.name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(card);
    auto* icon = new QLabel(QStringLiteral("📈"), card);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    if (!title.isEmpty()) {
        texts->addWidget(plain(title, card, 13, QFont::Bold));
    }
    texts->addWidget(plain(text, card, 12));
    layout->addLayout(texts, 1);
    const AppTranslator tr = AppTranslator::of(parent);
    layout->addWidget(plain(tr.translate("partnerOffer.learnMore") + QStringLiteral(" ›"), card, 12, QFont::DemiBold));
    return card;
}

PrivateBillingPartnerHint::PrivateBillingPartnerHint(const std::optional<QString>& specialty, QWidget* parent)
    : QFrame(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!partnerOfferVisible(specialty)) {
        hide();
        return;
    }
    layout->addWidget(buildPartnerTeaser(QStringLiteral("partner-offer-hint"), QString(),
                                         AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this)
                                             .translate("partnerOffer.privatabrechnung.hint"),
                                         this));
}

void PrivateBillingPartnerHint::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isVisible()) {
        showPartnerOfferDialog(this, PartnerOfferKind::privatabrechnung, std::nullopt);
    }
    QFrame::mouseReleaseEvent(event);
}

}  // namespace nuvra
