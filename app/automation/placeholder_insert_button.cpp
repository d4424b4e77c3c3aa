#include "automation/placeholder_insert_button.h"

#include "automation/patient_form_data_adapter.h"
#include "ui/theme.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace nuvra {

namespace {

// Every section filled, so that the adapter lists every key; the texts never reach the menu.
PatientFormData sampleRecord()
{
    PatientFormData form;
    form.transcript = QStringLiteral("Patient berichtet über verstopfte Nase seit drei Wochen.");
    form.temporaryTranscript = QStringLiteral("Zusätzlich Druck über der Stirn.");
    form.history = QStringLiteral("Rezidivierende Sinusitiden.");
    form.findings = QStringLiteral("Nasenschleimhaut geschwollen.");
    form.procedures = QStringLiteral("Nasenendoskopie.");
    form.recommendation = QStringLiteral("Nasenspülung.");
    form.diagnosis = QStringLiteral("Chronische Sinusitis.");
    form.rezept = QStringLiteral("Mometason Nasenspray.");
    form.icd = QStringLiteral("[{\"code\":\"J32.9\",\"description\":\"Chronische Sinusitis\"}]");
    form.ebmleistung = QStringLiteral("[{\"code\":\"09220\",\"description\":\"Grundpauschale\"}]");
    form.privatleistung = QStringLiteral("[{\"code\":\"1\",\"description\":\"Beratung\"}]");
    form.therapy = QStringLiteral("Konservativ.");
    form.ultrasound = QStringLiteral("Kieferhöhlen frei.");
    form.opIndikation = QStringLiteral("Keine.");
    form.roentgen = QStringLiteral("Nicht erfolgt.");
    form.allergies = QStringLiteral("Keine bekannt.");
    form.vorderabschnitt = QStringLiteral("Reizfrei.");
    form.augenhintergrund = QStringLiteral("Unauffällig.");
    return form;
}

}  // namespace

PlaceholderEditResult insertPlaceholderText(const QString& text, int selectionStart, int selectionEnd,
                                            const QString& key)
{
    const int length = int(text.size());
    const int start = selectionStart < 0 ? length : std::min(selectionStart, length);
    const int end = std::clamp(selectionEnd, start, length);
    const QString placeholder = QLatin1Char('{') + key + QLatin1Char('}');
    return {text.left(start) + placeholder + text.mid(end), start + int(placeholder.size())};
}

PlaceholderInsertButton::PlaceholderInsertButton(QLineEdit* field, const QString& tooltip,
                                                 std::function<void()> onInserted, QWidget* parent)
    : QToolButton(parent), line_(field), onInserted_(std::move(onInserted))
{
    init(tooltip);
}

PlaceholderInsertButton::PlaceholderInsertButton(QPlainTextEdit* field, const QString& tooltip,
                                                 std::function<void()> onInserted, QWidget* parent)
    : QToolButton(parent), plain_(field), onInserted_(std::move(onInserted))
{
    init(tooltip);
}

void PlaceholderInsertButton::init(const QString& tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setIcon(theme::icon(QStringLiteral("add")));
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &PlaceholderInsertButton::showMenu);
}

QStringList PlaceholderInsertButton::menuEntries()
{
    return PatientFormDataAdapter::toPlaceholderValues(sampleRecord(), std::nullopt).keys();
}

void PlaceholderInsertButton::showMenu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& key : menuEntries()) {
        QAction* action = menu->addAction(QLatin1Char('{') + key + QLatin1Char('}'));
        action->setData(key);
    }
    menu_ = menu;
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { insertPlaceholder(action->data().toString()); });
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void PlaceholderInsertButton::insertPlaceholder(const QString& key)
{
    if (line_) {
        const int start = line_->hasSelectedText() ? line_->selectionStart() : line_->cursorPosition();
        const int end = line_->hasSelectedText() ? line_->selectionEnd() : start;
        const PlaceholderEditResult result = insertPlaceholderText(line_->text(), start, end, key);
        line_->setText(result.text);
        line_->setCursorPosition(result.cursor);
    } else if (plain_) {
        // Through the cursor, so that the doctor can undo the insertion in the field.
        QTextCursor cursor = plain_->textCursor();
        cursor.insertText(QLatin1Char('{') + key + QLatin1Char('}'));
        plain_->setTextCursor(cursor);
    } else {
        return;
    }
    if (onInserted_)
        onInserted_();
}

}  // namespace nuvra
