#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;

namespace nuvra {

// A check of one field's text: a message when invalid, nothing when valid.
using FieldValidator = std::function<std::optional<QString>(const QString& text)>;

// The message when the text is empty.
FieldValidator requiredFieldValidator(QString message);
// The message when a non-empty text is not an e-mail address (the text is not trimmed first, so
// blanks around an address fail); an empty text passes, that is the required check's business.
FieldValidator emailFieldValidator(QString message);
// The first message of the validators, in order.
FieldValidator combinedFieldValidator(QList<FieldValidator> validators);

bool isValidEmailAddress(const QString& text);

// A labelled, outlined text field with a leading icon, its validator and the message under it.
// A password field has an eye button that shows or hides the text.
class FormField : public QWidget {
    Q_OBJECT
public:
    FormField(QString label, const QIcon& icon, FieldValidator validator = {}, bool password = false,
              QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    QString text() const;
    void setText(const QString& text);
    void setLabel(const QString& label);
    void setHelper(const QString& helper);
    void setValidator(FieldValidator validator) { validator_ = std::move(validator); }

    // Runs the validator, shows its message (or clears it) and says whether the text passed.
    bool validate();
    QString errorText() const;
    // A message from outside the validator (a refused code), shown under the field like its own.
    void showError(const std::optional<QString>& message);

    bool isObscured() const { return obscured_; }
    void setObscured(bool obscured);
    QAction* toggleAction() const { return toggle_; }

signals:
    void textChanged(const QString& text);

private:
    QLabel* label_;
    QLineEdit* edit_;
    QLabel* helper_;
    QLabel* error_;
    FieldValidator validator_;
    QAction* toggle_ = nullptr;
    QAction* leading_ = nullptr;
    bool obscured_ = false;
};

// Validates every field (so that each shows its message) and says whether all passed.
bool validateForm(const QList<FormField*>& fields);

// The language drop-down of the account and settings pages.
class LanguageMenu : public QWidget {
    Q_OBJECT
public:
    explicit LanguageMenu(QWidget* parent = nullptr);
    QComboBox* combo() const { return combo_; }
    // Chooses the item of the code, as a user would.
    void choose(const QString& code);

private:
    void syncFromHolder();
    QComboBox* combo_;
};

// A red, bold, centred message line; hidden while empty.
QLabel* errorTextLabel();
void setErrorText(QLabel* label, const std::optional<QString>& text);

// A filled button that shows a small progress ring in place of its text while busy.
class BusyButton : public QWidget {
    Q_OBJECT
public:
    explicit BusyButton(QString text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    void setEnabledWhenIdle(bool enabled);
    bool isClickable() const;
    void click();
    class QPushButton* button() const { return button_; }

signals:
    void clicked();

private:
    void refresh();
    class QPushButton* button_;
    class QProgressBar* ring_;
    bool busy_ = false;
    bool enabledWhenIdle_ = true;
};

}  // namespace nuvra
