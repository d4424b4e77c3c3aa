/*
 * Encodes interleaved little-endian 16-bit PCM with FFmpeg and writes the result through a QFile,
 * then exposes this to the host as a module with two C entry points. open() sets up encoder, muxer
 * and header; write() collects bytes until a full encoder frame is ready; encodeFrames() converts
 * and sends it, and drain() moves the finished packets into the muxer. The muxer's output reaches
 * the file through the writePacket and seekFile callbacks. finish() must run to encode the
 * remainder and write the trailer, since the destructor only frees resources. After an encoding or
 * muxing error, write() refuses further data.
 */
#include "recorder/encoder/ffmpeg_audio_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <QtEndian>

#include <cstring>
#include <mutex>
#include <optional>

namespace nuvra {
namespace {

// Size of the buffer in which the muxer's output collects before writePacket passes it to the
// file.
constexpr int kIoBufferSize = 64 * 1024;

// Pairs an encoder with the short name of the FFmpeg muxer whose container holds its output.
struct Target {
    AVCodecID codec;
    const char* muxer;
};

// FFmpeg has no AAC-ELD encoder, so "aacEld" names none here.
std::optional<Target> targetFor(const QString& encoder)
{
    // "ipod" is FFmpeg's name for its M4A muxer.
    if (encoder == QLatin1String("aacLc")) {
        return Target{AV_CODEC_ID_AAC, "ipod"};
    }
    if (encoder == QLatin1String("flac")) {
        return Target{AV_CODEC_ID_FLAC, "flac"};
    }
    return std::nullopt;
}

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg's notes on every file (quality averages, container hints) would flood standard error;
// its errors still show.
void quietenFfmpeg()
{
    // The log level is global to the loaded FFmpeg, so setting it once covers every file.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

RecorderError conversionImpossible()
{
    return RecorderError::startFailed(
        QStringLiteral("Format conversion isn\u2019t possible. Format or configuration is not supported."));
}

}  // namespace

bool FfmpegAudioFile::canEncode(const QString& encoder)
{
    // Both halves are looked up because an FFmpeg build can leave out single encoders or muxers.
    const auto target = targetFor(encoder);
    return target && avcodec_find_encoder(target->codec) != nullptr &&
           av_guess_format(target->muxer, nullptr, nullptr) != nullptr;
}

QList<int> FfmpegAudioFile::sampleRates(const QString& encoder)
{
    QList<int> rates;
    const auto target = targetFor(encoder);
    const AVCodec* codec = target ? avcodec_find_encoder(target->codec) : nullptr;
    if (codec != nullptr && codec->supported_samplerates != nullptr) {
        // FFmpeg ends this list with a 0. An unknown encoder name also gives an empty list, so an
        // empty answer alone does not prove that the encoder exists.
        for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
            rates.append(*rate);
        }
    }
    return rates;
}

// Settings are checked and the encoder opened before the file is touched, so unsupported settings
// leave an existing file at the path as it was. Each resource is stored in the object as soon as
// it exists, which lets the destructor clean up after a return at any step.
std::expected<std::unique_ptr<FfmpegAudioFile>, RecorderError> FfmpegAudioFile::open(const Settings& settings,
                                                                                      const QString& path)
{
    const auto target = targetFor(settings.encoder);
    const AVCodec* codec = target ? avcodec_find_encoder(target->codec) : nullptr;
    const AVOutputFormat* muxer = target ? av_guess_format(target->muxer, nullptr, nullptr) : nullptr;
    if (codec == nullptr || muxer == nullptr) {
        return std::unexpected(RecorderError::startFailed(settings.encoder + QStringLiteral(" not available on this system.")));
    }
    if (settings.sampleRate <= 0 || settings.channels <= 0) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Output format initialization failure.")));
    }
    quietenFfmpeg();
    std::unique_ptr<FfmpegAudioFile> encoder(new FfmpegAudioFile);
    encoder->channels_ = settings.channels;
    // Decides the sample layout used throughout: one float plane per channel for AAC, interleaved
    // 16-bit integers for FLAC.
    encoder->planarFloat_ = target->codec == AV_CODEC_ID_AAC;

    AVCodecContext* context = avcodec_alloc_context3(codec);
    encoder->codec_ = context;
    if (context == nullptr) {
        return std::unexpected(conversionImpossible());
    }
    context->sample_rate = settings.sampleRate;
    // One tick is one sample frame, so timestamps are plain frame counts: at 48000 Hz, a pts of
    // 24000 is half a second.
    context->time_base = AVRational{1, settings.sampleRate};
    av_channel_layout_default(&context->ch_layout, settings.channels);
    context->sample_fmt = encoder->planarFloat_ ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    if (encoder->planarFloat_) {
        context->profile = FF_PROFILE_AAC_LOW;
        if (settings.bitRate > 0) {
            context->bit_rate = settings.bitRate;
        }
    }
    // Some containers keep the codec's configuration in the file header instead of in the packets.
    // The encoder has to know this before avcodec_open2, which prepares that data.
    if ((muxer->flags & AVFMT_GLOBALHEADER) != 0) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        return std::unexpected(conversionImpossible());
    }
    // An encoder that accepts frames of any length reports 0, and then blocks of 4096 frames are
    // used.
    encoder->frameSize_ = context->frame_size > 0 ? context->frame_size : 4096;

    encoder->file_.setFileName(path);
    if (!encoder->file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return std::unexpected(RecorderError::startFailed(encoder->file_.errorString()));
    }
    // A consultation's audio is patient data.
    encoder->file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // For failures once the file has been created. The object is destroyed first, which closes the
    // file, and then the partial file is removed.
    const auto fail = [&](const QString& details) {
        encoder.reset();
        QFile::remove(path);
        return std::unexpected(RecorderError::startFailed(details));
    };

    if (avformat_alloc_output_context2(&encoder->format_, muxer, nullptr, nullptr) < 0 || encoder->format_ == nullptr) {
        return fail(QStringLiteral("Output format initialization failure."));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    // The callbacks receive the object's address, which stays valid when the unique_ptr is moved
    // to the caller. There is no read callback, as the file is only written.
    encoder->io_ = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferSize, 1, encoder.get(), nullptr,
                                                          &FfmpegAudioFile::writePacket, &FfmpegAudioFile::seekFile)
                                     : nullptr;
    if (encoder->io_ == nullptr) {
        // The buffer belongs to the I/O context only once that exists, so on failure it is freed
        // here; av_free accepts null.
        av_free(buffer);
        return fail(QStringLiteral("Output format initialization failure."));
    }
    encoder->format_->pb = encoder->io_;
    encoder->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    encoder->stream_ = avformat_new_stream(encoder->format_, nullptr);
    // The parameters are copied after the encoder is open, so that they include the configuration
    // data it produced.
    if (encoder->stream_ == nullptr || avcodec_parameters_from_context(encoder->stream_->codecpar, context) < 0) {
        return fail(QStringLiteral("Output format initialization failure."));
    }
    // This is only a request: avformat_write_header may choose another time base, which is why
    // drain() rescales each packet.
    encoder->stream_->time_base = context->time_base;
    if (const int written = avformat_write_header(encoder->format_, nullptr); written < 0) {
        // An error from the file, such as a full disk, tells the user more than the muxer's
        // general code, so it is preferred here and in the later writes.
        return fail(encoder->file_.error() != QFileDevice::NoError ? encoder->file_.errorString() : avError(written));
    }

    encoder->frame_ = av_frame_alloc();
    encoder->packet_ = av_packet_alloc();
    if (encoder->frame_ == nullptr || encoder->packet_ == nullptr) {
        return fail(QStringLiteral("Output format initialization failure."));
    }
    encoder->frame_->format = context->sample_fmt;
    encoder->frame_->sample_rate = context->sample_rate;
    // Format, layout and sample count determine how much av_frame_get_buffer allocates, so they
    // are set first. The frame is sized for a full block and reused for each one.
    encoder->frame_->nb_samples = encoder->frameSize_;
    if (av_channel_layout_copy(&encoder->frame_->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(encoder->frame_, 0) < 0) {
        return fail(QStringLiteral("Output format initialization failure."));
    }
    return encoder;
}

// Handles a partly built object, since open() can fail at any step. No trailer is written here.
FfmpegAudioFile::~FfmpegAudioFile()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (io_ != nullptr) {
        // The flush still calls writePacket on this object, which refuses the data if finish() has
        // closed the file. The buffer is freed through the context because FFmpeg may have
        // replaced the one allocated in open().
        avio_flush(io_);
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (format_ != nullptr) {
        // The I/O context is already gone, so the format context must not keep a pointer to it.
        format_->pb = nullptr;
        avformat_free_context(format_);
    }
    avcodec_free_context(&codec_);
}

// Input may be cut anywhere, even within a sample, because the bytes wait in pending_ until a full
// block is there. With stereo and 1024-frame blocks, a block is 4096 bytes: a first write of 10000
// bytes encodes two blocks and leaves 1808 bytes for the next call.
std::expected<void, QString> FfmpegAudioFile::write(QByteArrayView pcm16)
{
    if (failed_ || finished_) {
        return std::unexpected(QStringLiteral("the file is closed"));
    }
    pending_.append(pcm16.data(), pcm16.size());
    const qsizetype frameBytes = static_cast<qsizetype>(2) * channels_;
    while (pending_.size() - pendingStart_ >= frameBytes * frameSize_) {
        if (auto encoded = encodeFrames(frameSize_); !encoded) {
            return encoded;
        }
    }
    // Keep the unread tail at the front so the buffer does not grow with the recording.
    if (pendingStart_ > 0) {
        pending_.remove(0, pendingStart_);
        pendingStart_ = 0;
    }
    return {};
}

// Encodes the next frames from pending_, starting at pendingStart_. The caller makes sure that
// many whole frames are waiting and that the count does not exceed frameSize_, the capacity of
// frame_.
std::expected<void, QString> FfmpegAudioFile::encodeFrames(int frames)
{
    // The encoder may still hold a reference to the previous block's samples; this gives the frame
    // a buffer of its own before they are overwritten.
    if (av_frame_make_writable(frame_) < 0) {
        failed_ = true;
        return std::unexpected(QStringLiteral("no memory for the audio frame"));
    }
    // Smaller than frameSize_ only for the last block, sent by finish().
    frame_->nb_samples = frames;
    const char* source = pending_.constData() + pendingStart_;
    if (planarFloat_) {
        for (int c = 0; c < channels_; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
            for (int i = 0; i < frames; ++i) {
                // Picks channel c out of the interleaved input: in stereo, frame 3 of channel 1 is
                // sample 7, at byte 14. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5, so
                // the result stays below 1.0.
                plane[i] = static_cast<float>(qFromLittleEndian<qint16>(source + 2 * (i * channels_ + c))) / 32768.0f;
            }
        }
    } else {
        auto* samples = reinterpret_cast<qint16*>(frame_->data[0]);
        for (int i = 0; i < frames * channels_; ++i) {
            samples[i] = qFromLittleEndian<qint16>(source + 2 * i);
        }
    }
    pendingStart_ += static_cast<qsizetype>(2) * channels_ * frames;
    framesIn_ += frames;
    frame_->pts = pts_;
    pts_ += frames;
    // The encoder has room for this frame because drain() emptied its output after the previous
    // one.
    if (const int sent = avcodec_send_frame(codec_, frame_); sent < 0) {
        failed_ = true;
        return std::unexpected(avError(sent));
    }
    return drain();
}

// One frame sent can yield no packet or several, so packets are taken until the encoder has none
// ready. EAGAIN means it wants more input and EOF that it is fully flushed; both are normal ends.
std::expected<void, QString> FfmpegAudioFile::drain()
{
    for (;;) {
        const int received = avcodec_receive_packet(codec_, packet_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return {};
        }
        if (received < 0) {
            failed_ = true;
            return std::unexpected(avError(received));
        }
        // Timestamps leave the encoder in ticks of one sample frame, while the muxer expects the
        // stream's own time base.
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        const int written = av_interleaved_write_frame(format_, packet_);
        av_packet_unref(packet_);
        if (written < 0) {
            failed_ = true;
            return std::unexpected(file_.error() != QFileDevice::NoError ? file_.errorString() : avError(written));
        }
    }
}

std::expected<void, QString> FfmpegAudioFile::finish()
{
    if (finished_) {
        return {};
    }
    // Set before the work starts, so whatever the outcome, write() refuses more data and another
    // finish() does nothing.
    finished_ = true;
    std::expected<void, QString> result;
    if (!failed_) {
        const qsizetype frameBytes = static_cast<qsizetype>(2) * channels_;
        // Counts whole sample frames only. With 1810 stereo bytes left, 452 frames are encoded and
        // the last 2 bytes are dropped.
        const int rest = static_cast<int>((pending_.size() - pendingStart_) / frameBytes);
        if (rest > 0) {
            result = encodeFrames(rest);
        }
        if (result) {
            // A null frame tells the encoder that the input has ended, so it gives out the packets
            // it was holding back; drain() then runs to EOF.
            if (const int sent = avcodec_send_frame(codec_, nullptr); sent < 0) {
                result = std::unexpected(avError(sent));
            } else {
                result = drain();
            }
        }
        if (result) {
            // The trailer comes after the last packet, since it completes the container with facts
            // known only at the end, such as the M4A index.
            if (const int trailer = av_write_trailer(format_); trailer < 0) {
                result = std::unexpected(file_.error() != QFileDevice::NoError ? file_.errorString() : avError(trailer));
            }
        }
    }
    // Pushes what is left in the I/O buffer to the file while it is still open. avio_flush returns
    // no status, so the file's own error is read afterwards.
    avio_flush(io_);
    if (result && file_.error() != QFileDevice::NoError) {
        result = std::unexpected(file_.errorString());
    }
    file_.close();
    pending_.clear();
    pendingStart_ = 0;
    return result;
}

// Called by FFmpeg whenever its buffer is to be emptied. A short write counts as an error, because
// the muxer takes the bytes as stored.
int FfmpegAudioFile::writePacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<FfmpegAudioFile*>(opaque);
    if (!self->file_.isOpen()) {
        return AVERROR(EIO);
    }
    const qint64 written = self->file_.write(reinterpret_cast<const char*>(data), size);
    return written == size ? size : AVERROR(EIO);
}

// Lets the muxer go back and fill in values it could not know earlier, such as sizes in an M4A
// file.
int64_t FfmpegAudioFile::seekFile(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FfmpegAudioFile*>(opaque);
    QFile& file = self->file_;
    if (!file.isOpen()) {
        return AVERROR(EIO);
    }
    qint64 target = 0;
    // AVSEEK_FORCE is a modifier bit, so it is masked off before comparing. AVSEEK_SIZE asks for
    // the file's length and moves nothing.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return file.size();
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = file.pos() + offset;
        break;
    case SEEK_END:
        target = file.size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || !file.seek(target)) {
        return AVERROR(EIO);
    }
    return target;
}

namespace {

// Presents the static functions of FfmpegAudioFile through the module's virtual interface. It
// holds no state, so one constant instance serves every file.
class FfmpegModule final : public AudioEncoderModule {
public:
    bool canEncode(const QString& encoder) const override { return FfmpegAudioFile::canEncode(encoder); }
    QList<int> sampleRates(const QString& encoder) const override { return FfmpegAudioFile::sampleRates(encoder); }
    std::expected<std::unique_ptr<EncodedAudioFile>, RecorderError> open(const AudioEncoderSettings& settings,
                                                                         const QString& path) const override
    {
        auto opened = FfmpegAudioFile::open(settings, path);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        // The conversion to the base pointer is sound for deletion because EncodedAudioFile has a
        // virtual destructor.
        return std::unique_ptr<EncodedAudioFile>(std::move(*opened));
    }
};

}  // namespace
}  // namespace nuvra

// C linkage keeps the symbol name unmangled, so it can be looked up by the text in the shared
// header. The version is a function of its own, so it can be read without using the module's
// interface.
extern "C" Q_DECL_EXPORT int nuvra_audio_encoder_module_version()
{
    return nuvra::kAudioEncoderModuleVersion;
}

extern "C" Q_DECL_EXPORT const nuvra::AudioEncoderModule* nuvra_audio_encoder_module()
{
    // Built on the first call and kept by the module. Callers get a pointer they do not own, valid
    // only while the library stays loaded.
    static const nuvra::FfmpegModule module;
    return &module;
}
