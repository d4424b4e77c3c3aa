#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace nuvra {

// What the user saved: the chosen target ids in their order and the text placed between their texts.
struct PatientNameTargetSelection {
    QStringList targets;
    QString concatenation;
};

// Picks the recorded targets whose texts make up the patient's name, their order and the joining text.
// Writes nothing itself.
class PatientNameTargetDialog : public QDialog {
    Q_OBJECT
public:
    // `available`: (target id, display name) in the order offered.
    PatientNameTargetDialog(std::vector<std::pair<QString, QString>> available, const QStringList& initialIds,
                            const QString& initialConcatenation, QWidget* parent = nullptr);

    const QStringList& selected() const { return selected_; }
    std::optional<PatientNameTargetSelection> result() const { return result_; }

    void add(const QString& id);
    void remove(const QString& id);
    // The list's report of a drag: `newIndex` counts the dragged row itself when moving down.
    void moveSelected(int oldIndex, int newIndex);

    QLineEdit* concatenationField() const { return concatenation_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QListWidget* selectedList() const { return selectedList_; }
    QPushButton* addButton(const QString& id) const;
    QPushButton* removeButton(const QString& id) const;
    bool showsAvailable(const QString& id) const;

private:
    void refresh();
    void takeOrderFromList();
    QString nameOf(const QString& id) const;

    std::vector<std::pair<QString, QString>> available_;
    QStringList selected_;
    std::optional<PatientNameTargetSelection> result_;
    bool refreshing_ = false;

    QLabel* selectedHeading_ = nullptr;
    QListWidget* selectedList_ = nullptr;
    QWidget* availableColumn_ = nullptr;
    QVBoxLayout* availableLayout_ = nullptr;
    QLineEdit* concatenation_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace nuvra
