#pragma once

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

// The pieces the Duria and T2med test sends share.

QFrame* framedBox(QWidget* parent);

// Deletes the layout's widgets later, so that a slot of one of them may call this.
void clearLayout(QVBoxLayout* layout);

// A selectable text beside a copy button; the button copies `value` when it has one.
QFrame* copyBox(QWidget* parent, QLabel*& text, std::function<std::optional<QString>()> value, const QColor& colour);

// Every key ticked, or none when as many are ticked as there are keys.
void toggleAllTicked(QSet<QString>& ticked, const QStringList& keys);

// What a test send carries: a titled box with a check box per entry and one button that ticks all
// or none. It holds no state: the section keeps what is ticked and shows it again after each change.
class TestSendTickList : public QFrame {
    Q_OBJECT
public:
    explicit TestSendTickList(const QString& title, QWidget* parent = nullptr);

    // (key, text) in the order shown.
    void setEntries(const QList<std::pair<QString, QString>>& entries, const QSet<QString>& ticked);
    QPushButton* toggleAllButton() const { return toggleAll_; }

signals:
    void toggled(const QString& key, bool ticked);
    void toggleAllClicked();

private:
    QPushButton* toggleAll_;
    QVBoxLayout* checks_;
};

}  // namespace nuvra
