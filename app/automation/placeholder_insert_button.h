#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include <functional>

class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace nuvra {

// A text with a selection; a negative start means no cursor.
struct PlaceholderEditResult {
    QString text;
    int cursor = 0;
    bool operator==(const PlaceholderEditResult&) const = default;
};

// "{key}" in place of the selection (or at the cursor, or appended without one), with the cursor
// right behind the closing brace.
PlaceholderEditResult insertPlaceholderText(const QString& text, int selectionStart, int selectionEnd,
                                            const QString& key);

// A small menu button beside a text field of the sequence builder that inserts a documentation
// placeholder into the field.
class PlaceholderInsertButton : public QToolButton {
    Q_OBJECT
public:
    PlaceholderInsertButton(QLineEdit* field, const QString& tooltip, std::function<void()> onInserted,
                            QWidget* parent = nullptr);
    PlaceholderInsertButton(QPlainTextEdit* field, const QString& tooltip, std::function<void()> onInserted,
                            QWidget* parent = nullptr);

    // The placeholder keys, in the automation adapter's order; the same whatever is documented.
    static QStringList menuEntries();
    void insertPlaceholder(const QString& key);

    // The open menu, for tests; null while closed.
    QMenu* openMenu() const { return menu_; }

private:
    void init(const QString& tooltip);
    void showMenu();

    QPointer<QLineEdit> line_;
    QPointer<QPlainTextEdit> plain_;
    std::function<void()> onInserted_;
    QPointer<QMenu> menu_;
};

}  // namespace nuvra
