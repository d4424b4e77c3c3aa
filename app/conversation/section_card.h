#pragma once

#include "record/code_section.h"
#include "record/patient_type.h"
#include "record/session_protocol.h"
#include "recording/recording_state_data.h"
#include "recording/voice_mode_notifier.h"
#include "conversation/section_card_text.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace nuvra {

class CodeMatcher;
class IcdCodeMatcher;
class OpenGapsChip;
class PatientFormNotifier;
class RecordingSessionController;
class SectionCodeEditor;
class SectionEntryList;
class SectionReadView;
class VoiceModeHintLine;

// The code sources of the code sections; null members take the process-wide ones.
struct SectionCodeMatchers {
    IcdCodeMatcher* icdRegister = nullptr;
    CodeMatcher* icdCatalog = nullptr;
    CodeMatcher* ebm = nullptr;
    CodeMatcher* goae = nullptr;
};

// What the page tells every card; the card list hands it on.
struct SectionCardInputs {
    std::optional<QString> gender;
    PatientType patientType = PatientType::gkv;
    VoiceModeState voiceMode;
    IcdProvenanceMap provenance;
    // The stored text is not on the page: nothing may be written over it.
    bool readOnly = false;
    bool regenerating = false;
    bool retryEnabled = false;
    bool operator==(const SectionCardInputs&) const = default;
};

// Actions that live elsewhere; a control whose action is not given stays hidden.
struct SectionCardActions {
    std::function<void()> retry{};
    std::function<void()> startRedictation{};
    std::function<void()> stopRedictation{};
    std::function<void()> copy{};
    std::function<void()> clear{};
};

struct SectionCardOptions {
    // The success mark waits this long for the corrected text before it shows anyway...
    std::chrono::milliseconds successFallback{3000};
    // ...and stays this long.
    std::chrono::milliseconds successMark{2000};
    SectionCodeMatchers matchers{};
};

// One documentation section on the conversation page: shows the text (or the code entries), opens
// an editor on a click, follows the record without disturbing an open editor, and hands every
// committed text to its change callback.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QString& text)>;

    SectionCard(QString key, QString title, const QString& text, ChangeCallback onChanged,
                PatientFormNotifier* holder = nullptr, SectionCardOptions options = {}, QWidget* parent = nullptr);
    ~SectionCard() override;

    static CodeMatcher* codeMatcherFor(const QString& key, const SectionCodeMatchers& matchers = {});

    const QString& key() const { return key_; }
    QString title() const;
    void setTitle(const QString& title);
    // The text the card shows (trimmed), the editor's while it is open.
    QString text() const;
    bool isCodeMode() const { return codeEntries_.has_value(); }
    const std::optional<QList<CodeEntry>>& codeEntries() const { return codeEntries_; }
    bool isEditing() const { return editing_; }
    bool hasContent() const;

    // The record's value of this section changed (a frame of the live session, another card, a load).
    void setSectionText(const QString& value);
    void setInputs(const SectionCardInputs& inputs);
    const SectionCardInputs& inputs() const { return inputs_; }
    void setActions(SectionCardActions actions);
    const SectionCardActions& actions() const { return actions_; }
    void setRecordingState(const RecordingStateData& next);

    void enterEditMode();
    // Hands the editor's text on when it differs and closes the editor.
    void commitEdit();
    // The send flow's request: an open edit is handed on, the editor stays open.
    void flushPendingEdit();
    void clearOrUndo();
    void acceptAiVersion();
    void onSwipeProgress(double progress);

    // Re-dictation of this section through the controller, for the patient the getter names.
    void setRedictation(RecordingSessionController* controller, std::function<QString()> patientId);
    QCoro::Task<void> startRedictation();
    QCoro::Task<void> stopRedictation();
    void showFieldRecordingError(const QString& message);
    // The live transcript of the running re-dictation, shown in place of the text.
    void setLiveText(const std::optional<QString>& text);
    const std::optional<QString>& liveText() const { return liveText_; }
    // What the copy action takes: the text without emphasis marks, or the entries' summary.
    QString copyText() const;
    // The copy control: the copy text with the consent or duration line the page adds, its template
    // blocks expanded for the patient's gender, on the clipboard; a "copy_field" event records it.
    QString clipboardText() const;
    void copyToClipboard();
    // The line the page adds to a copied section (the consent text for the history, the duration
    // for the recommendation), asked at the moment of copying; none adds nothing.
    void setCopyExtraLine(std::function<std::optional<QString>()> line) { copyExtraLine_ = std::move(line); }
    // The clear control: asks first; only a yes while the card is shown empties the section.
    QCoro::Task<void> confirmAndClear();
    // Fills a gap of the read view (a tap on a chip, the option chosen or the dialog's value).
    void applyGap(const PlaceholderTap& tap, const std::optional<QString>& value);

    // For tests and the page's accessors.
    QPlainTextEdit* editor() const { return editor_; }
    SectionReadView* readView() const { return readView_; }
    SectionCodeEditor* codeEditor() const { return codeEditor_; }
    SectionEntryList* entryList() const { return entryList_; }
    QPushButton* acceptButton() const { return acceptButton_; }
    QToolButton* retryButton() const { return retryButton_; }
    QToolButton* copyButton() const { return copyButton_; }
    QToolButton* clearButton() const { return clearButton_; }
    OpenGapsChip* gapsChip() const { return gapsChip_; }
    VoiceModeHintLine* voiceHint() const { return voiceHint_; }
    QWidget* header() const { return header_; }
    bool isHovered() const { return hovered_; }
    bool isDictating() const { return dictating_; }
    bool isProcessing() const { return processing_; }
    bool isSuccessMarkShown() const { return successMark_; }
    double swipeProgress() const { return swipeProgress_; }
    QColor borderColour() const;

signals:
    // The success notice of a re-dictation was shown.
    void correctionAnnounced();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void syncFromRecord(const std::optional<QString>& text = std::nullopt);
    void setEditorText(const QString& text);
    // Hands the doctor's text to the change callback.
    void handOnEdit(const QString& text);
    void publishEntries(const QList<CodeEntry>& entries);
    void refresh();
    void refreshHeader();
    void retranslate();
    void announceCorrectionSuccess();
    void onBodyClicked(const QPoint& inReadView, bool onReadView);
    QCoro::Task<void> askForGap(PlaceholderTap tap);
    QCoro::Task<void> loadCodeCatalogue();
    bool hiddenEntry(const CodeEntry& entry) const;
    std::optional<QString> pendingAiVersion() const;

    QString key_;
    QString title_;
    QString sectionValue_;
    QString currentText_;
    std::optional<QList<CodeEntry>> codeEntries_;
    ChangeCallback onChanged_;
    QPointer<PatientFormNotifier> holder_;
    SectionCardOptions options_;
    SectionCardInputs inputs_;
    SectionCardActions actions_;
    std::function<std::optional<QString>()> copyExtraLine_;
    RecordingStateData recording_;

    bool editing_ = false;
    // The record's text that replaced the section while the editor was open, until her edit.
    std::optional<QString> replacedWhileEditing_;
    QMetaObject::Connection focusLink_;
    // Text set by code never reaches the change callback.
    bool settingText_ = false;
    bool hovered_ = false;
    bool dictating_ = false;
    bool processing_ = false;
    double swipeProgress_ = 0;
    bool successPending_ = false;
    quint64 successRun_ = 0;
    std::optional<QString> textAtStart_;
    bool successMark_ = false;

    // Swipe tracking.
    std::optional<QPoint> pressAt_;
    enum class PressedOn { nothing, header, body };
    PressedOn pressedOn_ = PressedOn::nothing;
    QPoint pressInView_;
    bool pressOnView_ = false;
    bool swiping_ = false;
    // This swipe started a re-dictation already; a failed one is not retried until it falls back.
    bool swipeSpent_ = false;
    void beginRedictation();
    void endRedictation();
    void clearRedictationMarks();
    bool hasRedictation() const;
    QPointer<RecordingSessionController> redictation_;
    std::function<QString()> redictationPatient_;
    QMetaObject::Connection liveTextLink_;
    std::optional<QString> liveText_;
    bool swipeEnabled() const;
    void setSwipeOffset(int offset);

    QWidget* header_;
    QLabel* titleLabel_;
    OpenGapsChip* gapsChip_;
    QPushButton* acceptButton_;
    QProgressBar* regenerating_;
    QToolButton* retryButton_;
    QToolButton* copyButton_;
    QToolButton* clearButton_;
    QLabel* checkMark_;
    QProgressBar* processingRing_;
    QWidget* body_;
    SectionReadView* readView_;
    SectionEntryList* entryList_;
    QPlainTextEdit* editor_;
    SectionCodeEditor* codeEditor_;
    VoiceModeHintLine* voiceHint_;
};

}  // namespace nuvra
