#pragma once

#include "accounts/password_rule_violation.h"
#include "accounts/password_strength.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace nuvra {

inline constexpr int kMinPasswordLength = 12;

// The first rule the password breaks (length, the product's name, the address's local part of at
// least three characters), or nothing. Lengths are UTF-16 code units.
std::optional<PasswordRuleViolation> checkPasswordRules(const QString& password, const QString& email);
PasswordStrength evaluatePasswordStrength(const QString& password);

// The bar and label under a password being typed; nothing while it is empty.
class PasswordStrengthMeter : public QWidget {
    Q_OBJECT
public:
    explicit PasswordStrengthMeter(QWidget* parent = nullptr);

    void setPassword(const QString& password);
    PasswordStrength strength() const { return strength_; }
    QString label() const;
    QColor colour() const;
    double fill() const;

    static QColor colourOf(PasswordStrength strength);
    static double fillOf(PasswordStrength strength);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString password_;
    PasswordStrength strength_ = PasswordStrength::none;
};

}  // namespace nuvra
