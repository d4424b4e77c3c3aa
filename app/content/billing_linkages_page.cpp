/*
 * Shows the billing codes with their diagnosis rules as a searchable list of cards and lets the
 * user change, switch off or revert the rules of one code at a time. startPage fetches the
 * linkages and the code names side by side; rebuildCards turns them into one card and one
 * lower-case search text per linkage, and applyFilter then only shows or hides those cards.
 * linkages_, cards_ and haystacks_ share one index, so they have to be filled in the same order. A
 * click opens the editor dialog, whose result runChange sends to the backend before it loads the
 * list afresh. The waiting functions are coroutines, and the ones that touch the page or dialog
 * after a wait first check through a QPointer that it still exists.
 */
#include "content/billing_linkages_page.h"

#include "content/code_catalogs.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/elided_label.h"
#include "ui/error_messages.h"
#include "ui/page_frame.h"
#include "ui/question_dialog.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

constexpr int kMaxWidth = 900;

// The variable exists for its initializer, which enters the page in the route table during static
// initialization. registerRoute therefore has to work before main and must not count on globals of
// other source files being ready.
const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(BillingLinkagesPage::kRoute),
                              [](const QVariant&) -> QWidget* { return new BillingLinkagesPage(); });
    return true;
}();

// Plain text is forced because QLabel otherwise guesses the format: a name, pattern or backend
// message with something like "<b>" in it would be rendered as markup instead of being shown as it
// stands.
QLabel* plain(const QString& text, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QLabel* muted(const QString& text, QWidget* parent)
{
    QLabel* label = plain(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    return label;
}

// A white card drawn by itself: a style sheet per card costs too much for a thousand of them.
class LinkageCard : public QFrame {
public:
    explicit LinkageCard(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The path leaves the corners out, so whatever lies behind the card shows through there.
        path.addRoundedRect(QRectF(rect()), theme::kCardRadius, theme::kCardRadius);
        painter.fillPath(path, Qt::white);
    }
};

}  // namespace

// --- rule view ----------------------------------------------------------------------------------------

namespace {

// Measuring in sizeHint and drawing in paintEvent both use this string, spaces included; a
// different one in either place would make the hinted width miss the drawn one.
const QString kArrow = QStringLiteral("  →  ");

QFont boldOf(QFont font)
{
    font.setBold(true);
    return font;
}

QFont italicOf(QFont font)
{
    font.setItalic(true);
    return font;
}

}  // namespace

// The texts are composed once, here, with the translator found through the parent; a view does not
// follow later changes to the rule or the language and has to be replaced. An absent code or
// description becomes an empty string, so the rest of the class tests for empty only.
BillingLinkageRuleView::BillingLinkageRuleView(const BillingLinkageRule& rule, QWidget* parent)
    : QWidget(parent),
      condition_(billingRuleConditionText(parent, rule.satisfyingPrefixes)),
      code_(rule.defaultIcd.value_or(QString())),
      description_(rule.defaultDescription.value_or(QString()))
{
    // An absent and an empty pattern are treated alike: context_ stays empty, and that alone
    // decides between one line and two in sizeHint and paintEvent.
    const QString pattern = rule.contextPattern.value_or(QString());
    if (!pattern.isEmpty()) {
        context_ = AppTranslator::of(parent).translateWith("billingLinkages.ruleContext",
                                                           {{QStringLiteral("pattern"), pattern}});
    }
    // The height is fixed to the hint, as the text never wraps; only the width gives way.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The text is painted and not held in a label, so the accessible name is what gives it to a
    // screen reader. The tooltip repeats it in full for lines that are cut at the right edge.
    setAccessibleName(context_.isEmpty() ? lineText() : context_ + QLatin1Char('\n') + lineText());
    setToolTip(accessibleName());
}

QString BillingLinkageRuleView::lineText() const
{
    QString line = condition_ + kArrow + code_;
    if (!description_.isEmpty())
        line += QStringLiteral("  ") + description_;
    return line;
}

QSize BillingLinkageRuleView::sizeHint() const
{
    // Measured once: the page's layout asks again for every card on every keystroke.
    if (hint_.isValid())
        return hint_;
    // The first result is kept, so the font has to be set before the first call. With a font
    // height of 16, a rule without context gets 1 * 16 + 2 = 18 pixels and one with context 2 * 16
    // + 2 = 34.
    const QFontMetrics metrics(font());
    const int lines = context_.isEmpty() ? 1 : 2;
    // The code is measured in bold because paintEvent draws it in bold; with the normal font the
    // hint would be too narrow and the end of the description would be cut.
    const int width = metrics.horizontalAdvance(condition_ + kArrow) + QFontMetrics(boldOf(font())).horizontalAdvance(code_)
                      + metrics.horizontalAdvance(QStringLiteral("  ") + description_);
    hint_ = QSize(width, lines * metrics.height() + 2);
    return hint_;
}

QSize BillingLinkageRuleView::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout make the view narrower than its text, which paintEvent
    // then elides. Otherwise one long description could force the whole column wider.
    return {0, sizeHint().height()};
}

void BillingLinkageRuleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // drawText takes the baseline and not the top edge, so the first line starts one ascent down
    // and the second follows one line height below it.
    int y = metrics.ascent();
    if (!context_.isEmpty()) {
        painter.setFont(italicOf(font()));
        painter.drawText(0, y, QFontMetrics(italicOf(font())).elidedText(context_, Qt::ElideRight, width()));
        y += metrics.height();
    }
    // Condition and arrow, the code in bold, then the description, cut at the right edge.
    int x = 0;
    // Draws one piece at x and moves x on by the width really drawn, so the calls have to come in
    // reading order. In a view 200 wide, a condition of 120 and a code of 40 leave 40 for the
    // description. Once x reaches the edge, the remaining pieces are skipped.
    const auto draw = [&](const QString& text, const QFont& font) {
        if (text.isEmpty() || x >= width())
            return;
        painter.setFont(font);
        const QFontMetrics m(font);
        const QString shown = m.elidedText(text, Qt::ElideRight, width() - x);
        painter.drawText(x, y, shown);
        x += m.horizontalAdvance(shown);
    };
    draw(condition_ + kArrow, font());
    draw(code_, boldOf(font()));
    if (!description_.isEmpty())
        draw(QStringLiteral("  ") + description_, font());
}

// --- editor -------------------------------------------------------------------------------------------

BillingLinkageRule BillingLinkageEditorDialog::RuleEditor::toRule() const
{
    // Builds a new rule from the fields, with surrounding spaces removed.
    BillingLinkageRule rule;
    // Empty parts are dropped, so "J06, , J20," gives the two prefixes J06 and J20. An empty field
    // gives an empty list, which means a rule without a prefix condition.
    for (const QString& part : prefixes->text().split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            rule.satisfyingPrefixes << trimmed;
    }
    // The code is set even when the field is blank, as an empty string and not as an absent value.
    // save() skips blank rows before it calls this, so such a rule does not get into a result.
    rule.defaultIcd = icd->text().trimmed();
    const QString text = description->text().trimmed();
    if (!text.isEmpty())
        rule.defaultDescription = text;
    // The context pattern has no input field, so it is carried over from the rule the row was made
    // from. Without this line, saving would silently remove the pattern. A row added by the user
    // has none.
    rule.contextPattern = origin.contextPattern;
    rule.enabled = true;
    return rule;
}

BillingLinkageEditorDialog::BillingLinkageEditorDialog(BillingLinkage linkage, QString heading, QWidget* parent)
    : QDialog(parent), linkage_(std::move(linkage))
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("BillingLinkageEditorDialog"));
    setWindowTitle(heading);
    setFixedWidth(560);
    auto* layout = new QVBoxLayout(this);
    auto* title = plain(heading, this);
    title->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(muted(tr.translate("billingLinkages.editorSubtitle"), this));
    enabled_ = new QCheckBox(tr.translate("billingLinkages.editorEnableLabel"), this);
    // Set before the signal is connected: toggled would otherwise run rebuild() while
    // disabledNotice_, rulesBox_ and error_ are not created yet.
    enabled_->setChecked(linkage_.source != QLatin1String("disabled"));
    connect(enabled_, &QCheckBox::toggled, this, &BillingLinkageEditorDialog::rebuild);
    layout->addWidget(enabled_);
    layout->addWidget(muted(tr.translate("billingLinkages.editorEnableHint"), this));
    disabledNotice_ = plain(tr.translate("billingLinkages.disabledNotice"), this);
    layout->addWidget(disabledNotice_);
    rulesBox_ = new QWidget(this);
    auto* box = new QVBoxLayout(rulesBox_);
    box->setContentsMargins(0, 0, 0, 0);
    // The cards get a layout of their own inside the box, so that a card appended later still
    // lands above the add button.
    rulesLayout_ = new QVBoxLayout;
    box->addLayout(rulesLayout_);
    auto* add = new QPushButton(theme::icon(QStringLiteral("add")), tr.translate("billingLinkages.editorAddRule"), rulesBox_);
    add->setObjectName(QStringLiteral("addRule"));
    add->setStyleSheet(theme::textButtonStyle());
    // The lambda drops the bool that clicked carries and calls addRule with its default argument,
    // an empty rule.
    connect(add, &QPushButton::clicked, this, [this] { addRule(); });
    box->addWidget(add, 0, Qt::AlignLeft);
    layout->addWidget(rulesBox_);
    error_ = plain(QString(), this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    layout->addWidget(error_);
    layout->addWidget(muted(tr.translate("billingLinkages.cacheHint"), this));
    auto* actions = new QHBoxLayout;
    revert_ = new QPushButton(tr.translate("billingLinkages.revertAction"), this);
    revert_->setObjectName(QStringLiteral("revert"));
    revert_->setStyleSheet(theme::textButtonStyle());
    // A linkage whose source is "global" has nothing of the user's to revert. For "user" and
    // "disabled" the button is there.
    revert_->setVisible(linkage_.source != QLatin1String("global"));
    connect(revert_, &QPushButton::clicked, this, [this] { askRevert(); });
    actions->addWidget(revert_);
    actions->addStretch(1);
    auto* cancel = new QPushButton(tr.translate("common.cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel);
    save_ = new QPushButton(tr.translate("common.save"), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setStyleSheet(theme::filledButtonStyle());
    connect(save_, &QPushButton::clicked, this, &BillingLinkageEditorDialog::save);
    actions->addWidget(save_);
    layout->addLayout(actions);

    // The rows start from the rules in effect. If there are none, the enabled global rules are
    // offered, and failing those one blank row, so the editor never opens without a row to fill
    // in. This comes after the widgets are built because addRule calls rebuild(), which uses the
    // notice, the box and the error label.
    QList<BillingLinkageRule> rules = linkage_.effectiveRules;
    if (rules.isEmpty()) {
        for (const BillingLinkageRule& rule : linkage_.globalRules) {
            if (rule.enabled)
                rules.append(rule);
        }
    }
    if (rules.isEmpty())
        rules.append(BillingLinkageRule{});
    for (const BillingLinkageRule& rule : rules)
        addRule(rule);
    rebuild();
}

void BillingLinkageEditorDialog::addRule(const BillingLinkageRule& rule)
{
    // Adds a card with the rule's values below the existing ones and records its fields in
    // editors_. The input widgets are the only place where edits live until save() reads them.
    const AppTranslator tr = AppTranslator::of(parentWidget());
    RuleEditor editor;
    // Keeps the whole rule, since toRule() needs the part of it that the card does not let the
    // user edit.
    editor.origin = rule;
    auto* card = new QFrame(rulesBox_);
    card->setObjectName(QStringLiteral("ruleCard"));
    card->setStyleSheet(QStringLiteral("#ruleCard { background: #F4F6FA; border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(card);
    auto* header = new QHBoxLayout;
    auto* number = plain(QString(), card, false);
    number->setObjectName(QStringLiteral("ruleNumber"));
    number->setFont(theme::font(13, QFont::DemiBold));
    header->addWidget(number, 1);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("removeRule"));
    remove->setIcon(theme::icon(QStringLiteral("delete"), theme::kError));
    remove->setToolTip(tr.translate("billingLinkages.editorRemoveRule"));
    remove->setAccessibleName(remove->toolTip());
    remove->setAutoRaise(true);
    // The handler captures the card and looks up its current index, because indexes shift when an
    // earlier row goes. With three rows, removing the first makes the third row index 1, and a
    // captured 2 would then be out of range.
    connect(remove, &QToolButton::clicked, this, [this, card] {
        for (int i = 0; i < editors_.size(); ++i) {
            if (editors_[i].card == card) {
                removeRule(i);
                return;
            }
        }
    });
    header->addWidget(remove);
    layout->addLayout(header);
    const QString pattern = rule.contextPattern.value_or(QString());
    // The pattern is shown as a fixed note so that the user knows the rule is limited by it
    // although it cannot be changed here.
    if (!pattern.isEmpty()) {
        layout->addWidget(muted(tr.translateWith("billingLinkages.editorContextLocked", {{QStringLiteral("pattern"), pattern}}),
                                card));
    }
    layout->addWidget(plain(tr.translate("billingLinkages.fieldPrefixes"), card));
    editor.prefixes = new QLineEdit(rule.satisfyingPrefixes.join(QStringLiteral(", ")), card);
    editor.prefixes->setObjectName(QStringLiteral("prefixes"));
    layout->addWidget(editor.prefixes);
    layout->addWidget(muted(tr.translate("billingLinkages.prefixesHelp"), card));
    auto* row = new QHBoxLayout;
    auto* icdColumn = new QVBoxLayout;
    icdColumn->addWidget(plain(tr.translate("billingLinkages.fieldIcd"), card));
    editor.icd = new QLineEdit(rule.defaultIcd.value_or(QString()), card);
    editor.icd->setObjectName(QStringLiteral("icd"));
    editor.icd->setFixedWidth(150);
    // This is only a hint to on-screen keyboards and input methods. It does not convert typed
    // text, so lower-case letters reach the check in save() as they were entered.
    editor.icd->setInputMethodHints(Qt::ImhUppercaseOnly);
    icdColumn->addWidget(editor.icd);
    row->addLayout(icdColumn);
    auto* descriptionColumn = new QVBoxLayout;
    descriptionColumn->addWidget(plain(tr.translate("billingLinkages.fieldDescription"), card));
    editor.description = new QLineEdit(rule.defaultDescription.value_or(QString()), card);
    editor.description->setObjectName(QStringLiteral("description"));
    descriptionColumn->addWidget(editor.description);
    row->addLayout(descriptionColumn, 1);
    layout->addLayout(row);
    editor.card = card;
    editors_.append(editor);
    rulesLayout_->addWidget(card);
    rebuild();
}

void BillingLinkageEditorDialog::removeRule(int index)
{
    // An index outside the list is ignored, so the call is harmless for a row that is already
    // gone.
    if (index < 0 || index >= editors_.size())
        return;
    QWidget* card = editors_.takeAt(index).card;
    rulesLayout_->removeWidget(card);
    // The card is hidden at once but deleted later, because this normally runs inside the click
    // handler of a button that is a child of the card. Deleting it directly would destroy the
    // sender while its signal is still being delivered.
    card->hide();
    card->deleteLater();
    // Removing the last row puts a blank one in its place, so the rules box is not left empty.
    if (editors_.isEmpty())
        addRule();
    rebuild();
}

// Brings the visible state into line with enabled_, editors_ and errorText_. No input widget is
// created or replaced, so typed text survives each call. It has to run after any change to one of
// those three.
void BillingLinkageEditorDialog::rebuild()
{
    const AppTranslator tr = AppTranslator::of(parentWidget());
    const bool on = enabled_->isChecked();
    disabledNotice_->setVisible(!on);
    rulesBox_->setVisible(on);
    // Numbers follow the position and start at 1: after the second of three rows is removed, the
    // former third is shown as 2.
    for (int i = 0; i < editors_.size(); ++i) {
        if (auto* number = editors_[i].card->findChild<QLabel*>(QStringLiteral("ruleNumber")))
            number->setText(tr.translateWith("billingLinkages.editorRuleNumber", {{QStringLiteral("n"), QString::number(i + 1)}}));
    }
    error_->setVisible(errorText_.has_value());
    error_->setText(errorText_.value_or(QString()));
}

void BillingLinkageEditorDialog::save()
{
    const AppTranslator tr = AppTranslator::of(parentWidget());
    // Switched off, the rows are neither checked nor returned, so an invalid code in the hidden
    // box cannot block saving. runChange makes the rule that stands for the disabled state.
    if (!enabled_->isChecked()) {
        result_ = BillingLinkageEditorResult{BillingLinkageEditorResult::Kind::disable, {}};
        accept();
        return;
    }
    QList<BillingLinkageRule> rules;
    for (const RuleEditor& editor : editors_) {
        // A row without a code is left out without a message, even if its other fields are filled.
        // Codes "J06.9" and "" therefore give one rule.
        const QString icd = editor.icd->text().trimmed();
        if (icd.isEmpty())
            continue;
        // The first invalid code stops the save: the message names it, result_ stays untouched and
        // the dialog stays open with the input as typed.
        if (!isValidIcdRuleCode(icd)) {
            errorText_ = tr.translateWith("billingLinkages.editorInvalidIcd", {{QStringLiteral("icd"), icd}});
            rebuild();
            return;
        }
        rules.append(editor.toRule());
    }
    // Reached with no rules only when every row has a blank code. An empty list is not passed on;
    // giving up the rules goes through the checkbox or the revert action instead.
    if (rules.isEmpty()) {
        errorText_ = tr.translate("billingLinkages.editorNeedsRule");
        rebuild();
        return;
    }
    // result_ has to be set before accept(), as the page reads it once the dialog has closed.
    // Cancelling leaves it unset, which the page takes as no change.
    result_ = BillingLinkageEditorResult{BillingLinkageEditorResult::Kind::saveRules, rules};
    accept();
}

QCoro::Task<void> BillingLinkageEditorDialog::askRevert()
{
    // The editor can be destroyed while the question is open, and the coroutine would then resume
    // with a dangling this. The QPointer becomes null in that case.
    QPointer<BillingLinkageEditorDialog> self(this);
    const AppTranslator tr = AppTranslator::of(parentWidget());
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("BillingLinkageRevertDialog"));
    dialog->setFixedWidth(460);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = plain(tr.translate("billingLinkages.resetTitle"), dialog);
    title->setFont(theme::font(15, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(plain(tr.translate("billingLinkages.resetBody"), dialog));
    // Lists the global rules that apply after a revert. Disabled ones are left out, and if none
    // remains a note says so instead of leaving a gap.
    bool any = false;
    for (const BillingLinkageRule& rule : linkage_.globalRules) {
        if (!rule.enabled)
            continue;
        layout->addWidget(new BillingLinkageRuleView(rule, dialog));
        any = true;
    }
    if (!any)
        layout->addWidget(muted(tr.translate("billingLinkages.resetNoDefaults"), dialog));
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(tr.translate("common.cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* confirm = new QPushButton(tr.translate("billingLinkages.revertAction"), dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setStyleSheet(theme::filledButtonStyle());
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    layout->addLayout(actions);
    const int answer = co_await showDialog(dialog);
    // self is tested first because isVisible() already needs a living object. An editor closed in
    // the meantime must not be accepted afterwards with a revert.
    if (!self || !isVisible() || answer != QDialog::Accepted)
        co_return;
    result_ = BillingLinkageEditorResult{BillingLinkageEditorResult::Kind::revert, {}};
    accept();
}

// --- page ---------------------------------------------------------------------------------------------

BillingLinkagesPage::BillingLinkagesPage(BillingLinkagesPageOptions options, QWidget* parent)
    : AppPage(parent),
      options_(std::move(options)),
      api_(options_.api),
      loading_(new QProgressBar(this)),
      errorView_(new QWidget(this)),
      errorLabel_(nullptr),
      retry_(nullptr),
      content_(new QWidget(this)),
      search_(nullptr),
      cardsLayout_(nullptr),
      noResults_(nullptr)
{
    setObjectName(QStringLiteral("BillingLinkagesPage"));
    const ScrollingPage page = buildScrollingPage(this, {}, kMaxWidth, 24);
    page.titleBar->setTitle(text("settings.billingLinkages.title"));
    // A widget can have only one layout, so the one that came with the column is reused and a new
    // one is made only if there is no vertical layout.
    auto* column = qobject_cast<QVBoxLayout*>(page.column->layout());
    if (column == nullptr)
        column = new QVBoxLayout(page.column);
    loading_->setParent(page.column);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, since the length of
    // the load is unknown.
    loading_->setRange(0, 0);
    loading_->setMaximumHeight(4);
    column->addWidget(loading_);

    errorView_->setParent(page.column);
    auto* errorLayout = new QVBoxLayout(errorView_);
    errorLabel_ = plain(QString(), errorView_);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorLabel_);
    retry_ = new QPushButton(text("ui.retry"), errorView_);
    retry_->setObjectName(QStringLiteral("retry"));
    connect(retry_, &QPushButton::clicked, this, [this] { load(); });
    errorLayout->addWidget(retry_, 0, Qt::AlignCenter);
    column->addWidget(errorView_);

    content_->setParent(page.column);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* explanation = new QFrame(content_);
    explanation->setObjectName(QStringLiteral("howItWorks"));
    explanation->setStyleSheet(QStringLiteral("#howItWorks { %1 }").arg(theme::cardStyle()));
    auto* explanationLayout = new QVBoxLayout(explanation);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(6);
    auto* infoIcon = new QLabel(explanation);
    infoIcon->setObjectName(QStringLiteral("howItWorksIcon"));
    infoIcon->setPixmap(theme::icon(QStringLiteral("info"), theme::kPrimary).pixmap(18, 18));
    headingRow->addWidget(infoIcon);
    auto* heading = plain(text("billingLinkages.howItWorksTitle"), explanation, false);
    heading->setFont(theme::font(14, QFont::DemiBold));
    headingRow->addWidget(heading, 1);
    explanationLayout->addLayout(headingRow);
    explanationLayout->addWidget(plain(text("billingLinkages.howItWorksBody"), explanation));
    explanationLayout->addWidget(muted(text("billingLinkages.cacheHint"), explanation));
    layout->addWidget(explanation);
    search_ = new QLineEdit(content_);
    search_->setPlaceholderText(text("billingLinkages.searchHint"));
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(theme::inputStyle());
    connect(search_, &QLineEdit::textChanged, this, &BillingLinkagesPage::setSearch);
    layout->addWidget(search_);
    auto* chips = new QHBoxLayout;
    // The order has to match the order array in setFilter, which finds the chip to check by
    // position.
    const std::pair<TextKey, BillingLinkageFilter> filters[] = {
        {TextKey("billingLinkages.filterAll"), BillingLinkageFilter::all},
        {TextKey("billingLinkages.filterCustom"), BillingLinkageFilter::customized},
        {TextKey("billingLinkages.filterDisabled"), BillingLinkageFilter::disabled}};
    for (const auto& [key, filter] : filters) {
        auto* chip = new QPushButton(text(key), content_);
        chip->setCheckable(true);
        chip->setChecked(filter == filter_);
        const BillingLinkageFilter chosen = filter;
        connect(chip, &QPushButton::clicked, this, [this, chosen] { setFilter(chosen); });
        chips->addWidget(chip);
        filterChips_.append(chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);
    cardsBox_ = new QWidget(content_);
    cardsLayout_ = new QVBoxLayout(cardsBox_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(8);
    layout->addWidget(cardsBox_);
    noResults_ = plain(text("billingLinkages.noResults"), content_);
    noResults_->setAlignment(Qt::AlignCenter);
    layout->addWidget(noResults_);
    column->addWidget(content_);
    column->addStretch(1);
    // With neither linkages nor an error present, this first call leaves only the progress bar
    // showing until startPage has run.
    updateView();
}

void BillingLinkagesPage::startPage()
{
    // Neither call is awaited: both coroutines start at once and run on by themselves. Either may
    // finish first, and the cards end up with names in both cases.
    load();
    loadCatalogue();
}

QCoro::Task<void> BillingLinkagesPage::loadCatalogue()
{
    QPointer<BillingLinkagesPage> self(this);
    // Options may bring their own catalogue; otherwise the shared one is used.
    BillingCodeCatalog& ebm = options_.ebm != nullptr ? *options_.ebm : BillingCodeCatalog::ebm();
    co_await ebm.ensureLoaded();
    if (!self)
        co_return;
    // The names appear once the catalogue is there; a failed load leaves the codes alone.
    if (linkages_)
        rebuildCards();
}

QString BillingLinkagesPage::headingFor(const QString& triggerCode) const
{
    BillingCodeCatalog& ebm = options_.ebm != nullptr ? *options_.ebm : BillingCodeCatalog::ebm();
    const std::optional<QString> name = ebm.nameFor(triggerCode);
    // A code 01732 with the name "N" gives "N (01732)". Without a name, or with an empty one, the
    // code stands alone.
    return name && !name->isEmpty() ? *name + QStringLiteral(" (") + triggerCode + QLatin1Char(')') : triggerCode;
}

QCoro::Task<void> BillingLinkagesPage::load()
{
    QPointer<BillingLinkagesPage> self(this);
    // Each load takes a new number, and only the latest may show its outcome. If load 1 is still
    // waiting when load 2 starts, loadTicket_ is 2 and the late answer to load 1 is dropped,
    // whether it is a list or an error.
    const quint64 ticket = ++loadTicket_;
    // Clearing both values brings back the progress bar. The old cards stay in the hidden content
    // until the next rebuildCards.
    linkages_.reset();
    errorText_.reset();
    updateView();
    const auto fetched = co_await api_.fetchLinkages();
    if (!self || ticket != loadTicket_)
        co_return;
    if (!fetched) {
        // A failure with a cause gets its text from the page's general error messages; without
        // one, the message that came with the result is shown.
        errorText_ = fetched.error().cause ? errorMessageFor(this, *fetched.error().cause) : fetched.error().message;
        updateView();
        co_return;
    }
    showLinkages(*fetched);
}

void BillingLinkagesPage::showLinkages(QList<BillingLinkage> linkages)
{
    linkages_ = std::move(linkages);
    errorText_.reset();
    rebuildCards();
}

void BillingLinkagesPage::updateView()
{
    // The two optionals decide what is seen: neither set means loading, errorText_ shows the
    // message with the retry button, and linkages_ shows the content.
    loading_->setVisible(!linkages_ && !errorText_);
    errorView_->setVisible(errorText_.has_value());
    errorLabel_->setText(errorText_.value_or(QString()));
    content_->setVisible(linkages_.has_value());
    // The edit buttons are found by object name, so the name given in rebuildCards has to stay
    // "edit". They are disabled while a change is under way.
    for (QWidget* card : cards_) {
        if (auto* edit = card->findChild<QToolButton*>(QStringLiteral("edit")))
            edit->setEnabled(!busy_);
    }
}

void BillingLinkagesPage::rebuildCards()
{
    // Built inside a hidden box, which is laid out once when it shows again.
    const bool boxShown = !cardsBox_->isHidden();
    cardsBox_->hide();
    // Deleting a card also takes it out of the layout. The search texts are cleared with the
    // cards, since applyFilter pairs them by index.
    qDeleteAll(cards_);
    cards_.clear();
    haystacks_.clear();
    const AppTranslator tr = AppTranslator::of(this);
    const QList<BillingLinkage> list = linkages_.value_or(QList<BillingLinkage>{});
    BillingCodeCatalog& catalogue = options_.ebm != nullptr ? *options_.ebm : BillingCodeCatalog::ebm();
    QStringList ebmNames;
    for (const BillingLinkage& linkage : list)
        ebmNames << catalogue.nameFor(linkage.triggerCode).value_or(QString());
    // Drawn once for all cards: a thousand cards must not each parse a style sheet or an icon.
    const QIcon editIcon = theme::icon(QStringLiteral("more"));
    const QFont badgeFont = theme::font(12, QFont::DemiBold);
    const QFont headingFont = theme::font(14, QFont::DemiBold);
    const QString disabledNotice = tr.translate("billingLinkages.disabledNotice");
    for (int index = 0; index < list.size(); ++index) {
        const BillingLinkage& linkage = list[index];
        auto* card = new LinkageCard(cardsBox_);
        card->setObjectName(QStringLiteral("linkageCard"));
        // The index leads eventFilter from the clicked card back to its entry in linkages_.
        card->setProperty("linkageIndex", index);
        card->setCursor(Qt::PointingHandCursor);
        card->installEventFilter(this);
        auto* layout = new QVBoxLayout(card);
        auto* header = new QHBoxLayout;
        // One line: a word-wrapped label's height-for-width is too dear for a thousand cards. The code
        // comes first and whole; only a long name is cut.
        auto* code = plain(linkage.triggerCode, card, false);
        code->setObjectName(QStringLiteral("headingCode"));
        code->setFont(headingFont);
        header->addWidget(code);
        auto* heading = new ElidedLabel(1, card);
        heading->setTextFormat(Qt::PlainText);
        heading->setObjectName(QStringLiteral("heading"));
        heading->setFont(headingFont);
        heading->setText(ebmNames.value(index));
        heading->setToolTip(headingFor(linkage.triggerCode));
        header->addWidget(heading, 1);
        if (linkage.source == QLatin1String("user") || linkage.source == QLatin1String("disabled")) {
            const bool user = linkage.source == QLatin1String("user");
            auto* badge = plain(user ? tr.translate("billingLinkages.sourceUser") : tr.translate("billingLinkages.sourceDisabled"),
                                card, false);
            badge->setObjectName(QStringLiteral("badge"));
            // The colour goes through the palette and not a style sheet, to keep the cost per card
            // low.
            QPalette palette = badge->palette();
            palette.setColor(QPalette::WindowText, user ? theme::kPrimary : theme::kError);
            badge->setPalette(palette);
            badge->setFont(badgeFont);
            header->addWidget(badge);
        }
        auto* edit = new QToolButton(card);
        edit->setObjectName(QStringLiteral("edit"));
        edit->setIcon(editIcon);
        edit->setToolTip(tr.translate("billingLinkages.editAction"));
        edit->setAccessibleName(edit->toolTip());
        edit->setAutoRaise(true);
        edit->setEnabled(!busy_);
        // The linkage is captured by value, so the button does not depend on the list, which
        // load() clears.
        connect(edit, &QToolButton::clicked, this, [this, linkage] {
            if (!busy_)
                openEditor(linkage);
        });
        header->addWidget(edit);
        layout->addLayout(header);
        // A disabled linkage shows the notice in place of its rules.
        if (linkage.source == QLatin1String("disabled")) {
            layout->addWidget(plain(disabledNotice, card));
        } else {
            for (const BillingLinkageRule& rule : linkage.effectiveRules)
                layout->addWidget(new BillingLinkageRuleView(rule, card));
        }
        cardsLayout_->addWidget(card);
        cards_.append(card);
        // The fields are joined by line breaks, which a query from the single-line search field
        // does not contain, so a match cannot run from the end of one field into the next. The
        // effective rules go in even for a disabled linkage whose card does not draw them.
        QStringList haystack{linkage.triggerCode, ebmNames.value(index)};
        for (const BillingLinkageRule& rule : linkage.effectiveRules) {
            haystack << rule.defaultIcd.value_or(QString()) << rule.defaultDescription.value_or(QString())
                     << rule.satisfyingPrefixes;
        }
        haystacks_.append(haystack.join(QLatin1Char('\n')).toLower());
    }
    updateView();
    // New cards know nothing of the current search and filter, so these are applied again before
    // the box shows. applyFilter finds the box hidden and leaves it so, and the lines below show
    // it.
    applyFilter();
    if (boxShown)
        cardsBox_->show();
}

void BillingLinkagesPage::setSearch(const QString& text)
{
    search_text_ = text;
    applyFilter();
}

void BillingLinkagesPage::setFilter(BillingLinkageFilter filter)
{
    filter_ = filter;
    const BillingLinkageFilter order[] = {BillingLinkageFilter::all, BillingLinkageFilter::customized,
                                          BillingLinkageFilter::disabled};
    // A click toggles a checkable button by itself, so clicking the active chip would uncheck it.
    // Setting all of them here keeps exactly the chosen one checked.
    for (int i = 0; i < filterChips_.size(); ++i)
        filterChips_[i]->setChecked(order[i] == filter);
    applyFilter();
}

void BillingLinkagesPage::applyFilter()
{
    // Shows and hides the cards that stand; a keystroke never rebuilds them. The search looks in
    // the texts prepared with the cards, which hold what billingLinkageMatches looks at.
    const QList<BillingLinkage> list = linkages_.value_or(QList<BillingLinkage>{});
    const QString query = search_text_.trimmed().toLower();
    int shown = 0;
    // Cards shown in a shown box each lay the whole box out again; inside a hidden box they only
    // change their flag, and the box is laid out once when it shows again.
    const bool boxShown = !cardsBox_->isHidden();
    cardsBox_->hide();
    // Cards can outlive the list: while a load runs, linkages_ is empty and cards_ is not. The
    // bounds on all three lists keep the index valid in that state.
    for (int i = 0; i < cards_.size() && i < list.size() && i < haystacks_.size(); ++i) {
        const QString& source = list[i].source;
        const bool kept = filter_ == BillingLinkageFilter::all
                          || (filter_ == BillingLinkageFilter::customized && source == QLatin1String("user"))
                          || (filter_ == BillingLinkageFilter::disabled && source == QLatin1String("disabled"));
        const bool passes = kept && (query.isEmpty() || haystacks_[i].contains(query));
        // True only when the state has to change, for example a hidden card that now passes. Cards
        // already in the right state are not touched.
        if (cards_[i]->isHidden() == passes)
            cards_[i]->setVisible(passes);
        shown += passes ? 1 : 0;
    }
    if (boxShown)
        cardsBox_->show();
    noResults_->setVisible(shown == 0);
}

QList<QWidget*> BillingLinkagesPage::shownCards() const
{
    QList<QWidget*> shown;
    for (QWidget* card : cards_) {
        // isHidden() reflects the filter's decision alone, so the result is the same when the page
        // itself is not on screen.
        if (!card->isHidden())
            shown.append(card);
    }
    return shown;
}

bool BillingLinkagesPage::eventFilter(QObject* watched, QEvent* event)
{
    // The type is checked before the cast, as only then is the event a QMouseEvent.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QVariant index = watched->property("linkageIndex");
        // The index is checked against the present list, since a card may still stand while
        // linkages_ is empty or has been replaced. While a change is being sent, clicks do nothing
        // and pass to the base class.
        if (index.isValid() && !busy_ && linkages_ && index.toInt() < linkages_->size()) {
            openEditor(linkages_->at(index.toInt()));
            return true;
        }
    }
    return AppPage::eventFilter(watched, event);
}

// The linkage is taken by value because the coroutine outlives the call: a reference into
// linkages_ would dangle once a load replaces the list during the wait.
QCoro::Task<void> BillingLinkagesPage::openEditor(BillingLinkage linkage)
{
    QPointer<BillingLinkagesPage> self(this);
    const QString heading = headingFor(linkage.triggerCode);
    std::optional<BillingLinkageEditorResult> result;
    // An edit function in the options replaces the dialog and delivers the same kind of result.
    if (options_.edit) {
        result = co_await options_.edit(this, linkage, heading);
    } else {
        auto* dialog = new BillingLinkageEditorDialog(linkage, heading, this);
        QPointer<BillingLinkageEditorDialog> watched(dialog);
        co_await showDialog(dialog);
        // The dialog is a child of the page and may be gone with it after the wait. If it is still
        // there, its result is read before it is handed over for deletion.
        if (watched) {
            result = watched->result();
            watched->deleteLater();
        }
    }
    // Nothing is sent when the page is gone or no longer visible, or when the editor was cancelled
    // and so gave no result.
    if (!self || !isVisible() || !result)
        co_return;
    co_await runChange(std::move(linkage), std::move(*result));
}

QCoro::Task<void> BillingLinkagesPage::runChange(BillingLinkage linkage, BillingLinkageEditorResult result)
{
    QPointer<BillingLinkagesPage> self(this);
    // Blocks further edits until the backend has answered. updateView has to follow so that the
    // buttons show it.
    busy_ = true;
    updateView();
    // Switching off stores one disabled rule without prefixes, code or context.
    QList<BillingLinkageRule> rules = result.rules;
    if (result.kind == BillingLinkageEditorResult::Kind::disable) {
        BillingLinkageRule off;
        off.enabled = false;
        rules = QList<BillingLinkageRule>{off};
    }
    const QString code = linkage.triggerCode;
    BillingResult<void> done;
    if (result.kind == BillingLinkageEditorResult::Kind::revert) {
        done = co_await api_.revertLinkage(code);
    } else {
        done = co_await api_.saveRules(code, rules);
    }
    // The request itself is not undone if the page has closed; only the message and the reload are
    // left out.
    if (!self)
        co_return;
    if (done) {
        showSnackBar(this, text("billingLinkages.saved"), SnackBarColour::green, std::chrono::seconds(3));
    } else {
        const QString message = done.error().cause ? errorMessageFor(this, *done.error().cause) : done.error().message;
        showSnackBar(this, message, SnackBarColour::red, std::chrono::seconds(4));
    }
    // Cleared before the reload, so that the new cards get enabled edit buttons. The list is
    // fetched again after a failure too, so that the page shows what the backend holds and not
    // what was tried.
    busy_ = false;
    co_await load();
}

}  // namespace nuvra
