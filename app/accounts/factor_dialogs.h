#pragma once

#include "accounts/mfa_route_arguments.h"
#include "ui/route_table.h"

#include <QDialog>
#include <QList>

#include <optional>

class QPushButton;

namespace nuvra {

// "Which device?" after a sign-in with several authenticators: one row per factor; a row closes
// the dialog with that factor, "common.cancel" without one.
class FactorChoiceDialog : public QDialog {
    Q_OBJECT
public:
    FactorChoiceDialog(QList<MfaFactorChoice> factors, QWidget* parent = nullptr);
    std::optional<MfaFactorChoice> chosen() const { return chosen_; }
    QList<QPushButton*> rows() const { return rows_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QList<MfaFactorChoice> factors_;
    QList<QPushButton*> rows_;
    QPushButton* cancel_;
    std::optional<MfaFactorChoice> chosen_;
};

// The device switch of the factor check: every factor, the current one marked; no buttons.
class DeviceSwitchDialog : public QDialog {
    Q_OBJECT
public:
    DeviceSwitchDialog(QList<MfaFactorChoice> factors, QString currentId, QWidget* parent = nullptr);
    std::optional<MfaFactorChoice> chosen() const { return chosen_; }
    QList<QPushButton*> rows() const { return rows_; }

private:
    QList<QPushButton*> rows_;
    std::optional<MfaFactorChoice> chosen_;
};

}  // namespace nuvra
