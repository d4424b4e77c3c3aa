#pragma once

#include "recording/translation_notifier.h"
#include "conversation/conversation_view_state.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;

namespace nuvra {

// Every speaker prefix that follows other text starts a paragraph of its own. `position`, when given,
// is a position in `text` and is moved to the same place in the result.
QString applySpeakerParagraphs(const QString& text, qsizetype* position = nullptr);
// Starts of every occurrence, overlapping ones included, ignoring case. Positions are in `text`
// itself: a lower-cased copy can differ in length ("İ" lower-cases to two characters).
QList<qsizetype> findMatchPositions(const QString& text, const QString& query);
// Case-sensitive, non-overlapping "UNKLAR" and "INCOMPREHENSIBLE".
int countAudioQualityMarkers(const QString& transcript);
bool hasAudioQualityWarning(const QString& transcript);
// "Translation unavailable" in the patient's language, English for any other.
QString translationUnavailableText(const std::optional<QString>& language);

bool translationHasContent(const TranslationSession& session);
bool isGermanViewActive(TranscriptView view, const TranslationSession& session);
bool isChatViewActive(TranscriptView view, const std::optional<QString>& patientLanguage);
// The stored width, raised to 520 while the chat shows.
double sidePanelWidth(const ConversationViewState& state, const std::optional<QString>& patientLanguage);

// How a stretch of the searched text is drawn.
enum class TranscriptStyle { base, temporary, match, temporaryMatch, currentMatch };

struct TranscriptSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    TranscriptStyle style = TranscriptStyle::base;
    bool operator==(const TranscriptSpan&) const = default;
};

// The pieces of `text` while a search is active: text between matches in the base style before
// `boundary` and the temporary one after (split at it), matches of `queryLength`, an overlapping
// match drawn from the end of the one before.
QList<TranscriptSpan> transcriptSearchSpans(qsizetype textLength, qsizetype boundary, const QList<qsizetype>& matches,
                                            qsizetype queryLength, int current);

struct TranscriptPanelInputs {
    QString transcript{};
    QString temporaryTranscript{};
    bool isRecording = false;
    bool isConnecting = false;
    bool isProcessing = false;
    bool isPageLoading = false;
};

// The greatest height of the transcript text for the panel's available height: 90 % of it less
// 60 pixels, none below zero, unbounded (QWIDGETSIZE_MAX) while no positive height is known.
int transcriptTextHeightCap(int availableHeight);

// The live transcript: one read-only view with the search's matches as selections.
class TranscriptPanel : public QFrame {
    Q_OBJECT
public:
    // The documentation holder's patient, for the copy event.
    using PatientId = std::function<QString()>;

    explicit TranscriptPanel(PatientId patientId = {}, QWidget* parent = nullptr);

    void setInputs(const TranscriptPanelInputs& inputs);
    void setBodyTextSize(int pixels);

    void joinText();
    void findMatches();
    void nextMatch();
    void previousMatch();
    void clearSearch();
    void copyTranscript();

    const QString& joinedText() const { return joined_; }
    // Where the temporary transcript begins in `joinedText`.
    qsizetype boundary() const { return boundary_; }
    const QList<qsizetype>& matchPositions() const { return matches_; }
    int currentMatch() const { return current_; }
    bool searchActive() const { return !query_.isEmpty() && !matches_.isEmpty(); }

    QLineEdit* searchField() const { return search_; }
    QPlainTextEdit* textView() const { return text_; }
    QLabel* counter() const { return counter_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* copyButton() const { return copy_; }
    QProgressBar* loadingIndicator() const { return loading_; }
    QLabel* listeningLabel() const { return listening_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void showMatches();
    void scrollToCurrent();
    void updateSearchBar();

    PatientId patientId_;
    TranscriptPanelInputs inputs_;
    bool hasInputs_ = false;
    QString joined_;
    qsizetype boundary_ = 0;
    QString query_;
    QList<qsizetype> matches_;
    int current_ = -1;
    int textSize_ = 14;
    bool followEnd_ = true;
    bool rendering_ = false;
    bool shownSearch_ = false;

    QProgressBar* loading_ = nullptr;
    QLabel* listening_ = nullptr;
    QFrame* card_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* counter_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QToolButton* copy_ = nullptr;
};

}  // namespace nuvra
