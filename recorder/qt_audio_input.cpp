/*
 * Captures a microphone through Qt Multimedia on a thread of its own and passes the audio to the
 * owner's thread as blocks of whole frames. The owner builds a Capture, moves it to that thread
 * and drives it with blocking queued calls, so opening, pausing and closing are finished when the
 * call returns. In the other direction the Capture posts blocks and failures without waiting,
 * tagged with the generation it was given; anything whose generation is no longer current is
 * dropped. A failure or a relevant device change ends the capture first and is then signalled, and
 * starting again is left to the listener.
 */
#include "recorder/qt_audio_input.h"

#include "platform/log.h"

#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <functional>

namespace nuvra {
namespace {

// The source pushes what it read into this device, on the audio thread.
class PushTarget : public QIODevice {
public:
    explicit PushTarget(std::function<void(const char*, qint64)> take) : take_(std::move(take))
    {
        // Opened here because the source can only push into a device that is already writable.
        // Unbuffered passes each write straight to writeData().
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        // The whole size is reported as taken, even if it ends inside a frame, so the source has
        // no remainder to offer again. Capture::take() keeps the split frame.
        take_(data, size);
        return size;
    }

private:
    std::function<void(const char*, qint64)> take_;
};

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return QStringLiteral("no error");
    case QAudio::OpenError:
        return QStringLiteral("the audio device could not be opened");
    case QAudio::IOError:
        return QStringLiteral("reading from the audio device failed");
    case QAudio::UnderrunError:
        return QStringLiteral("the audio device delivered no data");
    case QAudio::FatalError:
        return QStringLiteral("the audio device failed");
    }
    return QStringLiteral("unknown audio error");
}

}  // namespace

// One running capture. Lives on the audio thread; everything it reports is posted to its owner.
class QtAudioInput::Capture : public QObject {
public:
    // Runs on the owner's thread, so it only stores values; the audio objects are made in open().
    // frameBytes_ is a divisor in take() and must be positive, which start() ensures by refusing
    // formats without a known sample type, rate and channel count.
    Capture(QtAudioInput* owner, QAudioDevice device, QAudioFormat format, int bufferBytes, quint64 generation)
        : owner_(owner), device_(std::move(device)), format_(format), bufferBytes_(bufferBytes),
          generation_(generation), frameBytes_(format.bytesPerFrame())
    {
    }

    QString open()
    {
        // Created on the audio thread and not in the constructor, so that the source belongs to
        // the thread whose event loop serves it.
        source_ = new QAudioSource(device_, format_, this);
        // The size has to be set before start(); a source that is already running does not take a
        // new one.
        source_->setBufferSize(bufferBytes_);
        target_ = new PushTarget([this](const char* data, qint64 size) { take(data, size); });
        target_->setParent(this);
        // Reports a capture that breaks down while running. A stop without an error, or one caused
        // by close(), is not a failure and stays silent.
        QObject::connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && source_->error() != QAudio::NoError && !closing_) {
                post([generation = generation_, reason = describe(source_->error())](QtAudioInput* owner) {
                    owner->onFailed(generation, reason);
                });
            }
        });
        source_->start(target_);
        // QAudioSource::start() returns nothing for a push target, so a failed start shows only in
        // the error and the state.
        if (source_->error() != QAudio::NoError || source_->state() == QAudio::StoppedState) {
            // The text is taken before close(), which deletes the source it is read from.
            const QString reason = describe(source_->error());
            close();
            return reason;
        }
        return {};
    }

    void suspend()
    {
        if (source_ != nullptr) {
            source_->suspend();
        }
    }

    QString resume()
    {
        if (source_ == nullptr) {
            return {};
        }
        source_->resume();
        return source_->error() == QAudio::NoError ? QString() : describe(source_->error());
    }

    void close()
    {
        // Set before stop(), because stopping changes the state and the handler from open() would
        // otherwise see it as a possible failure.
        closing_ = true;
        if (source_ != nullptr) {
            source_->stop();
            delete source_;
            source_ = nullptr;
        }
    }

private:
    void post(std::function<void(QtAudioInput*)> work)
    {
        // The owner joins this thread before it goes, so it outlives every posted call.
        QtAudioInput* owner = owner_;
        // The owner is the context object, so the work runs in the owner's event loop. Queuing
        // keeps the audio thread from waiting for a busy owner.
        QMetaObject::invokeMethod(owner, [owner, work = std::move(work)] { work(owner); }, Qt::QueuedConnection);
    }

    void take(const char* data, qint64 size)
    {
        // A read can end inside a frame; the rest of that frame comes with the next read.
        partial_.append(data, size);
        // Integer division rounds down to whole frames. With 4-byte frames and 10 bytes collected,
        // 10 / 4 * 4 gives 8: two frames go out and 2 bytes wait in partial_.
        const qsizetype whole = partial_.size() / frameBytes_ * frameBytes_;
        if (whole == 0) {
            return;
        }
        QByteArray block = partial_.left(whole);
        partial_.remove(0, whole);
        post([generation = generation_, block = std::move(block)](QtAudioInput* owner) {
            owner->onBlock(generation, block);
        });
    }

    QtAudioInput* owner_;
    QAudioDevice device_;
    QAudioFormat format_;
    int bufferBytes_;
    quint64 generation_;
    int frameBytes_;
    QAudioSource* source_ = nullptr;
    PushTarget* target_ = nullptr;
    QByteArray partial_;
    bool closing_ = false;
};

QtAudioInput::QtAudioInput(Options options, QObject* parent)
    : AudioInput(parent), options_(options), mediaDevices_(new QMediaDevices(this))
{
    thread_.setObjectName(QStringLiteral("audiotap capture"));
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &QtAudioInput::onDevicesChanged);
    deviceCheck_.setInterval(options_.deviceCheck);
    // The timer and the signal share one slot and may both notice the same change. The second call
    // finds no capture and returns.
    connect(&deviceCheck_, &QTimer::timeout, this, &QtAudioInput::onDevicesChanged);
}

QtAudioInput::~QtAudioInput()
{
    // Must come before quit(): closing makes a blocking call into the audio thread, which needs
    // that thread's event loop to answer. Waiting afterwards ensures the thread has ended before
    // its QThread member is destroyed.
    closeCapture();
    thread_.quit();
    thread_.wait();
}

std::optional<PcmFormat> QtAudioInput::toPcmFormat(const QAudioFormat& format)
{
    // Int16 is only a starting value; each supported case sets its own type, and a format outside
    // those cases gives none.
    PcmFormat pcm{format.sampleRate(), format.channelCount(), PcmSampleFormat::Int16};
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        pcm.sampleFormat = PcmSampleFormat::UInt8;
        break;
    case QAudioFormat::Int16:
        pcm.sampleFormat = PcmSampleFormat::Int16;
        break;
    case QAudioFormat::Int32:
        pcm.sampleFormat = PcmSampleFormat::Int32;
        break;
    case QAudioFormat::Float:
        pcm.sampleFormat = PcmSampleFormat::Float;
        break;
    default:
        return std::nullopt;
    }
    return pcm;
}

QList<Device> QtAudioInput::listInputs() const
{
    QList<Device> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        // The id bytes become text as UTF-8, and selectDevice() turns the text back the same way
        // to compare it.
        devices.append(Device{QString::fromUtf8(device.id()), device.description()});
    }
    return devices;
}

void QtAudioInput::requestPermission(std::function<void(bool granted)> done)
{
    // Queued, so the callback runs after this function has returned and not inside the caller's
    // own code. It is dropped if this object is destroyed first.
    QMetaObject::invokeMethod(this, [done = std::move(done)] { done(true); }, Qt::QueuedConnection);
}

QAudioDevice QtAudioInput::device() const
{
    // The selection is looked up afresh at each call. If the chosen device is absent, the default
    // input takes its place while selectedId_ stays set.
    if (selectedId_) {
        for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
            if (device.id() == *selectedId_) {
                return device;
            }
        }
    }
    return QMediaDevices::defaultAudioInput();
}

AudioInput::DeviceChoice QtAudioInput::selectDevice(const QString& id, QString*)
{
    const QByteArray wanted = id.toUtf8();
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == wanted) {
            selectedId_ = wanted;
            return DeviceChoice::selected;
        }
    }
    // An unknown id also clears an earlier selection, so device() goes back to the default input.
    // A running capture keeps its device until the next start().
    selectedId_.reset();
    return DeviceChoice::notFound;
}

PcmFormat QtAudioInput::inputFormat() const
{
    const QAudioDevice current = device();
    if (current.isNull()) {
        // Zero rate and channels mean that there is no usable format; callers test for values that
        // are not positive.
        return PcmFormat{0, 0, PcmSampleFormat::Int16};
    }
    return toPcmFormat(current.preferredFormat()).value_or(PcmFormat{0, 0, PcmSampleFormat::Int16});
}

QString QtAudioInput::formatProblem() const
{
    const QAudioDevice current = device();
    if (current.isNull()) {
        return QStringLiteral("No microphone is connected.");
    }
    // Only the sample type is judged here. A rate or channel count of zero passes, which is why
    // start() has a message of its own for that case.
    if (!toPcmFormat(current.preferredFormat())) {
        return QStringLiteral("The microphone's sample format is not supported.");
    }
    return {};
}

std::expected<void, QString> QtAudioInput::start()
{
    closeCapture();
    const QAudioDevice current = device();
    const QAudioFormat format = current.preferredFormat();
    const auto pcm = current.isNull() ? std::nullopt : toPcmFormat(format);
    if (!pcm || pcm->sampleRate <= 0 || pcm->channels <= 0) {
        return std::unexpected(formatProblem().isEmpty() ? QStringLiteral("The microphone reports no usable format.")
                                                          : formatProblem());
    }
    // The thread starts with the first capture and runs on between captures until the destructor.
    if (!thread_.isRunning()) {
        thread_.start();
    }
    // bytesForDuration() expects microseconds. At 48000 Hz, stereo, 16 bits, 500 ms is 24000
    // frames of 4 bytes, or 96000 bytes. A very short setting still gets room for one frame.
    const int bufferBytes = std::max(format.bytesForDuration(std::chrono::microseconds(options_.buffer).count()),
                                     format.bytesPerFrame());
    // Made without a parent, since an object with a parent cannot be moved to another thread.
    auto* capture = new Capture(this, current, format, bufferBytes, ++generation_);
    capture->moveToThread(&thread_);
    QString error;
    // Blocking keeps the local error alive while open() writes to it. Blocks posted meanwhile wait
    // in the owner's queue and arrive after capture_ has been set below.
    QMetaObject::invokeMethod(capture, [capture, &error] { error = capture->open(); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        // Deleted on the audio thread, where the Capture and its children live.
        QMetaObject::invokeMethod(capture, [capture] { delete capture; }, Qt::BlockingQueuedConnection);
        return std::unexpected(error);
    }
    capture_ = capture;
    capturing_ = current;
    capturingFormat_ = format;
    // Also true when a device is selected but absent and device() fell back to the default. With
    // "a" selected, but missing, and "b" captured, the capture follows changes of the default.
    capturingDefault_ = !selectedId_ || current.id() != *selectedId_;
    paused_ = false;
    deviceCheck_.start();
    return {};
}

void QtAudioInput::pause()
{
    if (capture_ != nullptr && !paused_) {
        Capture* capture = capture_;
        QMetaObject::invokeMethod(capture, [capture] { capture->suspend(); }, Qt::BlockingQueuedConnection);
        paused_ = true;
    }
}

std::expected<void, QString> QtAudioInput::resume()
{
    if (capture_ == nullptr || !paused_) {
        return {};
    }
    Capture* capture = capture_;
    QString error;
    QMetaObject::invokeMethod(capture, [capture, &error] { error = capture->resume(); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        // paused_ stays true after a failure, so a further resume() tries again.
        return std::unexpected(error);
    }
    paused_ = false;
    return {};
}

void QtAudioInput::stop()
{
    closeCapture();
}

void QtAudioInput::closeCapture()
{
    if (capture_ == nullptr) {
        return;
    }
    Capture* capture = capture_;
    // Cleared at once, so a second close does nothing. The blocking call below then ensures that
    // no further block is posted once this function returns.
    capture_ = nullptr;
    paused_ = false;
    deviceCheck_.stop();
    // Blocks already posted by this capture are dropped by their generation.
    ++generation_;
    QMetaObject::invokeMethod(
        capture,
        [capture] {
            capture->close();
            delete capture;
        },
        Qt::BlockingQueuedConnection);
}

void QtAudioInput::onBlock(quint64 generation, const QByteArray& bytes)
{
    // Closing generation 1 raises the number to 2 and the next start to 3, so a late block tagged
    // 1 does not match the new capture.
    if (capture_ != nullptr && generation == generation_) {
        emit blockReady(bytes);
    }
}

void QtAudioInput::onFailed(quint64 generation, const QString& reason)
{
    if (capture_ != nullptr && generation == generation_) {
        lose(reason);
    }
}

void QtAudioInput::onDevicesChanged()
{
    if (capture_ == nullptr) {
        return;
    }
    if (capturingDefault_) {
        const QAudioDevice now = QMediaDevices::defaultAudioInput();
        if (now.id() != capturing_.id()) {
            lose(QStringLiteral("the default microphone changed"));
        } else if (now.preferredFormat() != capturingFormat_) {
            lose(QStringLiteral("the microphone's format changed"));
        }
        return;
    }
    // A device chosen by id is not affected by a change of the default; only its own format or its
    // absence from the list ends the capture.
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == capturing_.id()) {
            if (device.preferredFormat() != capturingFormat_) {
                lose(QStringLiteral("the microphone's format changed"));
            }
            return;
        }
    }
    lose(QStringLiteral("the microphone was disconnected"));
}

void QtAudioInput::lose(const QString& reason)
{
    nuvra::log(QStringLiteral("audiotap_macos: capture ended: %1").arg(reason));
    // Closed before the signal, so a listener sees isRunning() as false and may call start() from
    // its slot.
    closeCapture();
    emit configurationChanged();
}

}  // namespace nuvra
