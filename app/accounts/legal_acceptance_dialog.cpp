/*
 * Shows one pending legal document and collects what an acceptance needs: a signer name, a role
 * and a ticked box. Changes to those inputs run refresh(), which derives the enabled states, the
 * busy look and the error text from busy_, errorText_ and canAccept(); code that changes busy_ or
 * errorText_ therefore calls refresh() afterwards. Accepting hands the values to the service and
 * waits: success closes the dialog, failure keeps it open with a message. Opening the PDF runs
 * apart from that and leaves the dialog's state alone.
 */
#include "accounts/legal_acceptance_dialog.h"

#include "platform/log.h"
#include "platform/url_opener.h"
#include "ui/app_translator.h"
#include "ui/form_fields.h"
#include "ui/markdown_view.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {

bool isValidSignerName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // Static, so the pattern is built once although canAccept() runs this check on each keystroke.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Empty parts are dropped, so "Jo  Li" with two blanks has 6 characters and 2 parts and
    // passes. "Madonna" has 7 characters but 1 part and is refused.
    return trimmed.size() >= 3 && trimmed.split(blanks, Qt::SkipEmptyParts).size() >= 2;
}

LegalAcceptanceDialog::LegalAcceptanceDialog(LegalDocument document, LegalService service, QWidget* parent)
    : QDialog(parent), document_(std::move(document)), service_(service), name_(new QLineEdit),
      owner_(new QRadioButton), representative_(new QRadioButton), checkbox_(new QCheckBox), error_(errorTextLabel()),
      pdf_(new QPushButton), later_(new QPushButton), acceptButton_(new BusyButton(QString()))
{
    setObjectName(QStringLiteral("LegalAcceptanceDialog"));
    const AppTranslator translator = AppTranslator::of(this);
    setWindowTitle(document_.title);
    auto* layout = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(theme::icon(QStringLiteral("security")).pixmap(24, 24));
    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("LegalTitle"));
    title->setTextFormat(Qt::PlainText);  // the backend's text
    title->setText(document_.title);
    title->setFont(theme::font(18, QFont::Bold));
    title->setWordWrap(true);
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setFixedWidth(540);
    auto* column = new QVBoxLayout(content);
    auto* summary = new MarkdownView;
    summary->setObjectName(QStringLiteral("LegalSummary"));
    summary->setMarkdownText(document_.summaryMarkdown);
    summary->setFitsContents(true);
    column->addWidget(summary);
    pdf_->setObjectName(QStringLiteral("legal-open-pdf"));
    pdf_->setText(translator.translate("legal.openPdf"));
    pdf_->setStyleSheet(theme::textButtonStyle());
    column->addWidget(pdf_, 0, Qt::AlignLeft);
    auto* who = new QLabel(translator.translate("legal.whoMayAccept"));
    who->setWordWrap(true);
    who->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    column->addWidget(who);
    auto* nameLabel = new QLabel(translator.translate("legal.signerName"));
    nameLabel->setBuddy(name_);
    name_->setObjectName(QStringLiteral("legal-signer-name"));
    name_->setStyleSheet(theme::inputStyle());
    name_->setAccessibleName(nameLabel->text());
    column->addWidget(nameLabel);
    column->addWidget(name_);
    // The group is exclusive by default, so at most one role is checked, and neither is at the
    // start. chosenRole() relies on this when it tests the buttons in turn.
    auto* roles = new QButtonGroup(this);
    for (const auto& [button, role, key] :
         {std::tuple{owner_, SignerRole::owner, TextKey("legal.roleOwner")},
          std::tuple{representative_, SignerRole::authorizedRepresentative, TextKey("legal.roleRepresentative")}}) {
        // The object name contains the wire value, for example "legal-role-praxisinhaber", so
        // changing a wire value also changes the name the button is found by.
        button->setObjectName(QStringLiteral("legal-role-") + signerRoleWireValue(role));
        button->setText(translator.translate(key));
        roles->addButton(button);
        column->addWidget(button);
        // Switching roles toggles both buttons and runs refresh() twice, which does no harm
        // because it only derives widget state.
        connect(button, &QRadioButton::toggled, this, &LegalAcceptanceDialog::refresh);
    }
    checkbox_->setObjectName(QStringLiteral("legal-accept-checkbox"));
    checkbox_->setText(translator.translateWith("legal.acceptCheckbox", {{u"title", document_.title}}));
    column->addWidget(checkbox_);
    column->addWidget(error_);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    later_->setObjectName(QStringLiteral("legal-later"));
    later_->setText(translator.translate("legal.later"));
    later_->setStyleSheet(theme::textButtonStyle());
    acceptButton_->setObjectName(QStringLiteral("legal-accept-button"));
    acceptButton_->setText(translator.translate("legal.accept"));
    actions->addWidget(later_);
    actions->addWidget(acceptButton_);
    layout->addLayout(actions);

    connect(name_, &QLineEdit::textChanged, this, &LegalAcceptanceDialog::refresh);
    connect(checkbox_, &QCheckBox::toggled, this, &LegalAcceptanceDialog::refresh);
    connect(later_, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is dropped here and below; QCoro lets the coroutine run on, possibly past
    // the dialog's lifetime.
    connect(pdf_, &QPushButton::clicked, this, [this] { openDocumentPdf(); });
    connect(acceptButton_, &BusyButton::clicked, this, [this] { acceptDocument(); });
    // Sets the starting state: with no name, role or tick yet, the accept button is disabled.
    refresh();
}

QRadioButton* LegalAcceptanceDialog::roleButton(SignerRole role) const
{
    return role == SignerRole::owner ? owner_ : representative_;
}

std::optional<SignerRole> LegalAcceptanceDialog::chosenRole() const
{
    if (owner_->isChecked()) {
        return SignerRole::owner;
    }
    if (representative_->isChecked()) {
        return SignerRole::authorizedRepresentative;
    }
    return std::nullopt;
}

bool LegalAcceptanceDialog::canAccept() const
{
    return isValidSignerName(name_->text()) && chosenRole().has_value() && checkbox_->isChecked() && !busy_;
}

void LegalAcceptanceDialog::refresh()
{
    // pdf_ is left out of the list, so the document can still be opened while an acceptance is
    // being stored.
    for (QWidget* widget : std::initializer_list<QWidget*>{name_, owner_, representative_, checkbox_, later_}) {
        widget->setEnabled(!busy_);
    }
    acceptButton_->setBusy(busy_);
    acceptButton_->setEnabledWhenIdle(canAccept());
    setErrorText(error_, errorText_);
}

QCoro::Task<void> LegalAcceptanceDialog::acceptDocument()
{
    // A second call during a running request ends here, so one acceptance is sent at a time.
    if (busy_) {
        co_return;
    }
    // The dialog may be destroyed during the request. The guard is tested right after the wait,
    // before any member is touched.
    QPointer<LegalAcceptanceDialog> self(this);
    busy_ = true;
    errorText_.reset();
    refresh();
    // The arguments are passed by value, so the request keeps its own copies. Without a chosen
    // role the service answers with a failure that has no message, which ends in the general text
    // below.
    const auto stored = co_await service_.storeAcceptance(document_, name_->text().trimmed(), chosenRole());
    if (!self) {
        co_return;
    }
    if (stored) {
        done(QDialog::Accepted);
        emit acceptFinished();
        co_return;
    }
    log(QStringLiteral("Failed to store legal acceptance: ") + toString(stored.error()));
    // Cleared before refresh(), since canAccept() is false while busy_ is set and the user could
    // not try again.
    busy_ = false;
    const auto* refused = std::get_if<LegalAcceptanceException>(&stored.error());
    // The backend's own explanation wins if there is one; a refusal without a message and a failed
    // request both show the translated general text.
    errorText_ = refused != nullptr && refused->message ? *refused->message
                                                        : AppTranslator::of(this).translate("legal.saveFailed");
    refresh();
    emit acceptFinished();
}

QCoro::Task<void> LegalAcceptanceDialog::openDocumentPdf()
{
    // Strict mode makes a malformed address invalid, where the tolerant default would try to
    // repair it.
    const QUrl address(document_.pdfUrl, QUrl::StrictMode);
    if (document_.pdfUrl.isEmpty() || !address.isValid()) {
        co_return;
    }
    // Only a web page is handed on: the backend's text must not open a file or start a program here.
    if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        !isAllowedExternalAddress(address)) {
        log(QStringLiteral("Failed to open legal document PDF: not a web address (scheme \"%1\")")
                .arg(address.scheme()));
        co_return;
    }
    // Nothing after this wait reads a member, so no guard for a destroyed dialog is needed here.
    if (!co_await openUrlExternally(address)) {
        log(QStringLiteral("Failed to open legal document PDF: no application took the address"));
    }
}

}  // namespace nuvra
