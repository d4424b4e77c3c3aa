#pragma once

#include "settings/partner_offer_kind.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;

namespace nuvra {

class AppTranslator;
class Preferences;

namespace ReferralProgram {
// Highest first: a practice that passes two at once sees only the higher one.
inline constexpr int kMilestones[] = {2000, 500, 200};
QString seenKey(int milestone);
// The highest milestone the count reaches, unless it was shown already.
std::optional<int> pendingMilestone(std::optional<int> documentedPatients, const Preferences& preferences);
}  // namespace ReferralProgram

// Whether the next home page looks for a milestone; set at launch and after every successful send,
// cleared by the home page that looks.
bool referralCheckPending();
void setReferralCheckPending(bool pending);

// Marks the milestone and every lower one as shown.
void recordReferralMilestones(int milestone);

// The recommendation e-mail and the partner e-mail and call, as the dialogs open them.
QUrl referralEmailUrl(const AppTranslator& tr, const std::optional<QString>& displayName);
QUrl partnerEmailUrl(const AppTranslator& tr, PartnerOfferKind kind, const std::optional<QString>& displayName);
std::optional<QUrl> partnerCallUrl();
QUrl partnerFlyerUrl();

// The clock of the partner offer's end; the local wall clock unless a test sets one.
void setPartnerOfferClock(std::function<QDateTime()> now);
// 1 February 2027, 00:00 local time.
QDateTime partnerOfferEnd();
// Ear, nose and throat practices (or no specialty known) before the offer ends.
bool partnerOfferVisible(const std::optional<QString>& specialty);

// Invites the doctor to recommend the app; with a milestone the practice's count heads it.
class ReferralDialog : public QDialog {
    Q_OBJECT
public:
    ReferralDialog(std::optional<int> milestone, std::optional<QString> displayName, QWidget* parent = nullptr);

    QCoro::Task<void> openReferralEmail();
    QCoro::Task<void> openReferralPage();
    QPushButton* emailButton() const { return email_; }
    QPushButton* moreButton() const { return more_; }

private:
    QCoro::Task<void> openAndClose(QUrl url);

    std::optional<int> milestone_;
    std::optional<QString> displayName_;
    QPushButton* email_ = nullptr;
    QPushButton* more_ = nullptr;
};

// The partner billing firm's offer; its actions leave the dialog open.
class PartnerOfferDialog : public QDialog {
    Q_OBJECT
public:
    PartnerOfferDialog(PartnerOfferKind kind, std::optional<QString> displayName, QWidget* parent = nullptr);

    QCoro::Task<void> call();
    QCoro::Task<void> email();
    QCoro::Task<void> openFlyer();

private:
    QCoro::Task<void> openContact(std::optional<QUrl> url);

    PartnerOfferKind kind_;
    std::optional<QString> displayName_;
};

void showPartnerOfferDialog(QWidget* context, PartnerOfferKind kind, std::optional<QString> displayName);

// The hint under the private-billing messages; empty while the offer is not shown.
class PrivateBillingPartnerHint : public QFrame {
    Q_OBJECT
public:
    explicit PrivateBillingPartnerHint(const std::optional<QString>& specialty, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A tinted, tappable card: icon, bold title (optional), text and "learn more".
QFrame* buildPartnerTeaser(const QString& objectName, const QString& title, const QString& text, QWidget* parent);

}  // namespace nuvra
