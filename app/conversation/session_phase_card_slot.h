#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace nuvra {

class RecordingSessionController;
class SessionPhaseNotifier;
class VoiceModeNotifier;

// Near the record button: the coach card while a consultation runs in its normal phase, the wrap-up
// note once the backend says it is ending soon, nothing while a voice command is being spoken.
class SessionPhaseCardSlot : public QWidget {
    Q_OBJECT
public:
    enum class Shown { nothing, coachCard, wrapUpToast };

    SessionPhaseCardSlot(SessionPhaseNotifier* phase, VoiceModeNotifier* voice, RecordingSessionController* recording,
                         QWidget* parent = nullptr);

    Shown shown() const { return shown_; }
    QToolButton* dismissButton() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void update();
    void retranslate();

    QPointer<SessionPhaseNotifier> phase_;
    QPointer<VoiceModeNotifier> voice_;
    QPointer<RecordingSessionController> recording_;
    Shown shown_ = Shown::nothing;
    QWidget* coach_;
    QLabel* coachIntro_;
    QLabel* coachPhrases_;
    QToolButton* coachDismiss_;
    QWidget* wrapUp_;
    QLabel* wrapUpTitle_;
    QLabel* wrapUpSubtitle_;
    QToolButton* wrapUpDismiss_;
};

}  // namespace nuvra
