/*
 * Tests the converter that turns a stream of PCM blocks into 16-bit output at another rate and
 * channel count. Helpers synthesize input bytes in a chosen format, converterFor builds the
 * converter, and the output is decoded and either measured for frequency and level or compared
 * exactly. The converter keeps state between calls, namely the filter's history, a cut-off frame
 * and the count of frames, so tests that need a fresh start build a new one. Measurements skip the
 * first output frames, because the history starts silent and the filter needs time to fill.
 */
#include "recorder/pcm_stream_converter.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <random>

namespace nuvra {
namespace {

QByteArray encode(const std::vector<float>& interleaved, PcmSampleFormat format)
{
    QByteArray bytes;
    for (float v : interleaved) {
        char buffer[4];
        switch (format) {
        case PcmSampleFormat::UInt8:
            // Unsigned 8-bit audio is centred on 128: 0.5 gives 63.5, rounded to 64, and is stored
            // as 192. The continue statements go on with the next sample of the outer loop, as
            // there is nothing to do after the switch.
            bytes.append(static_cast<char>(static_cast<unsigned char>(std::lround(v * 127.0f) + 128)));
            continue;
        case PcmSampleFormat::Int16:
            qToLittleEndian<qint16>(static_cast<qint16>(std::lround(v * 32767.0f)), buffer);
            bytes.append(buffer, 2);
            continue;
        case PcmSampleFormat::Int32:
            // The product is taken in double, because float cannot hold 2147483647 and would round
            // it to 2^31, which overflows qint32 for a sample of 1.0.
            qToLittleEndian<qint32>(static_cast<qint32>(std::llround(static_cast<double>(v) * 2147483647.0)), buffer);
            bytes.append(buffer, 4);
            continue;
        case PcmSampleFormat::Float:
            // Float samples go through unscaled and unclipped, which lets tests feed NaN and
            // values beyond full scale. The integer formats need input within -1..1.
            qToLittleEndian<float>(v, buffer);
            bytes.append(buffer, 4);
            continue;
        }
    }
    return bytes;
}

// Every channel carries the same tone, so a down-mix keeps its level.
QByteArray tone(const PcmFormat& format, double hz, double amplitude, double seconds)
{
    // A fraction of a frame is dropped: half a second at 11025 Hz is 5512 frames.
    const auto frames = static_cast<std::int64_t>(seconds * format.sampleRate);
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(frames * format.channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / format.sampleRate));
        for (int c = 0; c < format.channels; ++c) {
            samples.push_back(v);
        }
    }
    return encode(samples, format.sampleFormat);
}

std::vector<double> decode16(const QByteArray& bytes)
{
    std::vector<double> out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // Dividing by 32768 maps the samples to -1 up to just under 1, so a tone of amplitude 0.5
        // decodes to about 0.5 again. An odd last byte is ignored.
        out.push_back(qFromLittleEndian<qint16>(bytes.constData() + i) / 32768.0);
    }
    return out;
}

double rms(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += x[i] * x[i];
    }
    // The range is half open and must hold at least one sample, or this divides by zero.
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from the first and last rising zero crossings, interpolated between samples.
double frequency(const std::vector<double>& x, std::size_t from, std::size_t to, int rate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            // A straight line between the two samples gives the crossing: -0.1 followed by 0.3
            // crosses a quarter of the way. The sample before is strictly negative and the next
            // one is not, so the divisor is never zero.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) {
                first = t;
            } else {
                ++crossings;
            }
            last = t;
        }
    }
    // Each crossing after the first closes one period, so periods are divided by the seconds
    // between the first and last crossing. With fewer than two crossings this is 0/0, and the NaN
    // fails any EXPECT_NEAR.
    return crossings / ((last - first) / rate);
}

// Defaults to 16 kHz mono output. Callers must pass a format that create accepts, since the result
// is dereferenced; refusals are tested on create itself.
PcmStreamConverter converterFor(const PcmFormat& format, int rate = 16000, int channels = 1)
{
    auto converter = PcmStreamConverter::create(format, rate, channels);
    EXPECT_TRUE(converter.has_value());
    return std::move(*converter);
}

struct ToneCase {
    int rate;
    int channels;
    PcmSampleFormat format;
};

class ConverterToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ConverterToneTest, keepsFrequencyAndLevelOfATone)
{
    const auto [rate, channels, sampleFormat] = GetParam();
    const PcmFormat format{rate, channels, sampleFormat};
    auto converter = converterFor(format);
    const QByteArray input = tone(format, 1000.0, 0.5, 1.0);
    const auto output = decode16(converter.convert(input));

    ASSERT_EQ(static_cast<std::int64_t>(output.size()), converter.outputFrames());
    // One second of input gives exactly one second of output at each of the rates below.
    ASSERT_EQ(output.size(), 16000u);
    // Skip the filter's start-up and measure the steady part.
    const double measured = frequency(output, 1600, output.size(), 16000);
    EXPECT_NEAR(measured, 1000.0, 1.0);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), which is the 0 dB reference here. The
    // 14000 samples measured hold 875 whole periods of 16 samples, so no partial period shifts the
    // level.
    const double levelDb = 20.0 * std::log10(rms(output, 1600, 15600) / (0.5 / std::sqrt(2.0)));
    EXPECT_NEAR(levelDb, 0.0, 0.2);
}

// The rates lie below, at and above the 16 kHz output, and all four sample formats and one, two
// and six channels appear. Each rate is over 2 kHz, so the 1 kHz tone can be represented in all of
// them.
INSTANTIATE_TEST_SUITE_P(Formats, ConverterToneTest,
                         ::testing::Values(ToneCase{8000, 1, PcmSampleFormat::Int16},
                                           ToneCase{11025, 2, PcmSampleFormat::Float},
                                           ToneCase{16000, 2, PcmSampleFormat::Int16},
                                           ToneCase{22050, 1, PcmSampleFormat::UInt8},
                                           ToneCase{32000, 6, PcmSampleFormat::Int32},
                                           ToneCase{44100, 2, PcmSampleFormat::Int16},
                                           ToneCase{48000, 1, PcmSampleFormat::Float},
                                           ToneCase{48000, 2, PcmSampleFormat::Float},
                                           ToneCase{48000, 6, PcmSampleFormat::Int16},
                                           ToneCase{88200, 2, PcmSampleFormat::Int32},
                                           ToneCase{96000, 1, PcmSampleFormat::Float}));

TEST(ConverterTest, outputDoesNotDependOnHowTheInputIsCut)
{
    // Many phases, one phase (a whole-number ratio), and float samples with a down-mix.
    const PcmFormat formats[] = {{44100, 2, PcmSampleFormat::Int16},
                                 {48000, 2, PcmSampleFormat::Float},
                                 {48000, 1, PcmSampleFormat::Int16},
                                 {16000, 1, PcmSampleFormat::Int16}};
    // "gathered" reads pieces in and produces only after every third one, as the microphone's tap does.
    const QString cuttings[] = {QStringLiteral("one frame"), QStringLiteral("odd bytes"), QStringLiteral("random"),
                                QStringLiteral("gathered")};
    for (const PcmFormat& format : formats) {
        SCOPED_TRACE(format.sampleRate);
        SCOPED_TRACE(format.channels);
        const QByteArray input = tone(format, 440.0, 0.7, 0.5);
        auto whole = converterFor(format);
        const QByteArray expected = whole.convert(input);

        std::mt19937 random(7);
        for (const QString& cutting : cuttings) {
            auto pieces = converterFor(format);
            QByteArray actual;
            qsizetype at = 0;
            int taken = 0;
            while (at < input.size()) {
                // Four bytes are one frame of 16-bit stereo, but half a frame of float stereo and
                // two frames of 16-bit mono.
                qsizetype step = 4;
                if (cutting == QStringLiteral("odd bytes")) {
                    // Three bytes end inside a sample most of the time, so the converter has to
                    // keep the loose bytes and join them to the next piece.
                    step = 3;
                } else if (cutting != QStringLiteral("one frame")) {
                    step = std::uniform_int_distribution<qsizetype>(1, 9000)(random);
                }
                // The last piece is cut to what is left. The step added afterwards may go past the
                // end, which just ends the loop.
                const QByteArrayView piece = QByteArrayView(input).sliced(at, std::min(step, input.size() - at));
                if (cutting == QStringLiteral("gathered")) {
                    pieces.take(piece, actual);
                    if (++taken % 3 == 0) {
                        pieces.produceInto(actual);
                    }
                } else {
                    actual += pieces.convert(piece);
                }
                at += step;
            }
            // Pieces taken since the last multiple of three are still waiting in the gathered
            // case, so without this call its end would be short.
            pieces.produceInto(actual);
            EXPECT_EQ(actual, expected) << cutting.toStdString();
        }
    }
}

TEST(ConverterTest, framesOutFollowTheRateRatioExactly)
{
    struct Case {
        int rate;
        int channels;
    };
    std::mt19937 random(11);
    for (const Case c : {Case{48000, 2}, Case{44100, 1}, Case{8000, 1}, Case{22050, 2}, Case{96000, 1}}) {
        const PcmFormat format{c.rate, c.channels, PcmSampleFormat::Int16};
        auto converter = converterFor(format);
        std::int64_t frames = 0;
        std::int64_t produced = 0;
        // A minute in blocks the size devices deliver, plus odd ones.
        while (frames < 60LL * c.rate) {
            const int block = std::uniform_int_distribution<int>(1, 4800)(random);
            produced += converter.convert(QByteArray(block * format.bytesPerFrame(), '\0')).size() / 2;
            frames += block;
            // Output frame k is due once input frame floor(k * rate / 16000) has arrived, which
            // makes the total the quotient rounded up: at 48 kHz one frame in gives 1 out and four
            // give 2. Checking the running total after each block catches a rounding error that
            // would build up. The products pass 32 bits, as 5760000 * 16000 does at 96 kHz, so the
            // counts are 64-bit.
            ASSERT_EQ(produced, (frames * 16000 + c.rate - 1) / c.rate) << c.rate << " after " << frames;
        }
    }
    // Stereo at 48 kHz: the frame count follows the rate alone, both channels are mixed down.
    auto converter = converterFor({48000, 2, PcmSampleFormat::Int16});
    EXPECT_EQ(converter.convert(QByteArray(4800 * 4, '\0')).size(), 1600 * 2);
    const qsizetype next = converter.convert(QByteArray(2048 * 4, '\0')).size() / 2;
    // 6848 input frames in all make 2282.67, rounded up to 2283, of which the first block already
    // gave 1600.
    EXPECT_TRUE(next == 682 || next == 683) << next;
}

TEST(ConverterTest, cutsToneAboveTheNewNyquistByFortyDecibels)
{
    // These tones lie above 8 kHz, half the output rate. Unfiltered they would fold back into the
    // audible band: 9000 Hz to 7000, 12000 and 20000 Hz both to 4000.
    for (const double hz : {9000.0, 12000.0, 20000.0}) {
        const PcmFormat format{48000, 1, PcmSampleFormat::Float};
        auto converter = converterFor(format);
        const auto output = decode16(converter.convert(tone(format, hz, 0.5, 0.5)));
        const double cutDb = 20.0 * std::log10(rms(output, 800, output.size()) / (0.5 / std::sqrt(2.0)));
        // -40 dB is a hundredth of the tone's amplitude. Output of pure zeros gives minus
        // infinity, which passes as well.
        EXPECT_LT(cutDb, -40.0) << hz;
    }
}

TEST(ConverterTest, sixteenKilohertzMonoPassesThroughUntouched)
{
    const PcmFormat format{16000, 1, PcmSampleFormat::Int16};
    auto converter = converterFor(format);
    EXPECT_TRUE(converter.passesThrough());
    QByteArray input = tone(format, 1234.0, 0.9, 0.1);
    input[10] = '\x7f';
    // 101 bytes end in the middle of sample 50. The odd byte has to wait for the next call, so the
    // head is even in length and nothing is lost or repeated at the join.
    const QByteArray head = converter.convert(input.left(101));
    const QByteArray tail = converter.convert(input.mid(101));
    EXPECT_EQ(head + tail, input);
    EXPECT_EQ(head.size() % 2, 0);
}

TEST(ConverterTest, oppositePhaseStereoMixesToSilence)
{
    std::vector<float> samples;
    for (int i = 0; i < 4800; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        samples.push_back(v);
        samples.push_back(-v);
    }
    auto converter = converterFor({48000, 2, PcmSampleFormat::Float});
    const QByteArray output = converter.convert(encode(samples, PcmSampleFormat::Float));
    // v and -v cancel exactly in floating point, so the output is compared with zeros and no
    // tolerance. This check takes its length from the output and would accept an empty one; the
    // next line rules that out.
    EXPECT_EQ(output, QByteArray(output.size(), '\0'));
    EXPECT_EQ(output.size(), 1600 * 2);
}

TEST(ConverterTest, floatInputIsClippedAndNotANumberIsSilence)
{
    auto converter = converterFor({16000, 1, PcmSampleFormat::Float}, 16000, 1);
    const QByteArray output = converter.convert(encode({std::nanf(""), 2.0f, -3.0f, 0.25f}, PcmSampleFormat::Float));
    // At equal rates and one channel each sample gives one 16-bit sample, with no filter delay to
    // skip: four in, eight bytes out. 0.25 * 32768 is 8192.
    ASSERT_EQ(output.size(), 8);
    EXPECT_EQ(qFromLittleEndian<qint16>(output.constData()), 0);
    EXPECT_EQ(qFromLittleEndian<qint16>(output.constData() + 2), 32767);
    EXPECT_EQ(qFromLittleEndian<qint16>(output.constData() + 4), -32768);
    EXPECT_EQ(qFromLittleEndian<qint16>(output.constData() + 6), 8192);
}

TEST(ConverterTest, keepsChannelsApartWhenAskedForAsMany)
{
    std::vector<float> samples;
    for (int i = 0; i < 3200; ++i) {
        samples.push_back(0.25f);
        samples.push_back(-0.5f);
    }
    auto converter = converterFor({32000, 2, PcmSampleFormat::Float}, 16000, 2);
    const QByteArray output = converter.convert(encode(samples, PcmSampleFormat::Float));
    // Half the rate makes 1600 frames of 3200, each two 16-bit samples wide.
    ASSERT_EQ(output.size(), 1600 * 4);
    // Past the filter's start-up a steady level stays exactly that level per channel.
    const qsizetype late = output.size() - 4;
    // The two levels differ in size and sign, so swapped or mixed channels would show: 0.25 gives
    // 8192 and -0.5 gives -16384.
    EXPECT_EQ(qFromLittleEndian<qint16>(output.constData() + late), 8192);
    EXPECT_EQ(qFromLittleEndian<qint16>(output.constData() + late + 2), -16384);
}

TEST(ConverterTest, refusesFormatsWithoutRateOrChannels)
{
    // Each call zeroes one value and keeps the others valid: input rate, input channels, output
    // rate, output channels.
    EXPECT_FALSE(PcmStreamConverter::create({0, 1, PcmSampleFormat::Int16}, 16000, 1).has_value());
    EXPECT_FALSE(PcmStreamConverter::create({48000, 0, PcmSampleFormat::Float}, 16000, 1).has_value());
    EXPECT_FALSE(PcmStreamConverter::create({48000, 1, PcmSampleFormat::Float}, 0, 1).has_value());
    EXPECT_FALSE(PcmStreamConverter::create({48000, 1, PcmSampleFormat::Float}, 16000, 0).has_value());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

QByteArray constant16(int frames, int channels, qint16 value)
{
    // The loop below writes every byte, so the array need not be cleared first.
    QByteArray bytes(frames * channels * 2, Qt::Uninitialized);
    for (int i = 0; i < frames * channels; ++i) {
        qToLittleEndian<qint16>(value, bytes.data() + 2 * i);
    }
    return bytes;
}

TEST(ConverterTest, aSteadyLevelComesOutExactlyWhateverThePhase)
{
    // Every phase of every filter passes a steady level unchanged, full scale included.
    for (const int rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000}) {
        // Full scale is the sharpest probe. If a row of 15-bit taps added up to 32767 instead of
        // 32768, 12345 would still round to 12345, but 32767 would come out as 32766.
        for (const qint16 level : {qint16(-32768), qint16(-1), qint16(1), qint16(12345), qint16(32767)}) {
            auto converter = converterFor({rate, 1, PcmSampleFormat::Int16});
            const QByteArray output = converter.convert(constant16(rate / 2, 1, level));
            // Odd rates reach 8000 too: 11025 / 2 is 5512 frames, which make 7999.27 output
            // frames, rounded up.
            ASSERT_EQ(output.size(), 8000 * 2);
            // Past the filter's start-up (its history starts silent).
            for (qsizetype i = 2 * 400; i < output.size(); i += 2) {
                // i counts bytes, so the loop starts at frame 400, 25 ms into the output.
                ASSERT_EQ(qFromLittleEndian<qint16>(output.constData() + i), level)
                    << rate << " Hz, frame " << i / 2;
            }
        }
    }
}

TEST(ConverterTest, aDownMixIsTheAverageRoundedHalfToEven)
{
    // Left, right and their average; at equal rates nothing but the mix touches the samples.
    struct Pair {
        qint16 left;
        qint16 right;
        qint16 mixed;
    };
    // {2, 3} averages 2.5 and gives 2, {1, 2} averages 1.5 and also gives 2, and {-7, 0} averages
    // -3.5 and gives -4. Rounding halves up or away from zero would fail at least one pair.
    const Pair pairs[] = {{1, 2, 2},           {2, 3, 2},           {-1, -2, -2},         {-3, -2, -2},
                          {32767, 32767, 32767}, {-32768, -32768, -32768}, {32767, -32768, 0}, {-32768, 32767, 0},
                          {100, -101, 0},      {-7, 0, -4},         {5, 0, 2}};
    // Enough frames that both the eight-frame steps and the single frames after them are used.
    std::vector<Pair> frames;
    // Three rounds of 11 pairs make 33 frames: four steps of eight and one single frame.
    for (int i = 0; i < 3; ++i) {
        frames.insert(frames.end(), std::begin(pairs), std::end(pairs));
    }
    QByteArray int16Input;
    std::vector<float> floatSamples;
    for (const Pair& p : frames) {
        char buffer[2];
        qToLittleEndian<qint16>(p.left, buffer);
        int16Input.append(buffer, 2);
        qToLittleEndian<qint16>(p.right, buffer);
        int16Input.append(buffer, 2);
        // A 16-bit value over 32768 is exact in float, so both formats carry the same pairs and
        // must give the same averages, ties included.
        floatSamples.push_back(static_cast<float>(p.left) / 32768.0f);
        floatSamples.push_back(static_cast<float>(p.right) / 32768.0f);
    }
    const QByteArray floatInput = encode(floatSamples, PcmSampleFormat::Float);
    for (const auto& [format, input] : {std::pair{PcmSampleFormat::Int16, int16Input},
                                        std::pair{PcmSampleFormat::Float, floatInput}}) {
        auto converter = converterFor({16000, 2, format});
        const QByteArray output = converter.convert(input);
        ASSERT_EQ(output.size(), static_cast<qsizetype>(frames.size() * 2));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(qFromLittleEndian<qint16>(output.constData() + 2 * i), frames[i].mixed)
                << (format == PcmSampleFormat::Int16 ? "int16" : "float") << " frame " << i << ": "
                << frames[i].left << " + " << frames[i].right;
        }
    }
}

}  // namespace
}  // namespace nuvra
