#pragma once

#include "recorder/pcm_stream_converter.h"
#include "recorder/record_config.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

// The host's microphone: the devices, the permission, and one capture at a time that delivers blocks in
// the device's own format. Blocks, losses and format changes are signalled on the main thread.
class AudioInput : public QObject {
    Q_OBJECT

public:
    enum class DeviceChoice { selected, notFound, failed };
    enum class Permission { notDetermined, restricted, denied, authorized };

    using QObject::QObject;

    virtual QList<Device> listInputs() const = 0;
    virtual Permission permission() const = 0;
    // Asks the user; `done` runs on a later turn of the main thread's event loop.
    virtual void requestPermission(std::function<void(bool granted)> done) = 0;

    // The device the next start captures from; an id that matches no device leaves the default input.
    virtual DeviceChoice selectDevice(const QString& id, QString* error) = 0;
    // The selected device's format; a rate or channel count of 0 means it reports none that is usable.
    virtual PcmFormat inputFormat() const = 0;
    // Why the selected device reports no usable format, where the input knows more than the numbers.
    virtual QString formatProblem() const { return {}; }
    virtual std::expected<void, QString> start() = 0;
    virtual void pause() = 0;
    virtual std::expected<void, QString> resume() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

signals:
    // Bytes in inputFormat() as it was when the capture started; whole frames.
    void blockReady(const QByteArray& bytes);
    // The device went away or changed its format: the capture has stopped and must be set up again.
    void configurationChanged();
};

// Each recording opens an input of its own, as each capture on the platform has its own engine.
using AudioInputFactory = std::function<std::unique_ptr<AudioInput>()>;

}  // namespace nuvra
