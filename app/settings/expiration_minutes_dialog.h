#pragma once

#include <QDialog>

#include <expected>

class QLabel;
class QLineEdit;
class QPushButton;

namespace nuvra {

class Preferences;

// Typed minutes as the dialog takes them: empty or not a number gives 720, below 1 gives 720,
// above 30240 (21 days) gives 30240 — also when the digits are too many to count.
int expirationMinutesFromText(const QString& text);

// Clamps once more and stores "post_send_expiration_minutes"; the error for the caller's message.
std::expected<void, QString> savePostSendExpirationMinutes(Preferences& preferences, int minutes);

// How long a sent patient stays: a digits-only field with its hint; saves by itself.
class ExpirationMinutesDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExpirationMinutesDialog(QWidget* parent = nullptr);

    static QString hintText(int minutes);

    // Applies the rule to the field, stores it and closes; on a failed write it says so and stays.
    void save();

    int currentMinutes() const { return minutes_; }
    QLineEdit* field() const { return field_; }
    QLabel* hint() const { return hint_; }
    QPushButton* saveButton() const { return save_; }

private:
    void load();

    int minutes_ = 720;
    QLineEdit* field_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace nuvra
