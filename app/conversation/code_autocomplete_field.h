#pragma once

#include "record/code_section.h"

#include <QLineEdit>
#include <QList>

#include <functional>

class QListWidget;

namespace nuvra {

// The code field of a code section: while the doctor types, catalogue entries open below it in a
// list that never takes the focus, so choosing one is no focus loss for the field or its card.
// Up and Down move the highlight, Enter takes it (then submits), Escape closes the list, and a
// click on a row takes that row.
class CodeAutocompleteField : public QLineEdit {
    Q_OBJECT
public:
    using Suggest = std::function<QList<CodeEntry>(const QString& text)>;
    using DisplayText = std::function<QString(const CodeEntry& entry)>;

    CodeAutocompleteField(const QString& text, Suggest suggest, DisplayText displayText, QWidget* parent = nullptr);
    ~CodeAutocompleteField() override;

    QListWidget* suggestionList() const { return list_; }
    const QList<CodeEntry>& suggestions() const { return suggestions_; }
    int highlighted() const { return highlighted_; }
    bool isSuggesting() const;

    static constexpr int kMaxListHeight = 240;
    // Used when the field has no window to measure against.
    // Room kept between the list and the window's edges.
    static constexpr int kWindowMargin = 8;

signals:
    // An entry was taken from the list; the field already shows it.
    void selected(const CodeEntry& entry);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(const QString& text);
    void highlight(int row);
    void choose(int row);
    void closeList();

    Suggest suggest_;
    DisplayText displayText_;
    QListWidget* list_;
    QList<CodeEntry> suggestions_;
    int highlighted_ = -1;
};

}  // namespace nuvra
