#include "recorder/wav_file_audio_input.h"

#include "platform/log.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace nuvra {
namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;

QByteArray widen24(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() / 3 * 4);
    for (qsizetype i = 0; i + 2 < data.size(); i += 3) {
        out.append('\0');
        out.append(data.constData() + i, 3);
    }
    return out;
}

}  // namespace

std::expected<WavAudio, QString> readWav(const QByteArray& file)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") {
        return std::unexpected(QStringLiteral("not a RIFF/WAVE file"));
    }
    std::optional<quint16> formatTag;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 bits = 0;
    std::optional<QByteArray> data;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = std::min<qsizetype>(size, file.size() - body);
        if (id == "fmt ") {
            if (available < 16) {
                return std::unexpected(QStringLiteral("format chunk too short"));
            }
            const char* p = file.constData() + body;
            formatTag = qFromLittleEndian<quint16>(p);
            channels = qFromLittleEndian<quint16>(p + 2);
            rate = qFromLittleEndian<quint32>(p + 4);
            bits = qFromLittleEndian<quint16>(p + 14);
            if (*formatTag == kFormatExtensible) {
                if (available < 26) {
                    return std::unexpected(QStringLiteral("extensible format chunk too short"));
                }
                formatTag = qFromLittleEndian<quint16>(p + 24);
            }
        } else if (id == "data") {
            // A stream cut short keeps what arrived.
            data = file.mid(body, available);
        }
        // Chunks are padded to an even size.
        at = body + static_cast<qsizetype>(size) + (size & 1);
    }
    if (!formatTag) {
        return std::unexpected(QStringLiteral("no format chunk"));
    }
    if (!data) {
        return std::unexpected(QStringLiteral("no data chunk"));
    }
    if (channels == 0 || rate == 0 || rate > 768000) {
        return std::unexpected(QStringLiteral("unusable format (%1 Hz, %2 ch)").arg(rate).arg(channels));
    }
    WavAudio audio;
    audio.format.sampleRate = static_cast<int>(rate);
    audio.format.channels = channels;
    if (*formatTag == kFormatPcm && bits == 8) {
        audio.format.sampleFormat = PcmSampleFormat::UInt8;
    } else if (*formatTag == kFormatPcm && bits == 16) {
        audio.format.sampleFormat = PcmSampleFormat::Int16;
    } else if (*formatTag == kFormatPcm && bits == 24) {
        audio.format.sampleFormat = PcmSampleFormat::Int32;
        *data = widen24(data->left(data->size() / (3 * channels) * 3 * channels));
    } else if (*formatTag == kFormatPcm && bits == 32) {
        audio.format.sampleFormat = PcmSampleFormat::Int32;
    } else if (*formatTag == kFormatFloat && bits == 32) {
        audio.format.sampleFormat = PcmSampleFormat::Float;
    } else {
        return std::unexpected(QStringLiteral("unsupported sample format %1 with %2 bits").arg(*formatTag).arg(bits));
    }
    data->truncate(data->size() / audio.format.bytesPerFrame() * audio.format.bytesPerFrame());
    audio.data = std::move(*data);
    return audio;
}

WavFileAudioInput::WavFileAudioInput(const QString& path, Options options, QObject* parent)
    : AudioInput(parent), options_(options), label_(QFileInfo(path).fileName())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    } else if (auto audio = readWav(file.readAll())) {
        audio_ = std::move(*audio);
    } else {
        loadError_ = audio.error();
    }
    if (!loadError_.isEmpty()) {
        nuvra::log(QStringLiteral("audiotap_macos: audio input file unusable: %1").arg(loadError_));
    }
    connect(&timer_, &QTimer::timeout, this, &WavFileAudioInput::tick);
}

WavFileAudioInput::WavFileAudioInput(WavAudio audio, QString label, Options options, QObject* parent)
    : AudioInput(parent), options_(options), audio_(std::move(audio)), label_(std::move(label))
{
    connect(&timer_, &QTimer::timeout, this, &WavFileAudioInput::tick);
}

QList<Device> WavFileAudioInput::listInputs() const
{
    if (vanished_) {
        return {};
    }
    return {Device{QString::fromLatin1(kDeviceId), label_}};
}

AudioInput::DeviceChoice WavFileAudioInput::selectDevice(const QString& id, QString*)
{
    return id == QLatin1String(kDeviceId) && !vanished_ ? DeviceChoice::selected : DeviceChoice::notFound;
}

void WavFileAudioInput::requestPermission(std::function<void(bool granted)> done)
{
    ++permissionRequests_;
    if (permission_ == Permission::notDetermined) {
        permission_ = permissionAnswer_ ? Permission::authorized : Permission::denied;
    }
    const bool granted = permission_ == Permission::authorized;
    QTimer::singleShot(0, this, [done = std::move(done), granted] { done(granted); });
}

QString WavFileAudioInput::formatProblem() const
{
    return loadError_.isEmpty() ? QString() : QStringLiteral("The audio file cannot be used: %1.").arg(loadError_);
}

PcmFormat WavFileAudioInput::inputFormat() const
{
    if (noUsableFormat_ || vanished_ || !loadError_.isEmpty()) {
        return PcmFormat{0, 0, audio_.format.sampleFormat};
    }
    return audio_.format;
}

std::expected<void, QString> WavFileAudioInput::start()
{
    if (failingStarts_ > 0) {
        --failingStarts_;
        return std::unexpected(QStringLiteral("The audio device could not be started."));
    }
    const PcmFormat format = inputFormat();
    if (format.sampleRate <= 0 || format.channels <= 0) {
        return std::unexpected(loadError_.isEmpty() ? QStringLiteral("The audio device is not available.") : loadError_);
    }
    running_ = true;
    paused_ = false;
    if (options_.intervalMs > 0) {
        timer_.start(options_.intervalMs);
    }
    return {};
}

void WavFileAudioInput::pause()
{
    paused_ = true;
    timer_.stop();
}

std::expected<void, QString> WavFileAudioInput::resume()
{
    if (!running_) {
        return {};
    }
    if (failingStarts_ > 0) {
        --failingStarts_;
        return std::unexpected(QStringLiteral("The audio device could not be started."));
    }
    paused_ = false;
    if (options_.intervalMs > 0) {
        timer_.start(options_.intervalMs);
    }
    return {};
}

void WavFileAudioInput::stop()
{
    running_ = false;
    paused_ = false;
    timer_.stop();
}

void WavFileAudioInput::vanish()
{
    vanished_ = true;
    const bool wasRunning = running_;
    stop();
    if (wasRunning) {
        emit configurationChanged();
    }
}

void WavFileAudioInput::reappear()
{
    vanished_ = false;
    emit configurationChanged();
}

void WavFileAudioInput::changeConfiguration(std::optional<WavAudio> audio)
{
    stop();
    if (audio) {
        audio_ = std::move(*audio);
        position_ = 0;
        loadError_.clear();
    }
    emit configurationChanged();
}

void WavFileAudioInput::tick()
{
    step(static_cast<qint64>(audio_.format.sampleRate) * options_.intervalMs / 1000);
}

void WavFileAudioInput::step(qint64 frames)
{
    if (!isRunning() || frames <= 0) {
        return;
    }
    const int frameBytes = audio_.format.bytesPerFrame();
    const qint64 total = audio_.data.size() / frameBytes;
    QByteArray block;
    if (position_ < total) {
        const qint64 take = std::min(frames, total - position_);
        block = audio_.data.mid(position_ * frameBytes, take * frameBytes);
    }
    // Past the end the file's microphone is quiet: zero in every format but unsigned 8 bit.
    const char silence = audio_.format.sampleFormat == PcmSampleFormat::UInt8 ? '\x80' : '\0';
    block.append(QByteArray((frames * frameBytes) - block.size(), silence));
    position_ += frames;
    emit blockReady(block);
}

}  // namespace nuvra
