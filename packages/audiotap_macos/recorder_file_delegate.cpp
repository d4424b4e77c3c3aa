#include "audiotap_macos/recorder_file_delegate.h"

#include "platform/log.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace nuvra {
namespace {

constexpr int kMaxRate = 768000;
constexpr int kMaxChannels = 64;

// Diagnostic notes of the recorder go to standard output.
void note(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool isPcm(const QString& encoder)
{
    return encoder == QLatin1String("pcm16bits") || encoder == QLatin1String("wav");
}

std::optional<QMediaFormat> mediaFormatFor(const QString& encoder)
{
    if (encoder == QLatin1String("aacLc") || encoder == QLatin1String("aacEld")) {
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        return format;
    }
    if (encoder == QLatin1String("flac")) {
        QMediaFormat format(QMediaFormat::FLAC);
        format.setAudioCodec(QMediaFormat::AudioCodec::FLAC);
        return format;
    }
    return std::nullopt;
}

}  // namespace

QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes)
{
    QByteArray header(44, '\0');
    char* p = header.data();
    const quint16 blockAlign = static_cast<quint16>(channels * 2);
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(static_cast<quint16>(channels), p + 22);
    qToLittleEndian<quint32>(static_cast<quint32>(sampleRate), p + 24);
    qToLittleEndian<quint32>(static_cast<quint32>(sampleRate) * blockAlign, p + 28);
    qToLittleEndian<quint16>(blockAlign, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, p + 40);
    return header;
}

RecorderFileDelegate::RecorderFileDelegate(AudioInputFactory makeInput, QObject* parent)
    : AudioRecordingFileDelegate(parent), makeInput_(std::move(makeInput))
{
    finishLimit_.setSingleShot(true);
    connect(&finishLimit_, &QTimer::timeout, this, [this] {
        note(QStringLiteral("audiotap_macos: the recording did not finish in time: ") + path_.value_or(QString()));
        finish();
    });
}

RecorderFileDelegate::~RecorderFileDelegate()
{
    releaseWhenDone_ = false;
    if (capturing_) {
        closeWav();
    }
    if (mediaRecorder_ != nullptr && mediaRecorder_->recorderState() != QMediaRecorder::StoppedState) {
        mediaRecorder_->stop();
    }
    // Whoever still waits for this recording gets its answer.
    finish();
}

bool RecorderFileDelegate::canEncode(const QString& encoder)
{
    const auto format = mediaFormatFor(encoder);
    return format && format->isSupported(QMediaFormat::Encode);
}

std::expected<void, RecorderError> RecorderFileDelegate::deleteFile(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.remove()) {
        return std::unexpected(RecorderError{QStringLiteral("Failed to delete recording"), file.errorString()});
    }
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::start(const RecordConfig& config, const QString& path)
{
    if (auto deleted = deleteFile(path); !deleted) {
        return deleted;
    }
    std::unique_ptr<AudioInput> input = makeInput_ ? makeInput_() : nullptr;
    const QList<Device> devices = input != nullptr ? input->listInputs() : QList<Device>{};
    // A named device must be there; no default is tried in its place.
    if (config.device) {
        const bool found = std::any_of(devices.begin(), devices.end(),
                                       [&](const Device& device) { return device.id == config.device->id; });
        if (!found) {
            return std::unexpected(RecorderError::startFailed(QStringLiteral("Input device not found from available list.")));
        }
        QString error;
        if (input->selectDevice(config.device->id, &error) != AudioInput::DeviceChoice::selected) {
            return std::unexpected(RecorderError::startFailed(
                error.isEmpty() ? QStringLiteral("Input device cannot be added to the capture session.") : error));
        }
    } else if (devices.isEmpty()) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Input device not found from available list.")));
    }
    if (config.sampleRate <= 0 || config.numChannels <= 0) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Input format initialization failure.")));
    }
    if (config.sampleRate > kMaxRate || config.numChannels > kMaxChannels) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Output format initialization failure.")));
    }
    input_ = std::move(input);
    auto started = isPcm(config.encoder) ? startWav(config, path) : startEncoded(config, path);
    if (!started) {
        input_.reset();
        return started;
    }
    path_ = path;
    capturing_ = true;
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::startWav(const RecordConfig& config, const QString& path)
{
    const PcmFormat format = input_->inputFormat();
    if (format.sampleRate <= 0 || format.channels <= 0) {
        QString details = QStringLiteral("Input device reports no usable format (%1.0 Hz, %2 ch).")
                              .arg(std::max(0, format.sampleRate))
                              .arg(std::max(0, format.channels));
        if (const QString problem = input_->formatProblem(); !problem.isEmpty()) {
            details += QLatin1Char(' ') + problem;
        }
        return std::unexpected(RecorderError::startFailed(details));
    }
    auto converter = PcmStreamConverter::create(format, config.sampleRate, config.numChannels);
    if (!converter) {
        return std::unexpected(RecorderError::startFailed(
            QStringLiteral("Format conversion isn\u2019t possible. Format or configuration is not supported.")));
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return std::unexpected(RecorderError::startFailed(file_.errorString()));
    }
    // A consultation's audio is patient data.
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    rate_ = config.sampleRate;
    channels_ = config.numChannels;
    dataBytes_ = 0;
    full_ = false;
    if (file_.write(wavHeader(rate_, channels_, 0)) != 44) {
        const QString error = file_.errorString();
        file_.close();
        file_.remove();
        return std::unexpected(RecorderError::startFailed(error));
    }
    file_.flush();
    converter_ = std::move(*converter);
    tap_ = connect(input_.get(), &AudioInput::blockReady, this, &RecorderFileDelegate::writeBlock);
    if (auto begun = input_->start(); !begun) {
        disconnect(tap_);
        file_.close();
        file_.remove();
        return std::unexpected(RecorderError::startFailed(begun.error()));
    }
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::startEncoded(const RecordConfig& config, const QString& path)
{
    const QByteArray deviceId = input_->systemDeviceId();
    if (!canEncode(config.encoder) || deviceId.isEmpty()) {
        return std::unexpected(RecorderError::startFailed(config.encoder + QStringLiteral(" not available on this system.")));
    }
    QAudioDevice device;
    for (const QAudioDevice& candidate : QMediaDevices::audioInputs()) {
        if (candidate.id() == deviceId) {
            device = candidate;
        }
    }
    if (device.isNull()) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Input device not found from available list.")));
    }
    session_ = new QMediaCaptureSession(this);
    mediaInput_ = new QAudioInput(device, this);
    mediaRecorder_ = new QMediaRecorder(this);
    session_->setAudioInput(mediaInput_);
    session_->setRecorder(mediaRecorder_);
    mediaRecorder_->setMediaFormat(*mediaFormatFor(config.encoder));
    mediaRecorder_->setAudioSampleRate(config.sampleRate);
    mediaRecorder_->setAudioChannelCount(config.numChannels);
    mediaRecorder_->setAudioBitRate(config.bitRate);
    mediaRecorder_->setQuality(QMediaRecorder::HighQuality);
    mediaRecorder_->setOutputLocation(QUrl::fromLocalFile(path));
    connect(mediaRecorder_, &QMediaRecorder::errorOccurred, this,
            [](QMediaRecorder::Error, const QString& text) { note(QStringLiteral("audiotap_macos: ") + text); });
    connect(mediaRecorder_, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
        if (state == QMediaRecorder::StoppedState) {
            onMediaStopped();
        }
    });
    mediaRecorder_->record();
    if (mediaRecorder_->error() != QMediaRecorder::NoError) {
        const QString error = mediaRecorder_->errorString();
        delete mediaRecorder_;
        delete mediaInput_;
        delete session_;
        mediaRecorder_ = nullptr;
        mediaInput_ = nullptr;
        session_ = nullptr;
        return std::unexpected(RecorderError::startFailed(error));
    }
    return {};
}

void RecorderFileDelegate::writeBlock(const QByteArray& block)
{
    if (!converter_ || !file_.isOpen()) {
        return;
    }
    QByteArray out = converter_->convert(block);
    if (out.isEmpty()) {
        return;
    }
    double energy = 0.0;
    const qsizetype samples = out.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        const double value = qFromLittleEndian<qint16>(out.constData() + 2 * i) / 32768.0;
        energy += value * value;
    }
    level_ = energy > 0.0 ? static_cast<float>(10.0 * std::log10(energy / static_cast<double>(samples))) : -160.0f;
    // The header's 32-bit sizes bound a WAV file.
    const quint32 room = std::numeric_limits<quint32>::max() - 36 - dataBytes_;
    if (static_cast<quint64>(out.size()) > room) {
        out.truncate(static_cast<qsizetype>(room / static_cast<quint32>(2 * channels_) * 2 * channels_));
        if (!full_) {
            full_ = true;
            nuvra::log(QStringLiteral("audiotap_macos: the WAV file is full; later audio is not written"));
        }
    }
    if (out.isEmpty()) {
        return;
    }
    if (file_.write(out) != out.size()) {
        nuvra::log(QStringLiteral("audiotap_macos: writing the recording failed: %1").arg(file_.errorString()));
        return;
    }
    dataBytes_ += static_cast<quint32>(out.size());
    // Sizes follow every block, so that a crash leaves a readable file.
    const qint64 end = file_.pos();
    file_.seek(0);
    file_.write(wavHeader(rate_, channels_, dataBytes_));
    file_.seek(end);
    file_.flush();
}

void RecorderFileDelegate::closeWav()
{
    disconnect(tap_);
    tap_ = {};
    if (input_ != nullptr) {
        input_->stop();
    }
    if (file_.isOpen()) {
        file_.seek(0);
        file_.write(wavHeader(rate_, channels_, dataBytes_));
        file_.close();
    }
    converter_.reset();
}

void RecorderFileDelegate::stop(StopCompletion completion)
{
    stopCbs_.push_back(completion ? std::move(completion) : StopCompletion([](const std::optional<QString>&) {}));
    if (capturing_) {
        capturing_ = false;
        level_ = -160.0f;
        if (mediaRecorder_ != nullptr) {
            // The file is finished when the recorder says it stopped.
            stopping_ = true;
            finishLimit_.start(kFinishLimit);
            mediaRecorder_->stop();
            return;
        }
        closeWav();
        finish();
        return;
    }
    if (!stopping_) {
        // Nothing records any more: answer at once.
        finish();
    }
}

void RecorderFileDelegate::onMediaStopped()
{
    if (!stopping_) {
        return;
    }
    // Qt 6.4's FFmpeg backend can finish a file that holds only its header; the caller still gets the
    // path, as for any unsuccessful end, and the note says what happened.
    if (path_ && mediaRecorder_ != nullptr && mediaRecorder_->duration() <= 0) {
        note(QStringLiteral("audiotap_macos: the recording holds no audio: ") + *path_);
    }
    // The media framework may add an extension to the asked path.
    if (path_ && mediaRecorder_ != nullptr) {
        const QString actual = mediaRecorder_->actualLocation().toLocalFile();
        if (!actual.isEmpty() && actual != *path_ && QFile::exists(actual)) {
            QFile::remove(*path_);
            QFile::rename(actual, *path_);
        }
    }
    finish();
}

void RecorderFileDelegate::finish()
{
    stopping_ = false;
    finishLimit_.stop();
    std::vector<StopCompletion> completions;
    completions.swap(stopCbs_);
    const std::optional<QString> path = path_;
    for (const StopCompletion& completion : completions) {
        completion(path);
    }
    if (releaseWhenDone_) {
        deleteLater();
    }
}

std::expected<void, RecorderError> RecorderFileDelegate::cancel()
{
    stop([this](const std::optional<QString>& path) {
        if (!path) {
            return;
        }
        if (auto deleted = deleteFile(*path); !deleted) {
            note(deleted.error().message + QStringLiteral(": ") + deleted.error().details.value_or(QString()));
        }
        path_.reset();
    });
    return {};
}

void RecorderFileDelegate::dispose()
{
    stop({});
}

void RecorderFileDelegate::release()
{
    if (stopping_) {
        releaseWhenDone_ = true;
        return;
    }
    deleteLater();
}

float RecorderFileDelegate::getAmplitude() const
{
    return capturing_ ? level_ : -160.0f;
}

void RecorderFileDelegate::pause()
{
    if (!capturing_) {
        return;
    }
    if (mediaRecorder_ != nullptr) {
        mediaRecorder_->pause();
    } else if (input_ != nullptr) {
        input_->pause();
    }
}

std::expected<void, RecorderError> RecorderFileDelegate::resume()
{
    if (!capturing_) {
        return {};
    }
    if (mediaRecorder_ != nullptr) {
        mediaRecorder_->record();
    } else if (input_ != nullptr) {
        if (auto resumed = input_->resume(); !resumed) {
            nuvra::log(QStringLiteral("audiotap_macos: resuming the recording failed: %1").arg(resumed.error()));
        }
    }
    return {};
}

}  // namespace nuvra
