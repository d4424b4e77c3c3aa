#pragma once

#include "recorder/record_config.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

// Receives the recording's file path, or none for a stream.
using StopCompletion = std::function<void(const std::optional<QString>& path)>;

// What every recording delegate offers. A delegate serves one recording and lives on the main thread.
class AudioRecordingDelegate : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void stop(StopCompletion completion) = 0;
    virtual std::expected<void, RecorderError> cancel() = 0;
    // dBFS of the latest level reading.
    virtual float getAmplitude() const = 0;
    virtual void pause() = 0;
    virtual std::expected<void, RecorderError> resume() = 0;
    virtual void dispose() = 0;
    // The owner lets go: the delegate deletes itself once nothing it owes is pending (a stop that is
    // still finishing its file answers first).
    virtual void release() { deleteLater(); }
};

class AudioRecordingFileDelegate : public AudioRecordingDelegate {
    Q_OBJECT

public:
    using AudioRecordingDelegate::AudioRecordingDelegate;
    virtual std::expected<void, RecorderError> start(const RecordConfig& config, const QString& path) = 0;
};

class AudioRecordingStreamDelegate : public AudioRecordingDelegate {
    Q_OBJECT

public:
    using AudioRecordingDelegate::AudioRecordingDelegate;
    virtual std::expected<void, RecorderError> start(const RecordConfig& config,
                                                     std::shared_ptr<RecordStreamHandler> handler) = 0;
};

}  // namespace nuvra
