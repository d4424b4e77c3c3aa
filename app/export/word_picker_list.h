#pragma once

#include <QColor>
#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace nuvra {

// The search field of the Word pickers: Enter and the keypad's Enter ask for the highlighted row
// and never reach the dialog, so that they cannot accept it with nothing chosen.
class WordPickerSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit WordPickerSearchField(const QString& hint, QWidget* parent = nullptr);

signals:
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

struct WordPickerRow {
    QString title;
    std::optional<QString> badge;
    bool badgeAccent = false;
};

// The scrolling rows of a picker, or a line saying that none match; the first row can be
// highlighted as the one Enter picks. Rows are clicked, not focused.
class WordPickerList : public QWidget {
    Q_OBJECT
public:
    WordPickerList(int maxHeight, QWidget* parent = nullptr);

    void setRows(const QList<WordPickerRow>& rows, bool highlightFirst, const QString& emptyText);
    int rowCount() const { return int(rowWidgets_.size()); }
    QWidget* rowWidget(int index) const { return rowWidgets_.value(index); }
    bool firstHighlighted() const { return highlighted_; }
    QLabel* emptyLabel() const { return empty_; }

signals:
    void picked(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* rowsLayout_;
    QLabel* empty_;
    QList<QWidget*> rowWidgets_;
    bool highlighted_ = false;
};

// The frame of the Word pickers: a hint, the search field and the rows. Typing refilters, a click
// picks its row, and Enter picks the first row while picksFirstOnEnter says so. The subclass sets the
// texts, then filters once.
class WordPickerDialog : public QDialog {
    Q_OBJECT
public:
    QLabel* hintLabel() const { return hint_; }
    WordPickerSearchField* searchField() const { return search_; }
    WordPickerList* list() const { return list_; }

protected:
    WordPickerDialog(int listHeight, QWidget* parent);

    virtual void refilter() = 0;
    // Out of range picks nothing.
    virtual void pick(int index) = 0;
    virtual bool picksFirstOnEnter() const { return true; }

    QLabel* hint_;
    WordPickerSearchField* search_;
    WordPickerList* list_;
};

}  // namespace nuvra
