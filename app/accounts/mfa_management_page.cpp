/*
 * Runs the second-factor page as a small state machine: the handlers change flags and optionals,
 * and rebuild() then derives from them which widgets are visible, busy or enabled. Loading,
 * enrolling, verifying and removing are coroutines that wait on the authentication service and
 * check after the wait that the page still exists. A successful enrolment opens the set-up panel,
 * a verified code turns it into the completion panel, and finishing leads to the home or profile
 * route. After a factor is verified or removed, the list is loaded again from the service instead
 * of being edited in place.
 */
#include "accounts/mfa_management_page.h"

#include "accounts/mfa_code_errors.h"
#include "accounts/mfa_verification_page.h"
#include "platform/log.h"
#include "settings/category_configuration_service.h"
#include "ui/dialog_support.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// The initialiser runs during static initialisation, so the route is registered without any other
// code having to name this page class. The bool exists just to give that call a place at namespace
// scope. The route's argument is ignored, and the page is created without a parent.
const bool registered = [] {
    RouteTable::registerRoute(routes::kMfaSetup, [](const QVariant&) -> QWidget* { return new MfaManagementPage; });
    return true;
}();

// A range of 0 to 0 puts the progress bar into its indeterminate mode: it shows activity without a
// percentage, since the service calls report no progress.
QProgressBar* spinner()
{
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    return bar;
}

// The label starts out empty; retranslate() supplies the text, so a heading made here needs a line
// there too.
QLabel* heading(int pointSize)
{
    auto* label = new QLabel;
    label->setFont(theme::font(pointSize, QFont::Bold));
    label->setWordWrap(true);
    return label;
}

// The result ends in a semicolon, so callers can append further declarations, as the two error
// labels do with padding and margin. Despite the name, any colour can be passed; the completion
// heading uses green.
QString redText(const QColor& colour = theme::kRed)
{
    return QStringLiteral("color: %1;").arg(colour.name());
}

// The confirmation before a factor is removed: true for the red button, false for cancel, nothing
// when closed otherwise.
class RemoveFactorDialog : public QDialog {
public:
    explicit RemoveFactorDialog(QWidget* parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("RemoveFactorDialog"));
        const AppTranslator translator = AppTranslator::of(this);
        setWindowTitle(translator.translate("mfa.unenrollConfirmTitle"));
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(translator.translate("mfa.unenrollConfirmTitle"));
        title->setFont(theme::font(18, QFont::DemiBold));
        auto* text = new QLabel(translator.translate("mfa.unenrollConfirmDesc"));
        text->setWordWrap(true);
        auto* buttons = new QDialogButtonBox;
        QPushButton* cancel = buttons->addButton(translator.translate("common.cancel"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("CancelButton"));
        QPushButton* remove = buttons->addButton(translator.translate("mfa.unenrollButton"), QDialogButtonBox::AcceptRole);
        remove->setObjectName(QStringLiteral("UnenrollButton"));
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kRed.name()));
        // The answer is stored before reject() or accept(), because closing the dialog is what
        // lets removeFactor() continue and read it. Closing by Escape or the window button skips
        // both handlers and leaves the answer empty.
        connect(cancel, &QPushButton::clicked, this, [this] {
            answer = false;
            reject();
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            answer = true;
            accept();
        });
        layout->addWidget(title);
        layout->addWidget(text);
        layout->addWidget(buttons);
    }
    // Has three states: true to remove, false for the cancel button, and empty when the dialog was
    // closed in another way.
    std::optional<bool> answer;
};

}  // namespace

// Parses the SVG and paints it scaled into a square image of the given size. An unreadable SVG
// gives a null image, which startEnrollment() tests with isNull().
QImage renderQrCode(const QString& svgText, int size)
{
    QSvgRenderer renderer(svgText.toUtf8());
    if (!renderer.isValid()) {
        return {};
    }
    // The format carries no alpha, and a new QImage has undefined pixels, so the white fill is
    // what appears wherever the SVG draws nothing. A QR code needs that light background in a dark
    // theme as well.
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Keeps the modules square when the drawing is not: an SVG of 100 by 50 rendered at size 200
    // covers 200 by 100 instead of being stretched.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // Ends painting before the image is returned, so no active painter still refers to it.
    painter.end();
    return image;
}

// Creates the widgets without parents in the initialiser list, then places them in layouts, which
// hand them to their parent widgets. titleBar_ and cardsLayout_ are set in the body, and both must
// exist before the closing retranslate() call uses them.
MfaManagementPage::MfaManagementPage(QWidget* parent)
    : AppPage(parent), logout_(titleBarIconButton(QStringLiteral("logout"), QString())), registeredHeading_(heading(18)),
      listSpinner_(spinner()), cards_(new QWidget), noFactors_(new QLabel), addForm_(new QWidget), addHeading_(heading(18)),
      friendlyName_(new FormField(QString(), QIcon())), cancelAdd_(new QPushButton), next_(new BusyButton(QString())),
      setupPanel_(new QWidget), setupHeading_(heading(18)), setupInstructions_(new QLabel), qr_(new QLabel),
      secret_(new QLabel), copy_(new QToolButton), code_(new FormField(QString(), QIcon())),
      verify_(new BusyButton(QString())), cancelSetup_(new QPushButton), completePanel_(new QWidget),
      completeHeading_(heading(20)), completeText_(new QLabel), finish_(new QPushButton), panelError_(new QLabel),
      error_(new QLabel), addFactor_(new QPushButton), bottomSpinner_(spinner())
{
    setObjectName(QStringLiteral("MfaManagementPage"));
    // Lets the page itself hold the keyboard focus, so that the F5 shortcut below can work when no
    // field or button has it.
    setFocusPolicy(Qt::StrongFocus);
    logout_->setObjectName(QStringLiteral("LogoutButton"));
    friendlyName_->setObjectName(QStringLiteral("FriendlyNameField"));
    code_->setObjectName(QStringLiteral("CodeField"));
    // At most six digits; blanks around a pasted code are tolerated and trimmed before sending.
    code_->edit()->setMaxLength(10);
    // Six digits within a length of ten leave room for four blanks, so a pasted " 123456 " with
    // eight characters is accepted. Fewer digits are accepted too, even none; verifyAndEnable()
    // refuses an empty code, and the service judges the rest.
    code_->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\s*[0-9]{0,6}\\s*")), code_->edit()));
    next_->setObjectName(QStringLiteral("NextButton"));
    verify_->setObjectName(QStringLiteral("VerifyButton"));
    addFactor_->setObjectName(QStringLiteral("AddFactorButton"));
    finish_->setObjectName(QStringLiteral("FinishButton"));

    titleBar_ = buildPageTitleBar(QString(), 800, {logout_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(titleBar_);
    const ScrollingColumn body = buildScrollingColumn(800, 16);
    outer->addWidget(buildGradientPageBackground(body.scrollArea), 1);
    auto* column = new QVBoxLayout(body.column);
    // The layout adds no spacing of its own; the gaps come from the explicit addSpacing() calls.
    column->setSpacing(0);

    column->addWidget(registeredHeading_);
    column->addSpacing(8);
    column->addWidget(listSpinner_, 0, Qt::AlignHCenter);
    cardsLayout_ = new QVBoxLayout(cards_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(cards_);
    noFactors_->setAlignment(Qt::AlignCenter);
    noFactors_->setObjectName(QStringLiteral("NoFactorsText"));
    column->addWidget(noFactors_);
    column->addSpacing(24);

    auto* form = new QVBoxLayout(addForm_);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(addHeading_);
    form->addSpacing(12);
    form->addWidget(friendlyName_);
    form->addSpacing(16);
    auto* formButtons = new QHBoxLayout;
    formButtons->addStretch(1);
    cancelAdd_->setStyleSheet(theme::textButtonStyle());
    formButtons->addWidget(cancelAdd_);
    formButtons->addSpacing(8);
    formButtons->addWidget(next_);
    form->addLayout(formButtons);
    form->addSpacing(16);
    column->addWidget(addForm_);

    // The set-up panel: QR code, secret and the first code.
    auto* setup = new QVBoxLayout(setupPanel_);
    setup->setContentsMargins(0, 0, 0, 0);
    auto* enrolPanel = new QWidget;
    // rebuild() finds this widget by its object name and uses the result without a null check, so
    // the name must stay the same in both places.
    enrolPanel->setObjectName(QStringLiteral("EnrolPanel"));
    auto* enrol = new QVBoxLayout(enrolPanel);
    enrol->setContentsMargins(0, 0, 0, 0);
    enrol->addWidget(setupHeading_);
    enrol->addSpacing(12);
    setupInstructions_->setWordWrap(true);
    enrol->addWidget(setupInstructions_);
    enrol->addSpacing(16);
    qr_->setObjectName(QStringLiteral("QrCode"));
    // The 220 pixel side minus 10 pixels of padding on each edge leaves 200, the default size of
    // renderQrCode(), so the code fits without being cropped. Change the three numbers together.
    qr_->setFixedSize(220, 220);
    qr_->setAlignment(Qt::AlignCenter);
    qr_->setStyleSheet(QStringLiteral("background: white; padding: 10px;"));
    enrol->addWidget(qr_, 0, Qt::AlignHCenter);
    enrol->addSpacing(16);
    auto* secretRow = new QHBoxLayout;
    secret_->setObjectName(QStringLiteral("SecretKey"));
    secret_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    secret_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    secret_->setWordWrap(true);
    copy_->setObjectName(QStringLiteral("CopySecretButton"));
    copy_->setAutoRaise(true);
    copy_->setIcon(theme::icon(QStringLiteral("copy")));
    secretRow->addWidget(secret_, 1);
    secretRow->addWidget(copy_);
    enrol->addLayout(secretRow);
    enrol->addSpacing(20);
    enrol->addWidget(code_);
    enrol->addSpacing(16);
    enrol->addWidget(verify_);
    enrol->addSpacing(10);
    cancelSetup_->setStyleSheet(theme::textButtonStyle(theme::kGrey));
    enrol->addWidget(cancelSetup_, 0, Qt::AlignHCenter);

    auto* complete = new QVBoxLayout(completePanel_);
    complete->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel;
    check->setPixmap(theme::icon(QStringLiteral("checkCircle")).pixmap(80, 80));
    check->setAlignment(Qt::AlignCenter);
    complete->addWidget(check);
    complete->addSpacing(16);
    completeHeading_->setAlignment(Qt::AlignCenter);
    completeHeading_->setStyleSheet(redText(theme::kGreen));
    complete->addWidget(completeHeading_);
    complete->addSpacing(16);
    completeText_->setAlignment(Qt::AlignCenter);
    completeText_->setWordWrap(true);
    complete->addWidget(completeText_);
    complete->addSpacing(24);
    finish_->setStyleSheet(theme::filledButtonStyle());
    complete->addWidget(finish_);

    panelError_->setObjectName(QStringLiteral("PanelError"));
    panelError_->setAlignment(Qt::AlignCenter);
    panelError_->setStyleSheet(redText() + QStringLiteral(" padding: 16px;"));
    // The three children share one panel, and rebuild() shows exactly one of them: the enrolment,
    // the completion or the error.
    setup->addWidget(enrolPanel);
    setup->addWidget(completePanel_);
    setup->addWidget(panelError_);
    column->addWidget(setupPanel_);

    error_->setObjectName(QStringLiteral("ErrorMessage"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setStyleSheet(redText() + QStringLiteral(" margin-top: 16px;"));
    column->addWidget(error_);
    column->addSpacing(24);
    addFactor_->setIcon(theme::icon(QStringLiteral("add"), Qt::white));
    addFactor_->setStyleSheet(theme::filledButtonStyle());
    column->addWidget(addFactor_);
    column->addWidget(bottomSpinner_, 0, Qt::AlignHCenter);
    // Takes up the spare height, so that the content stays at the top of a tall window.
    column->addStretch(1);

    connect(addFactor_, &QPushButton::clicked, this, &MfaManagementPage::openAddForm);
    connect(cancelAdd_, &QPushButton::clicked, this, &MfaManagementPage::cancelAddForm);
    // The lambdas discard the returned task. A QCoro task starts at once and carries on after its
    // handle is gone, so nobody waits for it here and the coroutine itself has to guard against
    // the page being destroyed.
    connect(next_, &BusyButton::clicked, this, [this] { startEnrollment(); });
    connect(copy_, &QToolButton::clicked, this, &MfaManagementPage::copySecretKey);
    connect(verify_, &BusyButton::clicked, this, [this] { verifyAndEnable(); });
    // Return in a field calls the same coroutine as the button but is not stopped by the button
    // being disabled; the isLoading_ check at the start of the coroutine covers that.
    connect(code_->edit(), &QLineEdit::returnPressed, this, [this] { verifyAndEnable(); });
    connect(friendlyName_->edit(), &QLineEdit::returnPressed, this, [this] { startEnrollment(); });
    connect(cancelSetup_, &QPushButton::clicked, this, &MfaManagementPage::cancelSetup);
    connect(finish_, &QPushButton::clicked, this, [this] { finishSetup(); });
    connect(logout_, &QToolButton::clicked, this, [this] { signOutAndReturnToLogin(this); });
    // F5 is the desktop's pull-to-refresh.
    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // Limits F5 to the time when the focus is on this page or one of its children, so it does not
    // fire for other parts of the window.
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { loadFactors(); });
    // Comes last because it writes to the widgets built above and ends in rebuild(), which needs
    // the card layout and the enrolment panel. It also gives the labels their first texts.
    retranslate();
}

void MfaManagementPage::startPage()
{
    loadFactors();
}

void MfaManagementPage::keyPressEvent(QKeyEvent* event)
{
    AppPage::keyPressEvent(event);
}

// Sets the fixed texts again and ends in rebuild(), because the factor cards hold translated texts
// of their own and are simply created anew.
void MfaManagementPage::retranslate()
{
    titleBar_->setTitle(text("mfa.manage"));
    logout_->setToolTip(text("common.logout"));
    logout_->setAccessibleName(logout_->toolTip());
    registeredHeading_->setText(text("mfa.registeredFactors"));
    noFactors_->setText(text("mfa.noFactorsRegistered"));
    addHeading_->setText(text("mfa.addNewFactor"));
    friendlyName_->setLabel(text("mfa.friendlyNameOptional"));
    friendlyName_->edit()->setPlaceholderText(text("mfa.friendlyNameHint"));
    cancelAdd_->setText(text("common.cancel"));
    next_->setText(text("common.next"));
    setupHeading_->setText(text("mfa.setupAuthenticator"));
    setupInstructions_->setText(text("mfa.setupInstructions"));
    copy_->setToolTip(text("mfa.copySecretKey"));
    copy_->setAccessibleName(copy_->toolTip());
    code_->setLabel(text("mfa.verificationCode"));
    code_->edit()->setPlaceholderText(text("mfa.verificationCodeHint"));
    verify_->setText(text("mfa.verifyAndEnable"));
    cancelSetup_->setText(text("mfa.cancelSetup"));
    completeHeading_->setText(text("mfa.setupComplete"));
    completeText_->setText(text("mfa.setupCompleteDesc"));
    finish_->setText(text("mfa.backToPatientPage"));
    panelError_->setText(text("error.unexpected"));
    addFactor_->setText(text("mfa.addNewFactor"));
    rebuild();
}

// Changes the flag and redraws in one step. Code that changes several fields together sets
// isLoading_ directly and calls rebuild() once at the end.
void MfaManagementPage::setLoading(bool loading)
{
    isLoading_ = loading;
    rebuild();
}

// Derives the whole visible state from the fields, so it can be called at any time and in any
// state. A handler that changes one of those fields has to call it afterwards, or the page keeps
// showing the old state.
void MfaManagementPage::rebuild()
{
    // The two spinners exclude each other. On a first load the list is empty, so this one stands
    // in its place; on a reload with two factors the cards stay visible and bottomSpinner_ shows
    // at the end of the page.
    const bool listSpinner = isLoading_ && factors_.isEmpty();
    listSpinner_->setVisible(listSpinner);
    cards_->setVisible(!listSpinner && (!factors_.isEmpty() || isEnrolling_));
    // The empty text waits until loading has ended, so it does not claim that there are no factors
    // before the answer is in. It also gives way to the set-up panel during an enrolment.
    noFactors_->setVisible(!listSpinner && factors_.isEmpty() && !isEnrolling_);
    rebuildFactorCards();

    addForm_->setVisible(showAddFactorForm_ && !isEnrolling_);
    // startEnrollment() hides the form before it calls the service, so this button has no busy
    // phase to show.
    next_->setBusy(false);
    next_->setEnabledWhenIdle(!isLoading_);

    setupPanel_->setVisible(isEnrolling_ && enrollmentDetails_.has_value());
    // An unreadable enrolment takes precedence over the completed state, and the enrolment part is
    // what remains when neither applies.
    const bool unreadable = unreadableEnrollment_;
    panelError_->setVisible(unreadable);
    completePanel_->setVisible(!unreadable && isSetupComplete_);
    setupPanel_->findChild<QWidget*>(QStringLiteral("EnrolPanel"))->setVisible(!unreadable && !isSetupComplete_);
    verify_->setBusy(isLoading_ && isEnrolling_);
    verify_->setEnabledWhenIdle(!isLoading_);

    // Has to be worked out before the next two lines overwrite the label's old text and
    // visibility. An unchanged message that is already showing does not count as new, so later
    // rebuilds leave the user's scroll position alone. isVisibleTo() also works while the page
    // itself is hidden.
    const bool newMessage = errorMessage_.has_value() && (!error_->isVisibleTo(this) || error_->text() != *errorMessage_);
    error_->setText(errorMessage_.value_or(QString()));
    error_->setVisible(errorMessage_.has_value());
    if (newMessage) {
        // Below a set-up panel the message would lie out of view; the page scrolls to it.
        QTimer::singleShot(0, this, [self = QPointer<MfaManagementPage>(this)] {
            if (!self) {
                return;
            }
            // Climbs from the label to the nearest enclosing scroll area, so the page need not
            // keep a pointer to it. The zero timer runs this from the event loop, after the
            // rebuild in progress has finished.
            for (QWidget* w = self->error_->parentWidget(); w != nullptr && w != self; w = w->parentWidget()) {
                if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                    scroll->ensureWidgetVisible(self->error_);
                    return;
                }
            }
        });
    }
    // The add button stays visible but disabled while an enrolment request is running, since the
    // form is already hidden and isEnrolling_ is not yet set.
    addFactor_->setVisible(!isEnrolling_ && !showAddFactorForm_);
    addFactor_->setEnabled(!isLoading_);
    bottomSpinner_->setVisible(isLoading_ && !factors_.isEmpty());
}

// Replaces all cards on each rebuild, so a pointer to a card or its button is good only until the
// next one. Takes the old items out of the layout first; these are cards and spacers, and a spacer
// has no widget.
void MfaManagementPage::rebuildFactorCards()
{
    while (QLayoutItem* item = cardsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            for (QToolButton* button : widget->findChildren<QToolButton*>()) {
                // deleteLater() leaves the old card a child of cards_ until the event loop runs,
                // so a search by object name would still find its button. The mark lets
                // removeButtonFor() skip it.
                button->setProperty("gone", true);
            }
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const SupabaseFactor& factor : factors_) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("FactorCard"));
        card->setProperty("factorId", factor.id);
        // The id selector keeps the card style to the card itself; without it the labels and the
        // button inside would inherit it.
        card->setStyleSheet(QStringLiteral("#FactorCard { %1 }").arg(theme::cardStyle()));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 8, 12, 8);
        auto* shield = new QLabel;
        shield->setPixmap(theme::icon(QStringLiteral("shield")).pixmap(24, 24));
        auto* texts = new QVBoxLayout;
        // A missing name and an empty one are treated alike: both show the translated text for an
        // unnamed factor.
        const bool named = factor.friendlyName && !factor.friendlyName->isEmpty();
        auto* title = new QLabel(named ? *factor.friendlyName : text("mfa.unnamedFactor"));
        title->setObjectName(QStringLiteral("FactorTitle"));
        title->setFont(theme::font(14, QFont::DemiBold));
        // The status is shown as the service delivers it; just the words before it are translated.
        auto* subtitle = new QLabel(text("mfa.factorStatus") + QLatin1Char(' ') + factor.status);
        subtitle->setObjectName(QStringLiteral("FactorSubtitle"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("RemoveFactorButton"));
        remove->setProperty("factorId", factor.id);
        remove->setAutoRaise(true);
        remove->setIcon(theme::icon(QStringLiteral("delete")));
        remove->setToolTip(text("mfa.removeFactor"));
        remove->setAccessibleName(remove->toolTip());
        // The handler keeps its own copy of the id, because a reload replaces factors_ and the
        // loop's reference does not outlive this function.
        const QString id = factor.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { removeFactor(id); });
        row->addWidget(shield);
        row->addLayout(texts, 1);
        row->addWidget(remove);
        cardsLayout_->addWidget(card);
        cardsLayout_->addSpacing(4);
    }
}

// Searches the children of cards_, where replaced cards may still be waiting for deletion, and so
// checks both the id and the mark set in rebuildFactorCards(). Returns null when no current card
// has that id.
QToolButton* MfaManagementPage::removeButtonFor(const QString& factorId) const
{
    for (QToolButton* button : cards_->findChildren<QToolButton*>(QStringLiteral("RemoveFactorButton"))) {
        if (button->property("factorId").toString() == factorId && !button->property("gone").toBool()) {
            return button;
        }
    }
    return nullptr;
}

// Walks the layout rather than the children, so replaced cards are left out without needing a
// mark. Two factors make four items, card and spacer in turn, and the null check on the widget
// skips the spacers.
QStringList MfaManagementPage::factorCardTitles() const
{
    QStringList titles;
    for (int i = 0; i < cardsLayout_->count(); ++i) {
        if (QWidget* card = cardsLayout_->itemAt(i)->widget()) {
            titles << card->findChild<QLabel*>(QStringLiteral("FactorTitle"))->text();
        }
    }
    return titles;
}

QStringList MfaManagementPage::factorCardSubtitles() const
{
    QStringList subtitles;
    for (int i = 0; i < cardsLayout_->count(); ++i) {
        if (QWidget* card = cardsLayout_->itemAt(i)->widget()) {
            subtitles << card->findChild<QLabel*>(QStringLiteral("FactorSubtitle"))->text();
        }
    }
    return subtitles;
}

bool MfaManagementPage::showsNoFactorsText() const
{
    return noFactors_->isVisibleTo(this);
}

// Returns the label as shown, with the translated prefix and a blank before the secret; the bare
// secret is in enrollmentDetails().
QString MfaManagementPage::secretText() const
{
    return secret_->text();
}

// The label always holds its text, so its visibility decides whether there is an error to report.
QString MfaManagementPage::panelErrorText() const
{
    return panelError_->isVisibleTo(this) ? panelError_->text() : QString();
}

// Fetches the verified factors and replaces the list. On failure the previous list stays and the
// message is set before setLoading(false), whose rebuild then shows both.
QCoro::Task<void> MfaManagementPage::loadFactors()
{
    QPointer<MfaManagementPage> self(this);
    setLoading(true);
    const auto loaded = co_await authService_.listVerifiedFactors();
    // The page may have been destroyed during the wait. The check must come before any member is
    // touched, and the same holds for the other coroutines here.
    if (!self) {
        co_return;
    }
    if (loaded) {
        factors_ = *loaded;
    } else {
        errorMessage_ = text("error.load") + QStringLiteral(": ") + loaded.error().message;
    }
    setLoading(false);
    emit operationFinished();
}

void MfaManagementPage::openAddForm()
{
    showAddFactorForm_ = true;
    errorMessage_.reset();
    // Makes the form visible first, so that the field can take the focus straight away.
    rebuild();
    friendlyName_->edit()->setFocus();
}

void MfaManagementPage::cancelAddForm()
{
    showAddFactorForm_ = false;
    friendlyName_->setText(QString());
    rebuild();
}

// Asks the service for a new TOTP factor and opens the set-up panel with the answer. The factor is
// not yet verified at that point; verifyAndEnable() does that with the first code.
QCoro::Task<void> MfaManagementPage::startEnrollment()
{
    if (isLoading_) {
        co_return;
    }
    QPointer<MfaManagementPage> self(this);
    QString name = friendlyName_->text().trimmed();
    // A field holding only blanks counts as empty after trimming and gets the default name.
    if (name.isEmpty()) {
        name = kDefaultFactorName;
    }
    // The fields of an earlier attempt are cleared before the request, so the rebuild cannot show
    // old details while the new ones are on their way.
    isLoading_ = true;
    errorMessage_.reset();
    enrollmentDetails_.reset();
    unreadableEnrollment_ = false;
    showAddFactorForm_ = false;
    rebuild();
    const auto enrolled = co_await authService_.enrollTotpFactor(name);
    if (!self) {
        co_return;
    }
    if (enrolled) {
        enrollmentDetails_ = *enrolled;
        // Set even when the answer holds no TOTP data, because the set-up panel has to be open for
        // its error text to be seen.
        isEnrolling_ = true;
        if (!enrolled->totp) {
            // Four diagnostic lines; the answer's secret, address and QR code are shown redacted.
            unreadableEnrollment_ = true;
            log(QStringLiteral("DEBUG: Error accessing expected properties from _enrollmentDetails."));
            log(QStringLiteral("DEBUG: _enrollmentDetails runtimeType: TotpEnrollment"));
            log(QStringLiteral("DEBUG: _enrollmentDetails value: ") + enrolled->toString());
            log(QStringLiteral("DEBUG: Error details: the answer holds no TOTP data"));
            qr_->clear();
            secret_->clear();
        } else {
            const QImage image = renderQrCode(enrolled->totp->svgText());
            // A QR code that cannot be drawn does not stop the enrolment: the secret is still
            // shown and can be typed into the authenticator by hand.
            if (image.isNull()) {
                log(QStringLiteral("[MFA] The QR code of the enrolment could not be drawn"));
                qr_->clear();
            } else {
                qr_->setPixmap(QPixmap::fromImage(image));
            }
            secret_->setText(text("mfa.secretKey") + QLatin1Char(' ') + enrolled->totp->secret);
        }
        isLoading_ = false;
    } else {
        // Leaves the user at the add button with the message. The typed name is not cleared, so
        // opening the form again offers it for another try.
        errorMessage_ = text("error.create") + QStringLiteral(": ") + enrolled.error().message;
        isLoading_ = false;
        showAddFactorForm_ = false;
    }
    rebuild();
    if (isEnrolling_ && !unreadableEnrollment_) {
        code_->edit()->setFocus();
    }
    emit operationFinished();
}

void MfaManagementPage::copySecretKey()
{
    if (!enrollmentDetails_ || !enrollmentDetails_->totp) {
        return;
    }
    // Copies the secret from the enrolment data and not from the label, whose text starts with the
    // translated prefix.
    QApplication::clipboard()->setText(enrollmentDetails_->totp->secret);
    showSnackBar(this, text("mfa.secretKeyCopied"), SnackBarColour::neutral);
}

// Sends the first code to confirm the enrolled factor. Success shows the completion panel and
// reloads the list, a wrong code is reported at the field, and other failures go to the general
// message.
QCoro::Task<void> MfaManagementPage::verifyAndEnable()
{
    if (isLoading_) {
        co_return;
    }
    // Answered on the page without a service call. This return, like the busy one above, does not
    // emit operationFinished().
    if (!enrollmentDetails_ || code_->text().trimmed().isEmpty()) {
        errorMessage_ = text("mfa.enterCode");
        rebuild();
        co_return;
    }
    QPointer<MfaManagementPage> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    code_->showError(std::nullopt);
    rebuild();
    const auto verified = co_await authService_.verifyEnrollment(enrollmentDetails_->id, code_->text().trimmed());
    if (!self) {
        co_return;
    }
    // Cleared before the branches, because each of them leads to a rebuild that has to show the
    // idle state.
    isLoading_ = false;
    if (verified) {
        // isEnrolling_ stays true, which keeps the panel open for the completion text until the
        // user presses the finish button.
        isSetupComplete_ = true;
        errorMessage_.reset();
        rebuild();
        showSnackBar(this, text("mfa.factorEnabledSuccess"), SnackBarColour::green);
        // loadFactors() emits operationFinished() itself, so this path does not, and the signal
        // comes once. No member is used after this wait, so no further check of the page is
        // needed.
        co_await loadFactors();
        co_return;
    }
    if (isWrongCode(verified.error())) {
        // Expected input, not a fault: said beside the field, which stays in view.
        code_->showError(text("mfa.invalidCode"));
        // Selecting the refused code lets the next typed digit replace it.
        code_->edit()->selectAll();
        code_->edit()->setFocus();
    } else {
        errorMessage_ = text("error.update") + QStringLiteral(": ") + verified.error().message;
    }
    rebuild();
    emit operationFinished();
}

// Returns the set-up fields and inputs to their starting values but does not redraw; the caller
// has to call rebuild() afterwards. The loaded factors are left as they are.
void MfaManagementPage::resetSetupState()
{
    code_->showError(std::nullopt);
    isEnrolling_ = false;
    isSetupComplete_ = false;
    enrollmentDetails_.reset();
    unreadableEnrollment_ = false;
    code_->setText(QString());
    friendlyName_->setText(QString());
    showAddFactorForm_ = false;
    qr_->clear();
    secret_->clear();
}

void MfaManagementPage::cancelSetup()
{
    // The enrolled but unverified factor stays at the service until the user removes it.
    resetSetupState();
    rebuild();
}

// Picks the next route by asking whether the profile is complete, then closes the set-up panel and
// navigates. The panel is reset even when there is no navigator, in which case the page just
// returns to its list.
QCoro::Task<void> MfaManagementPage::finishSetup()
{
    QPointer<MfaManagementPage> self(this);
    const bool complete = co_await CategoryConfigurationService::instance().hasCompletedProfile();
    if (!self) {
        co_return;
    }
    Navigator* nav = navigator();
    resetSetupState();
    rebuild();
    if (nav != nullptr) {
        // A new user chooses a specialty first; nothing below stays, so back cannot return here.
        nav->pushNamedAndRemoveUntil(complete ? routes::kHome : routes::kProfile,
                                     [](const RouteInfo&) { return false; });
    }
}

// Asks for confirmation, removes the factor and reloads the list. The id is taken by value because
// the rebuild in setLoading() deletes the card whose handler passed it, while the coroutine still
// needs it after the wait.
QCoro::Task<void> MfaManagementPage::removeFactor(QString factorId)
{
    QPointer<MfaManagementPage> self(this);
    QPointer<RemoveFactorDialog> dialog = new RemoveFactorDialog(this);
    co_await showDialog(dialog);
    // The dialog is a child of the page, so closing the page destroys it too; both pointers are
    // checked before the answer is read.
    if (!self || !dialog) {
        co_return;
    }
    const std::optional<bool> answer = dialog->answer;
    dialog->deleteLater();
    // Comparing the optional with true treats an empty answer like false, so only the red button
    // goes on to the removal. Declining still emits operationFinished().
    if (answer != true) {
        emit operationFinished();
        co_return;
    }
    setLoading(true);
    const auto removed = co_await authService_.unenrollFactor(factorId);
    if (!self) {
        co_return;
    }
    if (removed) {
        isLoading_ = false;
        errorMessage_.reset();
        // This rebuild still draws the removed factor's card, since factors_ is replaced only by
        // the reload that follows.
        rebuild();
        showSnackBar(this, text("mfa.factorRemoved"), SnackBarColour::orange);
        co_await loadFactors();
        co_return;
    }
    errorMessage_ = text("error.delete") + QStringLiteral(": ") + removed.error().message;
    // Runs after the message is set, so that the single rebuild in it shows the error and ends the
    // spinner.
    setLoading(false);
    emit operationFinished();
}

}  // namespace nuvra
