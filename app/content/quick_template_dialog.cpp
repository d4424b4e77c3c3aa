#include "content/quick_template_dialog.h"

#include "content/code_entry_list_editor.h"
#include "record/emphasis_markup.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSyntaxHighlighter>
#include <QToolButton>

namespace nuvra {

namespace {

constexpr int kMaxWidth = 780;
constexpr int kSideBySideWidth = 620;

QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Shows the emphasis of a template text while keeping its markers, which the doctor edits.
class EmphasisHighlighter : public QSyntaxHighlighter {
public:
    EmphasisHighlighter(QTextDocument* document, QColor base)
        : QSyntaxHighlighter(document), base_(std::move(base))
    {
    }

protected:
    void highlightBlock(const QString& text) override
    {
        int at = 0;
        for (const EditorSpan& span : emphasisEditorSpans(text, base_)) {
            const int length = int(span.text.size());
            if (span.color || span.bold || span.underline) {
                QTextCharFormat format;
                if (span.color)
                    format.setForeground(*span.color);
                if (span.bold)
                    format.setFontWeight(QFont::Bold);
                if (span.underline)
                    format.setFontUnderline(true);
                setFormat(at, length, format);
            }
            at += length;
        }
    }

private:
    QColor base_;
};

}  // namespace

QuickTemplateDialog::QuickTemplateDialog(PatientFormData prefill, std::optional<QuickTemplate> editing,
                                         QuickTemplateDialogOptions options, QWidget* parent)
    : QDialog(parent),
      prefill_(std::move(prefill)),
      editing_(std::move(editing)),
      options_(std::move(options)),
      name_(new QLineEdit(this)),
      title_(nullptr),
      error_(nullptr),
      cancel_(nullptr),
      save_(nullptr),
      saveProgress_(new QProgressBar(this)),
      loading_(new QProgressBar(this)),
      columns_(new QBoxLayout(QBoxLayout::TopToBottom)),
      textColumn_(new QVBoxLayout),
      codeColumn_(new QVBoxLayout)
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("QuickTemplateDialog"));
    setMaximumWidth(kMaxWidth);
    const QWidget* window = parent ? parent->window() : nullptr;
    const int available = window ? window->height() : (QGuiApplication::primaryScreen()
                                                           ? QGuiApplication::primaryScreen()->availableSize().height()
                                                           : 800);
    setMaximumHeight(std::max(200, available * 85 / 100));
    for (const QString& key : PatientFormData::codeSectionKeys())
        codeTexts_.insert(key, prefill_.sectionByKey(key));

    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    title_ = plain(title(), this);
    title_->setFont(theme::font(16, QFont::DemiBold));
    header->addWidget(title_, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("close"));
    close->setIcon(theme::icon(QStringLiteral("close"), theme::kSecondaryText));
    close->setToolTip(tr.translate("common.close"));
    close->setAccessibleName(close->toolTip());
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(plain(tr.translate("schnellvorlagen.nameLabel"), body));
    name_->setPlaceholderText(tr.translate("schnellvorlagen.nameHint"));
    name_->setStyleSheet(theme::inputStyle());
    if (editing_)
        name_->setText(editing_->name);
    bodyLayout->addWidget(name_);
    loading_->setRange(0, 0);
    loading_->setMaximumHeight(4);
    bodyLayout->addWidget(loading_);
    columns_->addLayout(textColumn_, 5);
    columns_->addLayout(codeColumn_, 4);
    bodyLayout->addLayout(columns_);
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    error_ = plain(QString(), this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    error_->hide();
    layout->addWidget(error_);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new QPushButton(tr.translate("common.cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    save_ = new QPushButton(tr.translate("common.save"), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setStyleSheet(theme::filledButtonStyle());
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    saveProgress_->setRange(0, 0);
    saveProgress_->setMaximumWidth(48);
    saveProgress_->hide();
    footer->addWidget(cancel_);
    footer->addWidget(save_);
    footer->addWidget(saveProgress_);
    layout->addLayout(footer);
    connect(name_, &QLineEdit::textChanged, this, &QuickTemplateDialog::updateButtons);
    if (!editing_)
        name_->setFocus();
    updateButtons();
    resize(kMaxWidth, std::min(maximumHeight(), 640));
}

QString QuickTemplateDialog::title() const
{
    const AppTranslator tr = AppTranslator::of(parentWidget());
    if (editing_)
        return tr.translate("schnellvorlagen.editTemplate");
    return prefill_.hasAnyContent() ? tr.translate("schnellvorlagen.createFromCurrent")
                                    : tr.translate("schnellvorlagen.createNew");
}

QCoro::Task<void> QuickTemplateDialog::start()
{
    QPointer<QuickTemplateDialog> self(this);
    QList<CategoryConfiguration> categories;
    if (options_.loadCategories) {
        categories = co_await options_.loadCategories();
    } else {
        categories = co_await CategoryConfigurationService::instance().loadCategories();
    }
    if (!self)
        co_return;
    loading_->hide();
    buildSections(categories);
}

void QuickTemplateDialog::buildSections(const QList<CategoryConfiguration>& loaded)
{
    QList<CategoryConfiguration> categories;
    for (const CategoryConfiguration& category : loaded) {
        if (category.key != QLatin1String("transcript"))
            categories.append(category);
    }
    std::stable_sort(categories.begin(), categories.end(),
                     [](const CategoryConfiguration& a, const CategoryConfiguration& b) { return a.order < b.order; });
    QWidget* body = name_->parentWidget();
    for (const CategoryConfiguration& category : categories) {
        if (PatientFormData::isCodeSection(category.key)) {
            const QString key = category.key;
            auto* editor = new CodeEntryListEditor(category.displayName, codeTexts_.value(key),
                                                   [this, key](const QString& text) { codeTexts_[key] = text; }, body);
            editor->setObjectName(QStringLiteral("code:") + key);
            codeColumn_->addWidget(editor);
            codeEditors_.append(key);
            continue;
        }
        const QString text = PatientFormData::isKnownKey(category.key) ? prefill_.sectionByKey(category.key)
                                                                       : PatientFormData::textOf(
                                                                             prefill_.customFields.value(category.key));
        textColumn_->addWidget(plain(category.displayName, body));
        auto* field = new QPlainTextEdit(text, body);
        field->setObjectName(QStringLiteral("section:") + category.key);
        const int line = field->fontMetrics().lineSpacing();
        field->setMinimumHeight(2 * line + 12);
        field->setMaximumHeight(6 * line + 12);
        new EmphasisHighlighter(field->document(), field->palette().color(QPalette::Text));
        textColumn_->addWidget(field);
        sectionFields_.insert(category.key, field);
    }
    textColumn_->addStretch(1);
    codeColumn_->addStretch(1);
    arrangeColumns();
}

bool QuickTemplateDialog::sectionsSideBySide() const
{
    return columns_->direction() == QBoxLayout::LeftToRight;
}

void QuickTemplateDialog::arrangeColumns()
{
    columns_->setDirection(width() >= kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void QuickTemplateDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    arrangeColumns();
}

void QuickTemplateDialog::updateButtons()
{
    cancel_->setEnabled(!saving_);
    save_->setEnabled(!saving_ && !name_->text().trimmed().isEmpty());
    save_->setVisible(!saving_);
    saveProgress_->setVisible(saving_);
    name_->setReadOnly(saving_);
    error_->setVisible(errorText_.has_value());
    error_->setText(errorText_.value_or(QString()));
}

QCoro::Task<void> QuickTemplateDialog::save()
{
    const QString name = name_->text().trimmed();
    if (name.isEmpty() || saving_)
        co_return;
    QPointer<QuickTemplateDialog> self(this);
    saving_ = true;
    errorText_.reset();
    updateButtons();

    PatientFormData form = editing_ ? editing_->data : PatientFormData{};
    for (const QString& key : PatientFormData::sectionKeys()) {
        if (PatientFormData::isCodeSection(key)) {
            form.setKnownField(key, codeTexts_.value(key));
        } else if (QPlainTextEdit* field = sectionFields_.value(key)) {
            form.setKnownField(key, field->toPlainText());
        }
    }
    for (auto it = sectionFields_.begin(); it != sectionFields_.end(); ++it) {
        if (PatientFormData::isKnownKey(it.key()))
            continue;
        const QString text = it.value()->toPlainText().trimmed();
        if (text.isEmpty())
            form.customFields.remove(it.key());
        else
            form.customFields.insert(it.key(), text);
    }

    QuickTemplateStore store(options_.client);
    std::expected<void, AppError> result;
    if (editing_) {
        result = co_await store.update(editing_->id, name, form);
    } else {
        result = co_await store.create(name, form);
    }
    if (!self)
        co_return;
    if (!result) {
        saving_ = false;
        errorText_ = AppTranslator::of(parentWidget())
                         .translateWith("schnellvorlagen.saveError",
                                        {{QStringLiteral("error"), errorMessageFor(this, result.error())}});
        updateButtons();
        co_return;
    }
    savedName_ = name;
    accept();
}

}  // namespace nuvra
