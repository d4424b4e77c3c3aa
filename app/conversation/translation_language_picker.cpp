/*
 * Lets the user arm a language for translation: a tool button opens a menu, which leads on to a
 * searchable dialog with more languages. Both ways end in take, which remembers the language and
 * hands it to the owner's callback. The button does not arm itself; it shows what comes back
 * through setState, and it is locked unless the recording is idle. Menu and dialog report through
 * signals, whose handlers drop the choice if the button is no longer visible by then.
 */
#include "conversation/translation_language_picker.h"

#include "recording/translation_languages.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QVariantAnimation>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace nuvra {

namespace {

// One value for the whole process, empty at first and shared by all language buttons. It lives in
// memory only and is gone when the program ends.
std::optional<QString>& lastUsed()
{
    static std::optional<QString> code;
    return code;
}

}  // namespace

// --- picker ---------------------------------------------------------------------------------------

TranslationLanguagePicker::TranslationLanguagePicker(QString uiLanguage, QWidget* parent)
    : QDialog(parent), uiLanguage_(std::move(uiLanguage))
{
    setObjectName(QStringLiteral("translationLanguagePicker"));
    const AppTranslator tr(uiLanguage_);
    setWindowTitle(tr.translate("conversation.translate.moreLanguages"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    title->setFont(theme::font(14, QFont::DemiBold));
    layout->addWidget(title);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("languageSearch"));
    search_->setPlaceholderText(tr.translate("conversation.translate.searchLanguage"));
    search_->addAction(theme::icon(QStringLiteral("search"), theme::kSecondaryText), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("languageList"));
    list_->setMinimumSize(320, 360);
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(tr.translate("common.cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelLanguage"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(search_, &QLineEdit::textChanged, this, &TranslationLanguagePicker::fill);
    // chosen_ is set before accept, because accept emits finished at once and the listener there
    // reads the code. The null test covers Enter when the search leaves no language and item(0)
    // finds nothing.
    const auto choose = [this](QListWidgetItem* item) {
        if (!item)
            return;
        chosen_ = item->data(Qt::UserRole).toString();
        accept();
    };
    connect(list_, &QListWidget::itemClicked, this, choose);
    connect(list_, &QListWidget::itemActivated, this, choose);
    // Enter in the search field takes the first language left.
    connect(search_, &QLineEdit::returnPressed, this, [this, choose] { choose(list_->item(0)); });
    fill();
}

// Runs on every edit of the search text and builds the list anew in the filter's order. clear
// deletes the old items, so no item pointer may be kept across a call.
void TranslationLanguagePicker::fill()
{
    list_->clear();
    for (const QString& code : filterPickerLanguages(search_->text(), uiLanguage_)) {
        const QString name = languageDisplayName(code, uiLanguage_);
        const QString native = languageNativeName(code);
        auto* item = new QListWidgetItem(name + QLatin1Char('\n') + native, list_);
        // The code travels in the user role, which choose and shownCodes read, so the visible
        // two-line text can change without affecting them.
        item->setData(Qt::UserRole, code);
        item->setToolTip(code);
    }
}

QStringList TranslationLanguagePicker::shownCodes() const
{
    QStringList codes;
    for (int i = 0; i < list_->count(); ++i)
        codes << list_->item(i)->data(Qt::UserRole).toString();
    return codes;
}

// --- menu row -------------------------------------------------------------------------------------

TranslationLanguageMenuRow::TranslationLanguageMenuRow(const QString& code, const QString& uiLanguage, bool selected,
                                                       QWidget* parent)
    : QWidget(parent), code_(code)
{
    setObjectName(QStringLiteral("languageRow_") + code);
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 14, 5);
    layout->setSpacing(8);
    auto* check = new QLabel(this);
    check->setObjectName(QStringLiteral("languageCheck"));
    // The column keeps its width without a tick, so the names line up across the rows.
    check->setFixedWidth(18);
    if (selected)
        check->setPixmap(theme::icon(QStringLiteral("check")).pixmap(16, 16));
    layout->addWidget(check);
    const QString name = languageDisplayName(code, uiLanguage);
    auto* nameLabel = new QLabel(name, this);
    nameLabel->setObjectName(QStringLiteral("languageName"));
    layout->addWidget(nameLabel);
    const QString native = languageNativeName(code);
    // A language whose own name equals its name in the interface language gets one label, not the
    // same word twice.
    if (native != name) {
        auto* nativeLabel = new QLabel(native, this);
        nativeLabel->setObjectName(QStringLiteral("languageNative"));
        nativeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
        layout->addWidget(nativeLabel);
    }
    layout->addStretch(1);
}

// The row is a widget inside a menu action and has to report the click itself; openLanguageMenu
// connects chosen to the action's trigger. The signal comes last because it leads to the closing
// of the menu that holds the row.
void TranslationLanguageMenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    emit chosen();
}

void TranslationLanguageMenuRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setStyleSheet(QStringLiteral("TranslationLanguageMenuRow, QWidget#%1 { background: rgba(10,132,255,0.10); }").arg(objectName()));
}

void TranslationLanguageMenuRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setStyleSheet(QString());
}

// --- button ---------------------------------------------------------------------------------------

TranslationLanguageButton::TranslationLanguageButton(int extent, Choose choose, QWidget* parent)
    : QToolButton(parent), extent_(extent), choose_(std::move(choose))
{
    setObjectName(QStringLiteral("translationLanguageButton"));
    setFixedSize(extent, extent);
    setAutoRaise(true);
    setIconSize(QSize(extent >= 40 ? 20 : 18, extent >= 40 ? 20 : 18));
    connect(this, &QToolButton::clicked, this, [this] {
        if (recording_ == RecordingState::idle)
            openLanguageMenu();
    });
    tintAnimation_ = new QVariantAnimation(this);
    tintAnimation_->setDuration(200);
    connect(tintAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        tint_ = value.value<QColor>();
        update();
    });
    // Pins tint_ to the exact end colour, since setState compares it with its target for equality
    // and a near miss would start another glide.
    connect(tintAnimation_, &QVariantAnimation::finished, this, [this] {
        tint_ = tintAnimation_->endValue().value<QColor>();
        update();
    });
    setState(std::nullopt, RecordingState::idle);
}

// Both results share red, green and blue and differ in alpha alone, 36 of 255 or zero, so the
// glide fades one colour in or out without passing through another hue.
QColor TranslationLanguageButton::tintFor(bool armed)
{
    QColor color = theme::kPrimary;
    color.setAlpha(armed ? 36 : 0);  // 14 %, in 8 bits so the glide's steps land on it
    return color;
}

std::optional<QString> TranslationLanguageButton::lastUsedLanguage()
{
    return lastUsed();
}

void TranslationLanguageButton::setLastUsedLanguage(const std::optional<QString>& code)
{
    lastUsed() = code;
}

// Clearing stateShown_ gets past the early return in setState, so the tooltip is built again from
// the stored state.
void TranslationLanguageButton::retranslate()
{
    stateShown_ = false;
    setState(armed_, recording_);
}

void TranslationLanguageButton::setState(const std::optional<QString>& armed, RecordingState recording)
{
    // Called on every change of the page; a new style sheet costs a polish.
    if (stateShown_ && armed == armed_ && recording == recording_)
        return;
    stateShown_ = true;
    armed_ = armed;
    recording_ = recording;
    const AppTranslator tr = AppTranslator::of(this);
    const bool idle = recording == RecordingState::idle;
    // An armed language is named in the tooltip even during a recording; only an unarmed button
    // explains the lock. With a language armed while recording, the icon turns grey and the button
    // is disabled, but tint and badge stay.
    if (!idle && !armed)
        setToolTip(tr.translate("conversation.translate.lockedDuringRecording"));
    else if (!armed)
        setToolTip(tr.translate("conversation.translate.pick"));
    else
        setToolTip(tr.translateWith("conversation.translate.armedLanguage",
                                    {{"language", languageDisplayName(*armed, tr.language())}}));
    setAccessibleName(toolTip());
    setEnabled(idle);
    setIcon(theme::icon(QStringLiteral("language"), idle ? theme::kPrimary : theme::kGrey));
    const QColor target = tintFor(armed.has_value());
    // Stopping leaves tint_ at the colour reached so far, and a new glide starts from there. If
    // only the recording state changes in mid-glide, the target is the same but tint_ differs from
    // it, so the glide resumes without a jump.
    tintAnimation_->stop();
    if (target != tint_ && !theme::animationsEnabled()) {
        tint_ = target;
    } else if (target != tint_) {
        tintAnimation_->setStartValue(tint_);
        tintAnimation_->setEndValue(target);
        tintAnimation_->start();
    }
    update();
}

void TranslationLanguageButton::paintEvent(QPaintEvent* event)
{
    if (tint_.alpha() > 0) {
        // This painter must end with its block: the base class opens its own on the same widget,
        // and only one may be active at a time.
        QPainter background(this);
        background.setRenderHint(QPainter::Antialiasing);
        background.setPen(Qt::NoPen);
        background.setBrush(tint_);
        background.drawRoundedRect(rect(), 8, 8);
    }
    QToolButton::paintEvent(event);
    if (!armed_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = theme::font(7, QFont::Bold);
    painter.setFont(font);
    const QString code = armed_->toUpper();
    // The text gets 3 pixels on either side. If the code is 12 pixels wide, the badge is 18 wide
    // and starts at x = 14 on a button of 32.
    const int w = painter.fontMetrics().horizontalAdvance(code) + 6;
    const int h = painter.fontMetrics().height();
    const QRect badge(width() - w, 0, w, h);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::kPrimary);
    painter.drawRoundedRect(badge, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, code);
}

// Picking the armed language again does nothing, so a ticked row does not switch translation off.
// Turning it off leaves the last used language as it was, and the next menu is still built with
// it. armed_ changes only when the owner answers through setState.
void TranslationLanguageButton::take(const std::optional<QString>& language)
{
    if (language == armed_)
        return;
    if (language)
        setLastUsedLanguage(language);
    if (choose_)
        choose_(language);
}

void TranslationLanguageButton::openLanguageMenu()
{
    if (recording_ != RecordingState::idle)
        return;
    const AppTranslator tr = AppTranslator::of(this);
    // The menu is built anew at each opening, so the tick, the last used language and the texts
    // are current.
    delete menu_;
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("translationLanguageMenu"));
    QPointer<QMenu> menu = menu_;
    for (const QString& code : translationMenuLanguages(lastUsedLanguage())) {
        auto* action = new QWidgetAction(menu_);
        auto* row = new TranslationLanguageMenuRow(code, tr.language(), armed_ == code, menu_);
        action->setDefaultWidget(row);
        action->setData(code);
        // Through the trigger, a language row reaches the same triggered handler as the plain
        // entries, which tells them apart by the action's data.
        connect(row, &TranslationLanguageMenuRow::chosen, action, &QAction::trigger);
        menu_->addAction(action);
    }
    menu_->addSeparator();
    QAction* more = menu_->addAction(tr.translate("conversation.translate.moreLanguages"));
    more->setData(QStringLiteral("__more__"));
    if (armed_) {
        menu_->addSeparator();
        QAction* off = menu_->addAction(tr.translate("conversation.translate.off"));
        off->setData(QStringLiteral("__off__"));
    }
    connect(menu_, &QMenu::triggered, this, [this, menu](QAction* action) {
        const QString value = action->data().toString();
        // A trigger sent from the row's own widget does not close the popup, so it is closed here.
        if (menu)
            menu->close();
        if (!isVisible())
            return;
        if (value == QLatin1StringView("__off__"))
            take(std::nullopt);
        else if (value == QLatin1StringView("__more__"))
            openPicker();
        else if (!value.isEmpty())
            take(value);
    });
    // popup returns at once, so the menu lives on after this method and the choice arrives in the
    // handler above.
    menu_->popup(mapToGlobal(QPoint(0, height())));
}

void TranslationLanguageButton::openPicker()
{
    delete picker_;
    picker_ = new TranslationLanguagePicker(AppTranslator::of(this).language(), window());
    QPointer<TranslationLanguagePicker> picker = picker_;
    connect(picker_, &QDialog::finished, this, [this, picker](int result) {
        // A cancelled dialog, one without a code or one already deleted changes nothing. An
        // accepted code goes through take like a menu choice, so it also becomes the last used
        // language.
        if (!picker || result != QDialog::Accepted || !picker->chosenCode() || !isVisible())
            return;
        take(picker->chosenCode());
    });
    openDismissibleDialog(picker_);
}

}  // namespace nuvra
