#pragma once

#include "settings/output_mode_section.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QRadioButton;

namespace nuvra {

class OutputModeNotifier;

// The profile page's writing-style card: short or prosaic, apart for the history and findings and
// for the recommendation.
class WritingStyleSection : public QWidget {
    Q_OBJECT
public:
    explicit WritingStyleSection(OutputModeNotifier* notifier, QWidget* parent = nullptr);

    // The radio button of one section's choice ("short" or "prosaic").
    QRadioButton* choice(OutputModeSection section, const QString& mode) const;
    // Runs the notifier's change as a tap on the choice does; nothing while a save runs.
    QCoro::Task<void> choose(OutputModeSection section, QString mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    QWidget* buildGroup(OutputModeSection section);

    QPointer<OutputModeNotifier> notifier_;
    QProgressBar* spinner_ = nullptr;
    QWidget* groups_ = nullptr;
    QRadioButton* buttons_[2][2] = {};
};

}  // namespace nuvra
