#pragma once

#include "record/record_stamp.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class RecordingSessionController;
class WebSocketConnector;
struct WebSocketFailure;

struct FieldRedictationOptions {
    // After the init message, before the microphone starts.
    std::chrono::milliseconds initSettle{500};
    // From the stop (or the server's "processing") until the answer.
    std::chrono::milliseconds processingTimeout{30000};
    // A consultation recording that runs is stopped first; its end is awaited at most this long.
    std::chrono::milliseconds consultationEndWait{5000};
    std::chrono::milliseconds connectTimeout{10000};
    // Microseconds since the Unix epoch, for the request id; the system clock when empty.
    std::function<qint64()> nowMicros{};
    // The process-wide connector when null.
    WebSocketConnector* connector = nullptr;
};

// The latest live transcript of the running re-dictation; empty at the start and at the end of
// every run.
class LiveRedictationText : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<QString>& value() const { return value_; }
    void set(const std::optional<QString>& value);

signals:
    void changed();

private:
    std::optional<QString> value_;
};

// Re-dictation of one section: its own socket to "/correct-field/", the microphone in the
// controller's slot, and the controller's state record. Part of the controller, which owns it.
class FieldRedictation : public QObject {
    Q_OBJECT
public:
    // Texts a failed start gives.
    static constexpr auto kAuthFailed = "FIELD_RECORDING_AUTH_FAILED";
    static constexpr auto kNoConnection = "FIELD_RECORDING_NO_CONNECTION";
    static constexpr auto kConnectionFailed = "FIELD_RECORDING_CONNECTION_FAILED";
    static constexpr auto kStartFailed = "FIELD_RECORDING_START_FAILED";
    static constexpr auto kTimeout = "FIELD_RECORDING_TIMEOUT";
    static constexpr auto kNoToken = "No authentication token available";

    FieldRedictation(RecordingSessionController* controller, FieldRedictationOptions options);
    ~FieldRedictation() override;

    // True when a run started, false when it was refused (one runs already, or the controller is
    // busy); the error text when the start failed. The page error callback gets nothing for a
    // failed start: the caller shows it.
    QCoro::Task<std::expected<bool, QString>> start(QString field, QString currentText, QString patientId);
    // Ends the speaking part of the run of `field` (of any run when none is named). A stop while
    // the socket still opens is carried out once the recording begins.
    QCoro::Task<void> stop(std::optional<QString> field = std::nullopt);
    // Ends the run in every case.
    void complete();
    // Ends the run in every case; returns once the host's recorder has stopped and been released.
    QCoro::Task<void> completeAndRelease();
    // Forgets the run's timer, live text and pending stop (a forced reset).
    void forget();

    LiveRedictationText* liveText() { return &liveText_; }
    bool isProcessingTimerActive() const { return processingTimer_.isActive(); }
    // The request id of the running run.
    const std::optional<QString>& activeRequestId() const;

    // How a failed connect is told to the card.
    static QString connectFailureCode(const WebSocketFailure& failure);
    static QUrl correctionUrl(const QString& webSocketBase, const QString& patientId);

private:
    struct Bound {
        QString requestId;
        QString field;
        QString patient;
        // The record the corrected text belongs to.
        RecordStamp record;
    };

    QCoro::Task<std::expected<void, QString>> connect(Bound bound);
    QCoro::Task<std::expected<void, QString>> startMicrophone();
    QCoro::Task<bool> awaitConsultationEnd();
    void sendChunk(const QByteArray& bytes);
    void handleMessage(const Bound& bound, const QString& text);
    void onSocketError(const Bound& bound, const QString& error);
    void onSocketDone(const Bound& bound, int code, const QString& reason);
    void onProcessingTimeout();
    void armProcessingTimer();
    QCoro::Task<void> releaseMicrophone();
    // Ends the run; the returned task stops and releases the microphone it held.
    QCoro::Task<void> finish();
    void failStart(const QString& error);
    bool isActive(const Bound& bound) const;
    void giveError(const QString& message);
    qint64 nowMicros() const;

    RecordingSessionController* controller_;
    FieldRedictationOptions options_;
    LiveRedictationText liveText_;
    QTimer processingTimer_;
    // Counts the runs; a start that finds another number after an await has been overtaken.
    quint64 run_ = 0;
    // The run's socket ended while it was starting: its close code.
    std::optional<int> closedWhileStarting_;
    bool stopRequested_ = false;
    // The start has not finished: the server may call it recording before the microphone runs.
    bool starting_ = false;
    std::optional<QString> startingField_;
    // The server answered the run (a success written, an error, or a time-out).
    bool answered_ = false;
};

}  // namespace nuvra
