#pragma once

#include "record/code_section.h"
#include "record/session_protocol.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

class CodeMatcher;
class IcdCodeMatcher;

// What the rows of a code section show beside the code: the auto-added badge and the register hint.
struct SectionEntryMarks {
    QString key;
    IcdProvenanceMap provenance;
    QPointer<IcdCodeMatcher> icdRegister;
    // Entries kept in the data but not shown (EBM-only ICD codes of a private patient).
    std::function<bool(const CodeEntry&)> hidden;

    // "automatisch ergänzt (EBM …)" for an ICD code the billing rules added, else nothing.
    std::optional<QString> badgeText(const QString& code) const;
    // The code is not in the practice's row-strict register.
    bool notInRegister(const QString& code) const;
};

// The read view of a code section: one row per shown entry with its marks and a delete button.
class SectionEntryList : public QWidget {
    Q_OBJECT
public:
    explicit SectionEntryList(QWidget* parent = nullptr);
    void setEntries(const QList<CodeEntry>& entries, const SectionEntryMarks& marks, bool readOnly);
    // Indexes into the entries of the rows shown, in order.
    const QList<int>& shownIndexes() const { return shown_; }
    QToolButton* deleteButton(int row) const;
    QString rowText(int row) const;
    QWidget* rowWidget(int row) const;

signals:
    void removeRequested(int entryIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the rows show; the same rows are not built again.
    struct RowModel {
        int index = 0;
        CodeEntry entry;
        std::optional<QString> badge;
        bool notInRegister = false;
        bool operator==(const RowModel&) const = default;
    };
    QList<RowModel> shownModel_;
    std::optional<bool> shownReadOnly_;
    QVBoxLayout* rows_;
    QList<QWidget*> rowWidgets_;
    QList<int> shown_;
};

// The row-by-row editor of a code section. Rows map to entries by index into the full list, so
// entries that are not shown stay in it and are published with the rest.
class SectionCodeEditor : public QWidget {
    Q_OBJECT
public:
    explicit SectionCodeEditor(QWidget* parent = nullptr);

    void open(const QList<CodeEntry>& entries, const SectionEntryMarks& marks, CodeMatcher* matcher,
              bool withHeader);
    const QList<CodeEntry>& entries() const { return entries_; }
    int rowCount() const { return int(rows_.size()); }
    QLineEdit* codeField(int row) const;
    QLineEdit* descriptionField(int row) const;
    QToolButton* removeButton(int row) const;
    QPushButton* addButton() const { return add_; }
    QLabel* registerHint(int row) const;
    bool hasHeader() const;
    // Gives the focus to the row's code field after the frame.
    void focusRowLater(int row);

    void addRow();
    void removeRow(int row);

signals:
    // The entries changed (formatted by the card and handed on).
    void published(const QList<CodeEntry>& entries);
    // The editor is done (its last row removed).
    void finished();
    // A code was typed over.
    void codeChanged(const QString& before, const QString& after);

private:
    struct Row {
        int entry = 0;
        QWidget* widget = nullptr;
        QLineEdit* code = nullptr;
        QLineEdit* description = nullptr;
        QLabel* badge = nullptr;
        QLabel* hint = nullptr;
        QToolButton* remove = nullptr;
    };
    Row makeRow(int entryIndex);
    void rebuild();
    void updateMarks(Row& row);
    void onCodeEdited(int row, const QString& text);
    void onCodeDone(int row, bool submitted);
    void onDescriptionSubmitted(int row);
    void moveOn(int row);
    int rowOf(QObject* field) const;
    void publish();

    QList<CodeEntry> entries_;
    QList<Row> rows_;
    SectionEntryMarks marks_;
    CodeMatcher* matcher_ = nullptr;
    QWidget* header_;
    QVBoxLayout* rowsLayout_;
    QPushButton* add_;
};

}  // namespace nuvra
