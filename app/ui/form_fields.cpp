/*
 * Provides the building blocks of input forms: text validators, a labelled field, a language menu,
 * an error line and a button with a busy state. Validators are functions that return a message or
 * nothing; a field runs its own on request and shows the outcome beneath the input. The language
 * menu writes a user's pick to the shared language holder and follows that holder's change signal,
 * so the two stay in step. The busy button derives its whole look from a few stored values in one
 * refresh step.
 */
#include "ui/form_fields.h"

#include "platform/global_provider_container.h"
#include "ui/app_translator.h"
#include "ui/language_setting.h"
#include "ui/theme.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {
namespace {

// The accepted form of an e-mail address, as the sign-in and registration pages check it.
const QRegularExpression& emailPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(
            R"(((([a-z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{F)"
            R"(FEF}])+(\.([a-z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FD)"
            R"(F0}-\x{FFEF}])+)*)|((\x22)((((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(([\x01-\x08\x0b\x0c\x0)"
            R"(e-\x1f\x7f]|\x21|[\x23-\x5b]|[\x5d-\x7e]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FF)"
            R"(EF}])|(\\([\x01-\x09\x0b\x0c\x0d-\x7f]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF)"
            R"(}]))))*(((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(\x22)))@((([a-z]|\d|[\x{00A0}-\x{D7FF}\x{F)"
            R"(900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(([a-z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x)"
            R"({FFEF}])([a-z]|\d|-|\.|_|~|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])*([a-z]|\)"
            R"(d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])))\.)+(([a-z]|[\x{00A0}-\x{D7FF}\x)"
            R"({F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(([a-z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{)"
            R"(FFEF}])([a-z]|\d|-|\.|_|~|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])*([a-z]|[\)"
            R"(x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}]))))")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Gives null when there is no container, when it is already disposed or when reading the holder
// throws, so callers need just one null check. The holder is looked up at each use and not stored.
LanguageSetting* languageHolder()
{
    GlobalProviderContainer* container = globalProviderContainer();
    if (container == nullptr || container->isDisposed()) {
        return nullptr;
    }
    try {
        return LanguageSetting::of(*container);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool isValidEmailAddress(const QString& text)
{
    return emailPattern().match(text).hasMatch();
}

FieldValidator requiredFieldValidator(QString message)
{
    // The message is captured by value because the validator outlives this call. The text is not
    // trimmed, so a single blank counts as filled in.
    return [message](const QString& text) -> std::optional<QString> {
        return text.isEmpty() ? std::optional(message) : std::nullopt;
    };
}

FieldValidator emailFieldValidator(QString message)
{
    return [message](const QString& text) -> std::optional<QString> {
        if (text.isEmpty() || isValidEmailAddress(text)) {
            return std::nullopt;
        }
        return message;
    };
}

FieldValidator combinedFieldValidator(QList<FieldValidator> validators)
{
    return [validators](const QString& text) -> std::optional<QString> {
        for (const FieldValidator& validator : validators) {
            // Calling an empty std::function would throw, so unset entries are skipped.
            if (validator) {
                // Checking stops at the first message: with a required and an e-mail check, an
                // empty text gives the required message and "abc" the e-mail one.
                if (auto message = validator(text)) {
                    return message;
                }
            }
        }
        return std::nullopt;
    };
}

// The child widgets are created without a parent; adding them to the layout makes this field their
// owner.
FormField::FormField(QString label, const QIcon& icon, FieldValidator validator, bool password, QWidget* parent)
    : QWidget(parent), label_(new QLabel(std::move(label))), edit_(new QLineEdit), helper_(new QLabel),
      error_(new QLabel), validator_(std::move(validator))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    label_->setObjectName(QStringLiteral("FieldLabel"));
    label_->setBuddy(edit_);
    edit_->setStyleSheet(theme::inputStyle());
    edit_->setAccessibleName(label_->text());
    if (!icon.isNull()) {
        // Its button is named after the field, so that nothing on the page is a nameless button.
        leading_ = edit_->addAction(icon, QLineEdit::LeadingPosition);
        leading_->setText(label_->text());
    }
    helper_->setObjectName(QStringLiteral("FieldHelper"));
    helper_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::kSecondaryText.name()));
    helper_->setWordWrap(true);
    helper_->hide();
    error_->setObjectName(QStringLiteral("FieldError"));
    error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::kError.name()));
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(label_);
    layout->addWidget(edit_);
    layout->addWidget(helper_);
    layout->addWidget(error_);
    if (password) {
        toggle_ = edit_->addAction(theme::icon(QStringLiteral("visibility")), QLineEdit::TrailingPosition);
        toggle_->setObjectName(QStringLiteral("TogglePassword"));
        connect(toggle_, &QAction::triggered, this, [this] { setObscured(!obscured_); });
        // Called after the toggle exists, so that this one call sets the echo mode as well as the
        // icon and text of the button.
        setObscured(true);
    }
    // Fires for typed and for programmatic changes alike, whereas the textEdited signal used below
    // fires only for the user's edits.
    connect(edit_, &QLineEdit::textChanged, this, &FormField::textChanged);
    // A message about the old text is stale once the user changes it.
    connect(edit_, &QLineEdit::textEdited, error_, &QLabel::hide);
}

QString FormField::text() const
{
    return edit_->text();
}

// An error message that is showing stays in place, because a programmatic change does not emit
// textEdited.
void FormField::setText(const QString& text)
{
    edit_->setText(text);
}

void FormField::setLabel(const QString& label)
{
    // The visible label, the accessible name and the leading action carry the same text and must
    // change together.
    label_->setText(label);
    edit_->setAccessibleName(label);
    if (leading_ != nullptr) {
        leading_->setText(label);
    }
}

void FormField::setHelper(const QString& helper)
{
    helper_->setText(helper);
    helper_->setVisible(!helper.isEmpty());
}

bool FormField::validate()
{
    // A field without a validator passes, and the call then also clears a message set earlier
    // through showError().
    const std::optional<QString> message = validator_ ? validator_(edit_->text()) : std::nullopt;
    error_->setText(message.value_or(QString()));
    error_->setVisible(message.has_value());
    return !message.has_value();
}

void FormField::showError(const std::optional<QString>& message)
{
    error_->setText(message.value_or(QString()));
    error_->setVisible(message.has_value());
}

QString FormField::errorText() const
{
    // isVisibleTo() asks whether the message would show if this field were shown, so the text is
    // reported even while the page itself is hidden.
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

void FormField::setObscured(bool obscured)
{
    obscured_ = obscured;
    edit_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    if (toggle_ != nullptr) {
        // Icon and text describe what a click will do next, not the present state: an obscured
        // field offers to show the password.
        toggle_->setIcon(theme::icon(obscured ? QStringLiteral("visibility") : QStringLiteral("visibilityOff")));
        const AppTranslator tr = AppTranslator::of(this);
        toggle_->setText(obscured ? tr.translate("auth.showPassword") : tr.translate("auth.hidePassword"));
        toggle_->setToolTip(toggle_->text());
    }
}

bool validateForm(const QList<FormField*>& fields)
{
    bool valid = true;
    for (FormField* field : fields) {
        // validate() has to stand on the left of the && operator; the other way round, the first
        // failure would short-circuit the rest and later fields would not show their messages.
        valid = field->validate() && valid;
    }
    return valid;
}

LanguageMenu::LanguageMenu(QWidget* parent) : QWidget(parent), combo_(new QComboBox)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(theme::icon(QStringLiteral("language")).pixmap(20, 20));
    layout->addWidget(icon);
    layout->addWidget(combo_);
    combo_->setObjectName(QStringLiteral("LanguageMenu"));
    combo_->setFont(theme::font(14));
    // Each label shows whole: as wide as the longest, and a crowded title bar may not squeeze it.
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    combo_->addItem(QStringLiteral("\U0001F1E9\U0001F1EA Deutsch"), QStringLiteral("de"));
    combo_->addItem(QStringLiteral("\U0001F1EB\U0001F1F7 Fran\u00e7ais"), QStringLiteral("fr"));
    combo_->addItem(QStringLiteral("\U0001F1EC\U0001F1E7 English"), QStringLiteral("en"));
    // Sized by a character count, not by measuring every entry: measuring loads the colour glyph of
    // each flag, a good share of the start-up's first frame. Room for the longest entry, flag included.
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(11);
    // Selects the current language at once, since the holder's signal reports only later changes.
    syncFromHolder();
    if (LanguageSetting* holder = languageHolder()) {
        // Without a holder at construction time the menu is not connected and will not follow
        // later changes.
        connect(holder, &StateHolderBase::changed, this, &LanguageMenu::syncFromHolder);
    }
    // activated comes from a user's choice and not from setCurrentIndex(), so syncFromHolder() can
    // move the selection without writing back to the holder.
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) {
            return;
        }
        if (LanguageSetting* holder = languageHolder()) {
            holder->setLanguage(combo_->itemData(index).toString());
        }
    });
}

void LanguageMenu::choose(const QString& code)
{
    const int index = combo_->findData(code);
    if (index < 0) {
        return;
    }
    combo_->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated, so it is emitted here to run the same handler as
    // a real pick. Unknown codes return above and change nothing.
    emit combo_->activated(index);
}

void LanguageMenu::syncFromHolder()
{
    LanguageSetting* holder = languageHolder();
    const QString code = holder != nullptr ? holder->value() : currentLanguageCode();
    // findData() returns -1 for a code that is not in the list, which leaves the box with no
    // selection.
    combo_->setCurrentIndex(combo_->findData(code));
}

// The label has no parent yet; the caller has to put it in a layout or otherwise take ownership.
QLabel* errorTextLabel()
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("ErrorText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(theme::kError.name()));
    label->hide();
    return label;
}

void setErrorText(QLabel* label, const std::optional<QString>& text)
{
    label->setText(text.value_or(QString()));
    // An empty text hides the line just as a missing one does, so no blank row is left in the
    // layout.
    label->setVisible(text.has_value() && !text->isEmpty());
}

BusyButton::BusyButton(QString text, QWidget* parent) : QWidget(parent), button_(new QPushButton(std::move(text))), ring_(new QProgressBar)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_->setStyleSheet(theme::filledButtonStyle());
    button_->setMinimumHeight(44);
    // A range from 0 to 0 puts the progress bar in its indeterminate mode.
    ring_->setRange(0, 0);
    ring_->setTextVisible(false);
    ring_->setFixedSize(20, 20);
    ring_->setObjectName(QStringLiteral("BusyRing"));
    // This layout sits inside the button itself, so the ring appears on its face, where the text
    // is blanked while busy.
    auto* inner = new QHBoxLayout(button_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(ring_, 0, Qt::AlignCenter);
    ring_->hide();
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &BusyButton::clicked);
}

void BusyButton::setText(const QString& text)
{
    // The caption is kept in a property because the button's own text is empty while busy. A text
    // set during that time appears once the button is idle again.
    button_->setProperty("idleText", text);
    refresh();
}

QString BusyButton::text() const
{
    const QVariant idle = button_->property("idleText");
    // Until setText() or setBusy() has run, the property is unset and the button's own text is
    // still the caption.
    return idle.isValid() ? idle.toString() : button_->text();
}

void BusyButton::setBusy(bool busy)
{
    // The caption must be saved before refresh() blanks it. The check also keeps a second
    // setBusy(true) from overwriting it with the empty text.
    if (!button_->property("idleText").isValid()) {
        button_->setProperty("idleText", button_->text());
    }
    busy_ = busy;
    refresh();
}

void BusyButton::setEnabledWhenIdle(bool enabled)
{
    enabledWhenIdle_ = enabled;
    refresh();
}

bool BusyButton::isClickable() const
{
    return button_->isEnabled();
}

void BusyButton::click()
{
    // QPushButton ignores click() while disabled, so a busy button emits nothing.
    button_->click();
}

void BusyButton::refresh()
{
    const QVariant idle = button_->property("idleText");
    button_->setText(busy_ ? QString() : (idle.isValid() ? idle.toString() : button_->text()));
    ring_->setVisible(busy_);
    // Both conditions must hold: setEnabledWhenIdle(true) during a busy phase takes effect only
    // after setBusy(false).
    button_->setEnabled(!busy_ && enabledWhenIdle_);
}

}  // namespace nuvra
