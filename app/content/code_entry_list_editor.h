#pragma once

#include "record/code_section.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QLineEdit;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

// One row: code and description side by side, and a delete button that fades in while the pointer
// is over the row.
class CodeEntryRow : public QWidget {
    Q_OBJECT
public:
    CodeEntryRow(const CodeEntry& entry, std::function<void()> onDelete, QWidget* parent = nullptr);

    QLineEdit* codeField() const { return code_; }
    QLineEdit* descriptionField() const { return description_; }
    QToolButton* deleteButton() const { return delete_; }
    bool hovered() const { return hovered_; }
    qreal deleteOpacity() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    QLineEdit* code_;
    QLineEdit* description_;
    QToolButton* delete_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* fadeAnimation_;
    bool hovered_ = false;
};

// A code section (ICD, EBM, GOÄ) edited as rows. Takes what is typed; no catalogue lookup.
class CodeEntryListEditor : public QWidget {
    Q_OBJECT
public:
    CodeEntryListEditor(const QString& label, const QString& initialText, std::function<void(const QString&)> onChanged,
                        QWidget* parent = nullptr);

    QList<CodeEntryRow*> rows() const { return rows_; }
    // The section text of the rows: trimmed entries with a code, as compact JSON; "" for none.
    QString sectionText() const;
    void addRow(const CodeEntry& entry = {});

private:
    void removeRow(CodeEntryRow* row);
    void emitChanged();

    std::function<void(const QString&)> onChanged_;
    QVBoxLayout* rowsLayout_;
    QList<CodeEntryRow*> rows_;
};

}  // namespace nuvra
