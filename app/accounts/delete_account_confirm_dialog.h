#pragma once

#include <QDialog>
#include <QLineEdit>

#include <optional>

class QPushButton;

namespace nuvra {

// A text field into which nothing can be pasted or dropped: the phrase has to be typed.
class TypeOnlyLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TypeOnlyLineEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The last question before an account is deleted for good: the user types a sentence that holds
// the account's e-mail address. The answer is true (delete), false (cancel) or none (closed).
class DeleteAccountConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteAccountConfirmDialog(const QString& email, QWidget* parent = nullptr);

    QString phrase() const { return phrase_; }
    std::optional<bool> answer() const { return answer_; }
    QLineEdit* confirmationField() const { return field_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QString phrase_;
    std::optional<bool> answer_;
    TypeOnlyLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* delete_;
};

}  // namespace nuvra
