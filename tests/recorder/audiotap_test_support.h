#pragma once

#include "platform/channels/channel_bridge.h"
#include "platform/channels/event_channel.h"
#include "recorder/recorder.h"
#include "recorder/wav_file_audio_input.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPointer>
#include <QtEndian>

#include <cmath>
#include <functional>
#include <optional>
#include <memory>

namespace nuvra::test {

// Stops the recorder and waits for its answer: the finished file's path, or none.
inline std::optional<QString> stopAndWait(Recorder& recorder)
{
    std::optional<std::optional<QString>> answer;
    recorder.stop([&](const std::optional<QString>& path) { answer = path; });
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
}

// A sine in any device format; every channel carries the same tone unless `opposite` inverts the odd ones.
inline WavAudio tone(PcmFormat format, qint64 frames, double frequency = 1000.0, double amplitude = 0.5,
                     bool opposite = false)
{
    WavAudio audio{format, {}};
    audio.data.resize(frames * format.bytesPerFrame());
    char* p = audio.data.data();
    for (qint64 i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / format.sampleRate);
        for (int c = 0; c < format.channels; ++c) {
            const double v = opposite && (c % 2 == 1) ? -value : value;
            switch (format.sampleFormat) {
            case PcmSampleFormat::UInt8:
                *p = static_cast<char>(static_cast<unsigned char>(std::lround(128.0 + v * 127.0)));
                break;
            case PcmSampleFormat::Int16:
                qToLittleEndian<qint16>(static_cast<qint16>(std::lround(v * 32767.0)), p);
                break;
            case PcmSampleFormat::Int32:
                qToLittleEndian<qint32>(static_cast<qint32>(std::llround(v * 2147483647.0)), p);
                break;
            case PcmSampleFormat::Float:
                qToLittleEndian<float>(static_cast<float>(v), p);
                break;
            }
            p += format.bytesPerSample();
        }
    }
    return audio;
}

inline QList<qint16> samplesOf(const QByteArray& pcm)
{
    QList<qint16> samples;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        samples.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    }
    return samples;
}

// Frequency from the first and last rising zero crossings, interpolated between samples.
inline double frequencyOf(const QList<qint16>& samples, int rate)
{
    std::optional<double> first;
    double last = 0.0;
    int cycles = -1;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double t = static_cast<double>(i - 1) +
                             static_cast<double>(-samples[i - 1]) / static_cast<double>(samples[i] - samples[i - 1]);
            if (!first) {
                first = t;
            }
            last = t;
            ++cycles;
        }
    }
    return first && cycles > 0 ? cycles * rate / (last - *first) : 0.0;
}

// The level of a sine as its peak: RMS times the square root of two, in dBFS.
inline double sineLevelOf(const QList<qint16>& samples)
{
    double energy = 0.0;
    for (qint16 sample : samples) {
        energy += (sample / 32768.0) * (sample / 32768.0);
    }
    return 20.0 * std::log10(std::sqrt(2.0 * energy / static_cast<double>(samples.size())));
}

// Hands out stepped WAV-file microphones over the same audio and keeps a handle on each, so that a test
// can script the device of a recording after the recorder made it.
class InputScript {
public:
    explicit InputScript(WavAudio audio) : audio_(std::move(audio)) {}

    AudioInputFactory factory()
    {
        return [this]() -> std::unique_ptr<AudioInput> {
            auto input = std::make_unique<WavFileAudioInput>(audio_, QStringLiteral("Test-Mikrofon"),
                                                             WavFileAudioInput::Options{.intervalMs = 0});
            if (configure) {
                configure(*input);
            }
            made.append(input.get());
            return input;
        };
    }

    WavFileAudioInput* last() const { return made.isEmpty() ? nullptr : made.last().data(); }
    const WavAudio& audio() const { return audio_; }
    void setAudio(WavAudio audio) { audio_ = std::move(audio); }

    std::function<void(WavFileAudioInput&)> configure;
    QList<QPointer<WavFileAudioInput>> made;

private:
    WavAudio audio_;
};

// The app's end of one event channel: every event, error and the end, in order.
class EventRecorder {
public:
    EventRecorder(channels::BinaryMessenger* messenger, const QString& name) : channel_(messenger, name) {}

    void listen()
    {
        done = false;
        subscription_ = channel_.listen(
            {}, [this](const channels::EncodableValue& event) { events.append(event); },
            [this](const channels::ChannelError& error) { errors.append(error); }, [this] { done = true; });
    }
    void cancel() { subscription_.cancel(); }

    QByteArray bytes() const
    {
        QByteArray all;
        for (const auto& event : events) {
            all += event.asBytes();
        }
        return all;
    }
    QList<int> numbers() const
    {
        QList<int> all;
        for (const auto& event : events) {
            all.append(event.toInt(-1));
        }
        return all;
    }

    QList<channels::EncodableValue> events;
    QList<channels::ChannelError> errors;
    bool done = false;

private:
    channels::EventChannel channel_;
    channels::EventSubscription subscription_;
};

}  // namespace nuvra::test
