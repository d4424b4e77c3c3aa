/*
 * Records microphone audio to a file: each block is converted to 16-bit samples, measured for its
 * level, and then written as WAV here or passed to an AudioFileEncoder. Starting goes from checks
 * to converter, output and finally the input, so that everything is ready for the first block, and
 * a failure on the way undoes what was set up. Stopping collects the completion, closes input and
 * output, and answers with the path within the same call. Cancelling is a stop whose completion
 * deletes the file.
 */
#include "recorder/recorder_file_delegate.h"

#include "platform/log.h"

#include <QStringList>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace nuvra {
namespace {

// These limits keep the WAV header's fields in range: 64 channels give 128 bytes per frame, which
// fits 16 bits, and 768000 * 128 is 98304000 bytes per second, which fits 32.
constexpr int kMaxRate = 768000;
constexpr int kMaxChannels = 64;

// Diagnostic notes of the recorder go to standard output.
void note(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed so that a note appears at once even when standard output is a pipe and therefore
    // buffered.
    std::fflush(stdout);
}

bool isPcm(const QString& encoder)
{
    // Both names lead to the same output: a file recorded as pcm16bits gets a WAV header too.
    return encoder == QLatin1String("pcm16bits") || encoder == QLatin1String("wav");
}

QString conversionImpossible()
{
    return QStringLiteral("Format conversion isn\u2019t possible. Format or configuration is not supported.");
}

}  // namespace

// Builds the 44-byte header of a 16-bit PCM WAV file, little-endian as the format requires. For
// 44100 Hz stereo a frame has 2 * 2 = 4 bytes and a second 44100 * 4 = 176400.
QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes)
{
    QByteArray header(44, '\0');
    char* p = header.data();
    const quint16 blockAlign = static_cast<quint16>(channels * 2);
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data. The sum
    // must fit 32 bits; writeWav() limits dataBytes for this.
    qToLittleEndian<quint32>(36 + dataBytes, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    // Format tag 1 stands for uncompressed integer PCM, which needs no fields beyond the 16 bytes
    // announced before it.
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

int nearestValue(const QList<int>& values, int given, const QString& keyWord)
{
    // An empty list, or a single 0, means there is no restriction, so the given value is kept.
    if (values.isEmpty() || (values.size() == 1 && values.front() == 0)) {
        return given;
    }
    int best = values.front();
    float bestDistance = std::abs(static_cast<float>(best) - static_cast<float>(given));
    for (int value : values) {
        const float distance = std::abs(static_cast<float>(value) - static_cast<float>(given));
        // Strictly smaller, so the earlier entry wins a tie. With 44100 and 48000 listed in that
        // order, 46050 is 1950 away from both and gives 44100.
        if (distance < bestDistance) {
            best = value;
            bestDistance = distance;
        }
    }
    if (best != given) {
        QStringList listed;
        for (int value : values) {
            listed.append(QString::number(value));
        }
        note(QStringLiteral("Available %1: [%2].").arg(keyWord, listed.join(QStringLiteral(", "))));
        note(QStringLiteral("Given %1 has been adjusted to %2.").arg(given).arg(best));
    }
    return best;
}

RecorderFileDelegate::RecorderFileDelegate(AudioInputFactory makeInput, QObject* parent)
    : AudioRecordingFileDelegate(parent), makeInput_(std::move(makeInput))
{
}

RecorderFileDelegate::~RecorderFileDelegate()
{
    // Set only while a started recording has not been stopped; after stop() the file is already
    // closed.
    if (capturing_) {
        closeFile();
    }
    // Whoever still waits for this recording gets its answer.
    finish();
}

bool RecorderFileDelegate::canEncode(const QString& encoder)
{
    return isPcm(encoder) || AudioFileEncoder::canEncode(encoder);
}

std::expected<void, RecorderError> RecorderFileDelegate::deleteFile(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        // A missing file counts as deleted, so a start at a new path goes ahead.
        return {};
    }
    if (!file.remove()) {
        return std::unexpected(RecorderError{QStringLiteral("Failed to delete recording"), file.errorString()});
    }
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::start(const RecordConfig& config, const QString& path)
{
    // Runs before the other checks, so a start that is refused further down has already removed
    // the earlier file at this path.
    if (auto deleted = deleteFile(path); !deleted) {
        return deleted;
    }
    std::unique_ptr<AudioInput> input = makeInput_ ? makeInput_() : nullptr;
    // Without a factory or an input the list is empty. Both branches below then return, so the
    // input is not used while it is null.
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
    if (!canEncode(config.encoder)) {
        return std::unexpected(RecorderError::startFailed(config.encoder + QStringLiteral(" not available on this system.")));
    }
    if (config.sampleRate <= 0 || config.numChannels <= 0) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Input format initialization failure.")));
    }
    if (config.sampleRate > kMaxRate || config.numChannels > kMaxChannels) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Output format initialization failure.")));
    }
    // Stored before the converter is made, because makeConverter() reads the device's format from
    // input_.
    input_ = std::move(input);
    std::expected<void, RecorderError> started;
    if (isPcm(config.encoder)) {
        started = makeConverter(config.sampleRate, config.numChannels);
        if (started) {
            started = startWav(path);
        }
    } else {
        started = startEncoded(config, path);
    }
    if (started) {
        // The input starts last: a block that arrived before the converter and the output exist
        // would be lost.
        started = startInput();
        if (!started) {
            disconnect(tap_);
            // Closing comes before the removal, since it still writes the final header or finishes
            // the encoder.
            closeFile();
            QFile::remove(path);
        }
    }
    if (!started) {
        // Also covers failures before the input started, where closeFile() has not run. The object
        // then holds no half-built recording.
        converter_.reset();
        encoder_.reset();
        input_.reset();
        return started;
    }
    // Set only after success, so a stop or cancel after a failed first start finds no path.
    path_ = path;
    capturing_ = true;
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::makeConverter(int rate, int channels)
{
    const PcmFormat format = input_->inputFormat();
    if (format.sampleRate <= 0 || format.channels <= 0) {
        QString details = QStringLiteral("Input device reports no usable format (%1.0 Hz, %2 ch).")
                              .arg(std::max(0, format.sampleRate))
                              .arg(std::max(0, format.channels));
        // The input's own explanation, such as that no microphone is connected, is added to the
        // general message.
        if (const QString problem = input_->formatProblem(); !problem.isEmpty()) {
            details += QLatin1Char(' ') + problem;
        }
        return std::unexpected(RecorderError::startFailed(details));
    }
    // No rate asked: the file keeps the device's own.
    auto converter = PcmStreamConverter::create(format, rate > 0 ? rate : format.sampleRate, channels);
    if (!converter) {
        return std::unexpected(RecorderError::startFailed(conversionImpossible()));
    }
    converter_ = std::move(*converter);
    // rate_ and channels_ describe the converted audio, not the device, and both the WAV header
    // and the encoder are given them. A rate of 0 on a 48000 Hz device stores 48000.
    rate_ = rate > 0 ? rate : format.sampleRate;
    channels_ = channels;
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::startWav(const QString& path)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return std::unexpected(RecorderError::startFailed(file_.errorString()));
    }
    // A consultation's audio is patient data.
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    dataBytes_ = 0;
    full_ = false;
    // A header with zero data reserves the first 44 bytes; writeWav() later overwrites it in place
    // with the real sizes.
    if (file_.write(wavHeader(rate_, channels_, 0)) != 44) {
        const QString error = file_.errorString();
        file_.close();
        file_.remove();
        return std::unexpected(RecorderError::startFailed(error));
    }
    file_.flush();
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::startEncoded(const RecordConfig& config, const QString& path)
{
    // The encoder's own rates decide; one that takes any rate records at the device's rate.
    const QList<int> rates = AudioFileEncoder::sampleRates(config.encoder);
    // 0 tells makeConverter() to keep the device's rate. Otherwise the nearest rate that the
    // encoder offers replaces the requested one.
    const int rate = rates.isEmpty() ? 0 : nearestValue(rates, config.sampleRate, QStringLiteral("sample rate"));
    if (auto made = makeConverter(rate, config.numChannels); !made) {
        return made;
    }
    // Has to follow makeConverter(), which sets the rate_ and channels_ that are passed here.
    auto encoder = AudioFileEncoder::open({config.encoder, rate_, channels_, config.bitRate}, path);
    if (!encoder) {
        return std::unexpected(encoder.error());
    }
    encoder_ = std::move(*encoder);
    encoderFailed_ = false;
    return {};
}

std::expected<void, RecorderError> RecorderFileDelegate::startInput()
{
    // Connected before the input starts, so that no block is missed. The handle is kept for
    // closeFile() to undo.
    tap_ = connect(input_.get(), &AudioInput::blockReady, this, &RecorderFileDelegate::writeBlock);
    if (auto begun = input_->start(); !begun) {
        return std::unexpected(RecorderError::startFailed(begun.error()));
    }
    return {};
}

void RecorderFileDelegate::writeBlock(const QByteArray& block)
{
    // closeFile() drops the converter, so a block that comes after it is ignored.
    if (!converter_) {
        return;
    }
    QByteArray out = converter_->convert(block);
    // The converter may give nothing for a block; the level then stays at that of the block
    // before.
    if (out.isEmpty()) {
        return;
    }
    double energy = 0.0;
    const qsizetype samples = out.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        // Dividing by 32768 brings the samples into the range from -1 to just below 1. Samples of
        // all channels count alike.
        const double value = qFromLittleEndian<qint16>(out.constData() + 2 * i) / 32768.0;
        energy += value * value;
    }
    // The level is the mean power in decibels relative to full scale. If each sample is 16384, the
    // mean is 0.5 * 0.5 = 0.25 and the level about -6. Pure silence gets the floor, because the
    // logarithm of 0 is minus infinity.
    level_ = energy > 0.0 ? static_cast<float>(10.0 * std::log10(energy / static_cast<double>(samples))) : -160.0f;
    if (encoder_ != nullptr) {
        // Only the first failure is logged; later blocks are still offered to the encoder.
        if (auto written = encoder_->write(out); !written && !encoderFailed_) {
            encoderFailed_ = true;
            nuvra::log(QStringLiteral("audiotap_macos: writing the recording failed: %1").arg(written.error()));
        }
        return;
    }
    writeWav(std::move(out));
}

void RecorderFileDelegate::writeWav(QByteArray out)
{
    if (!file_.isOpen()) {
        return;
    }
    // The header's 32-bit sizes bound a WAV file.
    const quint32 room = std::numeric_limits<quint32>::max() - 36 - dataBytes_;
    if (static_cast<quint64>(out.size()) > room) {
        // Cut down to whole frames, so the data does not end between two channels. With 10 bytes
        // of room in stereo, 10 / 4 * 2 * 2 keeps 8.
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
    // Cannot overflow, as the block was cut to the room left under the 32-bit limit.
    dataBytes_ += static_cast<quint32>(out.size());
    // Sizes follow every block, so that a crash leaves a readable file.
    const qint64 end = file_.pos();
    file_.seek(0);
    file_.write(wavHeader(rate_, channels_, dataBytes_));
    // Back to the end, or the next block would overwrite the audio that follows the header.
    file_.seek(end);
    file_.flush();
}

void RecorderFileDelegate::closeFile()
{
    // Ends a recording of either kind, and also a start that failed at the input, so each part is
    // checked before it is closed. The connection goes first: no block may reach the output while
    // it is being finished.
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
    if (encoder_ != nullptr) {
        // The recording ends unsuccessfully: say so; the stop still answers the path.
        if (auto finished = encoder_->finish(); !finished) {
            note(QStringLiteral("audiotap_macos: the recording could not be finished: %1: %2")
                     .arg(path_.value_or(QString()), finished.error()));
        }
        encoder_.reset();
    }
    converter_.reset();
}

void RecorderFileDelegate::stop(StopCompletion completion)
{
    // finish() calls each entry without a test, and calling an empty std::function throws, so a
    // missing completion becomes one that does nothing.
    stopCbs_.push_back(completion ? std::move(completion) : StopCompletion([](const std::optional<QString>&) {}));
    if (capturing_) {
        // Cleared before closing, so a second stop() only answers its completion and does not
        // close again.
        capturing_ = false;
        level_ = -160.0f;
        closeFile();
    }
    // Every file is finished by now; nothing records any more otherwise.
    finish();
}

void RecorderFileDelegate::finish()
{
    std::vector<StopCompletion> completions;
    // Swapped out first, so a completion that calls stop() adds to a fresh list and not to the one
    // being walked.
    completions.swap(stopCbs_);
    // A copy, because the completion from cancel() clears path_ while others in the same round
    // still have to receive the path.
    const std::optional<QString> path = path_;
    for (const StopCompletion& completion : completions) {
        completion(path);
    }
}

std::expected<void, RecorderError> RecorderFileDelegate::cancel()
{
    // stop() runs this completion before it returns, so the captured pointer stays valid. A file
    // that cannot be deleted is only noted, and the cancel still succeeds.
    stop([this](const std::optional<QString>& path) {
        if (!path) {
            return;
        }
        if (auto deleted = deleteFile(*path); !deleted) {
            note(deleted.error().message + QStringLiteral(": ") + deleted.error().details.value_or(QString()));
        }
        // Forgotten so that a later stop() answers with no path.
        path_.reset();
    });
    return {};
}

void RecorderFileDelegate::dispose()
{
    // Unlike cancel(), this keeps the file; only the answer is discarded.
    stop({});
}

float RecorderFileDelegate::getAmplitude() const
{
    // While paused, no new blocks set the level, so the last one measured is returned.
    return capturing_ ? level_ : -160.0f;
}

void RecorderFileDelegate::pause()
{
    if (capturing_ && input_ != nullptr) {
        input_->pause();
    }
}

std::expected<void, RecorderError> RecorderFileDelegate::resume()
{
    if (capturing_ && input_ != nullptr) {
        if (auto resumed = input_->resume(); !resumed) {
            nuvra::log(QStringLiteral("audiotap_macos: resuming the recording failed: %1").arg(resumed.error()));
        }
    }
    return {};
}

}  // namespace nuvra
