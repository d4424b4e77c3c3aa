#pragma once

#include "audiotap_macos/pcm_stream_converter.h"
#include "audiotap_macos/record_config.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <optional>

namespace nuvra {

// The host's microphone: the devices, the permission, and one capture at a time that delivers blocks in
// the device's own format. Blocks, losses and format changes are signalled on the main thread.
class AudioInput : public QObject {
    Q_OBJECT

public:
    enum class DeviceChoice { selected, notFound, failed };

    using QObject::QObject;

    virtual QList<Device> listInputs() const = 0;
    virtual bool hasPermission() const = 0;

    // The device the next start captures from; an id that matches no device leaves the default input.
    virtual DeviceChoice selectDevice(const QString& id, QString* error) = 0;
    // The selected device's format; a rate or channel count of 0 means it reports none that is usable.
    virtual PcmFormat inputFormat() const = 0;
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

}  // namespace nuvra
