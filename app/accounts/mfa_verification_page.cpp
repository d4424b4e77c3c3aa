/*
 * Asks for a six-digit code, has AuthService check it against the current factor and reports the
 * outcome through a callback. Edits of the boxes go through onInputChanged, which spreads pasted
 * digits, refreshes the widgets and starts the check once six digits are in. The check is a
 * coroutine: verifying_ blocks a second run meanwhile, and spreading_ mutes the box signals while
 * the code itself fills or clears the boxes. When the page is opened by route, the callback
 * replaces it with home or sign-in, so a coroutine that resumes here first tests whether its page
 * still exists.
 */
#include "accounts/mfa_verification_page.h"

#include "accounts/factor_dialogs.h"
#include "accounts/mfa_code_errors.h"
#include "platform/log.h"
#include "ui/dialog_support.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

QWidget* buildMfaPage(const QVariant& arguments)
{
    std::optional<MfaRouteArguments> parsed = MfaRouteArguments::fromVariant(arguments);
    if (!parsed) {
        log(QStringLiteral("[MFA] second-factor check opened without a factor"));
        // An empty factor id still gives a page; its startPage() then reports false, and the
        // callback below leads to sign-in.
        parsed = MfaRouteArguments{};
    }
    auto* page = new MfaVerificationPage(*parsed, {});
    // The callback is stored in the very page it refers to, so it can only be attached after
    // construction, and it holds a QPointer that turns null once the page is destroyed.
    QPointer<MfaVerificationPage> guard(page);
    // The route's continuation: verified goes home, anything else back to sign-in.
    page->setOnResult([guard](bool verified) {
        if (!guard) {
            return;
        }
        if (Navigator* nav = guard->navigator()) {
            nav->pushReplacementNamed(verified ? routes::kHome : routes::kLogin);
        }
    });
    return page;
}

// Runs during static initialisation. The order between source files is not fixed there, so nothing
// in it may depend on another file's dynamic initialiser.
const bool registered = [] {
    RouteTable::registerRoute(routes::kMfa, buildMfaPage);
    return true;
}();

}  // namespace

QCoro::Task<void> signOutAndReturnToLogin(AppPage* page)
{
    QPointer<AppPage> guard(page);
    const auto result = co_await AuthService().signOut();
    // The page may have been destroyed while the sign-out was pending; then there is neither a
    // place for a message nor a navigator to ask.
    if (!guard) {
        co_return;
    }
    if (!result) {
        showSnackBar(guard, guard->text("mfa.logoutError"), SnackBarColour::red);
        co_return;
    }
    if (Navigator* nav = guard->navigator()) {
        // The predicate accepts no route, so no earlier page stays below sign-in to go back to.
        nav->pushNamedAndRemoveUntil(routes::kLogin, [](const RouteInfo&) { return false; });
    }
}

MfaVerificationPage::MfaVerificationPage(MfaRouteArguments arguments, ResultCallback onResult, QWidget* parent)
    : AppPage(parent), arguments_(std::move(arguments)), onResult_(std::move(onResult)),
      logout_(titleBarIconButton(QStringLiteral("logout"), QString())), heading_(new QLabel),
      subheading_(new QLabel), verifyingWith_(new QLabel), error_(errorTextLabel()), confirm_(new BusyButton(QString())),
      switchDevice_(new QPushButton), cancel_(new QPushButton)
{
    setObjectName(QStringLiteral("MfaVerificationPage"));
    logout_->setObjectName(QStringLiteral("LogoutButton"));
    confirm_->setObjectName(QStringLiteral("ConfirmButton"));
    switchDevice_->setObjectName(QStringLiteral("SwitchDeviceButton"));
    cancel_->setObjectName(QStringLiteral("CancelAuthButton"));
    titleBar_ = buildPageTitleBar(QString(), 800, {logout_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(titleBar_);
    const ScrollingColumn body = buildScrollingColumn(500, 24);
    outer->addWidget(buildGradientPageBackground(body.scrollArea), 1);

    auto* card = body.column;
    card->setObjectName(QStringLiteral("MfaCard"));
    // The id selector limits the card style to this widget; without it the child widgets would
    // take it on too.
    card->setStyleSheet(QStringLiteral("#MfaCard { %1 }").arg(theme::cardStyle()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(theme::icon(QStringLiteral("security")).pixmap(80, 80));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    heading_->setFont(theme::font(24, QFont::Bold));
    heading_->setAlignment(Qt::AlignCenter);
    subheading_->setStyleSheet(QStringLiteral("color: grey; font-size: 16px;"));
    subheading_->setAlignment(Qt::AlignCenter);
    subheading_->setWordWrap(true);
    verifyingWith_->setObjectName(QStringLiteral("VerifyingWith"));
    verifyingWith_->setFont(theme::font(14, QFont::DemiBold));
    verifyingWith_->setAlignment(Qt::AlignCenter);
    column->addWidget(heading_);
    column->addWidget(subheading_);
    column->addWidget(verifyingWith_);

    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(8);
    codeRow->addStretch(1);
    for (int i = 0; i < 6; ++i) {
        auto* input = new QLineEdit;
        input->setObjectName(QStringLiteral("CodeInput%1").arg(i));
        input->setFixedWidth(45);
        input->setAlignment(Qt::AlignCenter);
        input->setFont(theme::font(20, QFont::DemiBold));
        input->setStyleSheet(theme::inputStyle());
        // Six, so that a pasted code can be spread over the boxes; only digits get in.
        input->setMaxLength(6);
        // The pattern accepts an empty box as well. QLineEdit emits returnPressed only for
        // acceptable input, so Return in an empty box still reaches verify(), which then asks for
        // the code.
        input->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), input));
        connect(input, &QLineEdit::textChanged, this, [this, i](const QString& text) { onInputChanged(i, text); });
        connect(input, &QLineEdit::returnPressed, this, &MfaVerificationPage::verify);
        inputs_[std::size_t(i)] = input;
        codeRow->addWidget(input);
    }
    codeRow->addStretch(1);
    column->addLayout(codeRow);
    column->addWidget(error_);
    column->addWidget(confirm_);
    switchDevice_->setIcon(theme::icon(QStringLiteral("phone")));
    switchDevice_->setStyleSheet(theme::textButtonStyle());
    cancel_->setStyleSheet(theme::textButtonStyle());
    column->addWidget(switchDevice_, 0, Qt::AlignHCenter);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    connect(confirm_, &BusyButton::clicked, this, &MfaVerificationPage::verify);
    connect(switchDevice_, &QPushButton::clicked, this, [this] { openDeviceSwitch(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Gives up the check without signing out; the session stays with the hosted client.
        if (onResult_) {
            onResult_(false);
        }
    });
    connect(logout_, &QToolButton::clicked, this, [this] { signOutAndReturnToLogin(this); });

    // Must follow the creation of the boxes and precede retranslate(), which ends in refresh():
    // that reads the current factor name and dereferences all six inputs_.
    currentFactorId_ = arguments_.factorId;
    currentFactorName_ = arguments_.factorName;
    retranslate();
}

void MfaVerificationPage::startPage()
{
    // Tested here and not in the constructor, because the route attaches its callback only after
    // construction.
    if (currentFactorId_.isEmpty()) {
        if (onResult_) {
            onResult_(false);
        }
        return;
    }
    inputs_[0]->setFocus();
}

void MfaVerificationPage::retranslate()
{
    titleBar_->setTitle(text("mfa.title"));
    logout_->setToolTip(text("common.logout"));
    logout_->setAccessibleName(logout_->toolTip());
    heading_->setText(text("mfa.confirmIdentity"));
    subheading_->setText(text("mfa.enterCodeFromApp"));
    confirm_->setText(text("mfa.confirm"));
    switchDevice_->setText(text("mfa.switchDevice"));
    cancel_->setText(text("mfa.cancelAuth"));
    refresh();
}

QString MfaVerificationPage::verifyingWithText() const
{
    // isVisibleTo() reflects whether the label itself was hidden, so the answer is right even
    // before the page is on screen.
    return verifyingWith_->isVisibleTo(this) ? verifyingWith_->text() : QString();
}

void MfaVerificationPage::refresh()
{
    const bool named = currentFactorName_ && !currentFactorName_->isEmpty();
    verifyingWith_->setText(
        named ? AppTranslator::of(this).translateWith("mfa.verifyingWith", {{u"name", *currentFactorName_}})
              : QString());
    verifyingWith_->setVisible(named);
    const bool complete = joinedCode().size() == 6;
    confirm_->setBusy(verifying_);
    confirm_->setEnabledWhenIdle(complete);
    // Switching needs an alternative, so the button stays hidden without a list or with a single
    // factor in it.
    switchDevice_->setVisible(arguments_.allFactors && arguments_.allFactors->size() > 1);
}

QString MfaVerificationPage::joinedCode() const
{
    QString code;
    for (QLineEdit* input : inputs_) {
        code += input->text();
    }
    return code;
}

void MfaVerificationPage::clearCode()
{
    // clear() emits textChanged for a filled box. Muting those signals leaves one refresh at the
    // end instead of one for each box.
    spreading_ = true;
    for (QLineEdit* input : inputs_) {
        input->clear();
    }
    spreading_ = false;
    // Lets the next complete code submit itself again. The error text is left alone, so a message
    // set just before this call stays readable.
    autoSubmitted_ = false;
    inputs_[0]->setFocus();
    refresh();
}

void MfaVerificationPage::onInputChanged(int index, const QString& typed)
{
    if (spreading_) {
        return;
    }
    if (typed.size() > 1) {
        // A pasted code: one digit per box from here on.
        spreading_ = true;
        // Starts at the edited box and drops what does not fit: "789" in box 4 puts 7 in box 4 and
        // 8 in box 5, and the focus goes to min(4 + 3, 5) = 5. Typing a second digit into a filled
        // box takes the same path, so "12" in box 2 leaves 1 there, puts 2 in box 3 and focuses
        // box 4.
        for (int i = 0; i < typed.size() && index + i < 6; ++i) {
            inputs_[std::size_t(index + i)]->setText(typed.mid(i, 1));
        }
        spreading_ = false;
        inputs_[std::size_t(std::min(index + int(typed.size()), 5))]->setFocus();
    } else if (!typed.isEmpty() && index < 5) {
        inputs_[std::size_t(index + 1)]->setFocus();
    }
    refresh();
    // Only the first complete code is sent automatically. Later edits need the button or Return
    // until clearCode() resets the flag.
    if (joinedCode().size() == 6 && !verifying_ && !autoSubmitted_) {
        autoSubmitted_ = true;
        verify();
    }
}

void MfaVerificationPage::setError(std::optional<QString> message)
{
    errorText_ = std::move(message);
    setErrorText(error_, errorText_);
}

void MfaVerificationPage::verify()
{
    if (verifying_) {
        return;
    }
    verifyFlow();
}

QCoro::Task<void> MfaVerificationPage::verifyFlow()
{
    if (joinedCode().size() != 6) {
        setError(text("mfa.enterCode"));
        co_return;
    }
    QPointer<MfaVerificationPage> self(this);
    // Set before the first suspension, so a click or Return during the request is turned away by
    // verify().
    verifying_ = true;
    setError(std::nullopt);
    refresh();
    const auto response = co_await authService_.verifyFactor(currentFactorId_, joinedCode());
    if (!self) {
        co_return;
    }
    verifying_ = false;
    // An answer counts as verified only with both a session and a user; one lacking either is
    // treated below like a wrong code.
    if (response && response->session && response->user) {
        refresh();
        // Emitted before the callback, since the callback may navigate away from this page;
        // nothing touches the page after it.
        emit verificationFinished();
        if (onResult_) {
            onResult_(true);
        }
        co_return;
    }
    // The order of the test matters: error() may be read only when the response holds no value.
    if (response || isWrongCode(response.error())) {
        setError(text("mfa.invalidCode"));
    } else {
        setError(text("error.unexpected") + QStringLiteral(": ") + response.error().message);
    }
    // Comes after verifying_ is reset, so that the refresh inside it shows the page as idle again.
    clearCode();
    emit verificationFinished();
}

QCoro::Task<void> MfaVerificationPage::openDeviceSwitch()
{
    if (!arguments_.allFactors) {
        co_return;
    }
    QPointer<MfaVerificationPage> self(this);
    QPointer<DeviceSwitchDialog> dialog = new DeviceSwitchDialog(*arguments_.allFactors, currentFactorId_, this);
    co_await showDialog(dialog);
    // The dialog is a child of the page and goes with it, so both pointers are tested before the
    // choice is read.
    if (!self || !dialog) {
        co_return;
    }
    const std::optional<MfaFactorChoice> chosen = dialog->chosen();
    dialog->deleteLater();
    // Picking the factor already in use changes nothing and keeps the digits typed so far.
    if (chosen && chosen->id != currentFactorId_) {
        switchFactor(chosen->id, chosen->name);
    }
}

void MfaVerificationPage::switchFactor(const QString& id, const std::optional<QString>& name)
{
    currentFactorId_ = id;
    currentFactorName_ = name;
    setError(std::nullopt);
    clearCode();
}

}  // namespace nuvra
