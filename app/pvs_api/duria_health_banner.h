#pragma once

#include "pvs_api/duria_health_monitor.h"

#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;

namespace nuvra {

// Atop the patient list: shown only while Duria is unavailable or unreachable.
class DuriaHealthBanner : public QFrame {
    Q_OBJECT
public:
    // The process-wide monitor unless one is given.
    explicit DuriaHealthBanner(DuriaHealthMonitor* monitor = nullptr, QWidget* parent = nullptr);

    QString titleText() const;
    QString detailText() const;
    QPushButton* recheckButton() const { return recheck_; }

private:
    void rebuild();

    QPointer<DuriaHealthMonitor> monitor_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* recheck_;
};

}  // namespace nuvra
