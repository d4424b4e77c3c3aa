/*
 * Demuxes and decodes an audio file through FFmpeg into interleaved 16-bit samples, so that tests
 * can measure a recording whatever its codec. Packets of the best audio stream go to the decoder
 * one at a time, and after each the decoder is emptied of the frames it has ready; a final flush
 * brings out those it held back. Each decoded value passes through a conversion that hides the
 * sample type and the planar or packed layout. Failures in opening or decoding come back as a text
 * instead of audio.
 */
#include "decoded_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace nuvra::test {
namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Scaling by 32768 puts -1.0 exactly on -32768, but 1.0 would become 32768, one past the range,
// and is clamped to 32767.
qint16 fromFloat(float value)
{
    return static_cast<qint16>(std::clamp<long>(std::lround(value * 32768.0f), -32768, 32767));
}

// One sample of a decoded frame, whatever its layout.
qint16 sampleAt(const AVFrame* frame, int channels, int index, int channel)
{
    const auto format = static_cast<AVSampleFormat>(frame->format);
    // Planar frames keep one buffer per channel, packed ones interleave all channels in the first.
    // Sample 3 of channel 1 in stereo is at 3 * 2 + 1 = 7 when packed, and at 3 in the second
    // buffer when planar.
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const int position = planar ? index : index * channels + channel;
    // Folding a planar format into its packed twin lets one case serve both layouts, since the
    // position is already worked out.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const qint16*>(base)[position];
    case AV_SAMPLE_FMT_S32:
        return static_cast<qint16>(reinterpret_cast<const qint32*>(base)[position] >> 16);
    case AV_SAMPLE_FMT_FLT:
        return fromFloat(reinterpret_cast<const float*>(base)[position]);
    case AV_SAMPLE_FMT_DBL:
        return fromFloat(static_cast<float>(reinterpret_cast<const double*>(base)[position]));
    default:
        return 0;
    }
}

}  // namespace

QList<qint16> DecodedAudio::channel(int index) const
{
    QList<qint16> one;
    // Starts at the channel's offset and steps by a whole frame: in stereo, index 1 picks samples
    // 1, 3, 5 and so on.
    for (qsizetype i = index; i < samples.size(); i += channels) {
        one.append(samples[i]);
    }
    return one;
}

std::expected<DecodedAudio, QString> decodeAudioFile(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (const int opened = avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr); opened < 0) {
        return std::unexpected(QStringLiteral("cannot open: ") + avError(opened));
    }
    // Ownership starts only after a successful open, because a failed one leaves nothing to close.
    // From here on every early return closes the file.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) {
        return std::unexpected(QStringLiteral("no stream information"));
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
        return std::unexpected(QStringLiteral("no audio stream"));
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(avcodec_alloc_context3(codec),
                                                                       [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        return std::unexpected(QStringLiteral("cannot open the decoder"));
    }
    DecodedAudio audio;
    audio.container = QString::fromLatin1(format->iformat->name);
    audio.codec = QString::fromLatin1(codec->name);
    audio.sampleRate = context->sample_rate;
    audio.channels = context->ch_layout.nb_channels;

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    // One packet may yield no frame, one or several. EAGAIN (more input wanted) and EOF (fully
    // flushed) are therefore the normal ways out, not errors.
    const auto receive = [&]() -> std::expected<void, QString> {
        for (;;) {
            const int received = avcodec_receive_frame(context.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return {};
            }
            if (received < 0) {
                return std::unexpected(QStringLiteral("decoding failed: ") + avError(received));
            }
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < audio.channels; ++c) {
                    audio.samples.append(sampleAt(frame.get(), audio.channels, i, c));
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if (const int sent = avcodec_send_packet(context.get(), packet.get()); sent < 0) {
                return std::unexpected(QStringLiteral("bad packet: ") + avError(sent));
            }
            // Emptying the decoder after each packet keeps it ready for the next; a full one would
            // refuse it with EAGAIN, which counts as a bad packet above.
            if (auto received = receive(); !received) {
                return std::unexpected(received.error());
            }
        }
        av_packet_unref(packet.get());
    }
    // The null packet tells the decoder that the input has ended, so that it releases delayed
    // frames; without it the end of the audio could be missing.
    avcodec_send_packet(context.get(), nullptr);
    if (auto received = receive(); !received) {
        return std::unexpected(received.error());
    }
    return audio;
}

}  // namespace nuvra::test
