// A long consultation: 16 kHz mono audio pushed faster than real time from a stepped microphone
// through the host's recorder channel, the real recording controller, its session socket and the
// dispatch into the documentation holder, with the conversation page showing the record, to the
// speech backend's loopback fake, which drops the connection without a close frame every 10 minutes
// of audio and sends the transcript so far every minute. The fake runs in a child process (this
// program started with "--speech-peer"), so that the audio it keeps is not counted here.
// Checks: bytes in = bytes out (count and SHA-256), RSS growth from minute 5 to the end <= 5 MB, the
// final transcript of the whole recording in the page's transcript text widget. Prints the CPU time
// of this process per audio hour.
// Duration: 60 minutes of audio, or --minutes N / NUVRA_SOAK_MINUTES; outages: --outage-every M /
// NUVRA_SOAK_OUTAGE_MINUTES (10); so that it can also run short.
#include "fakes/fake_backend.h"
#include "fakes/fake_speech_backend.h"
#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/channels/application_messenger.h"
#include "platform/channels/channel_bridge.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "recorder/audiotap_macos_plugin.h"
#include "recorder/pcm_stream_converter.h"
#include "recorder/recorder_stream_delegate.h"
#include "recorder/wav_file_audio_input.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "conversation/conversation_page.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace nuvra;

namespace {

constexpr int kRate = 16000;
constexpr qint64 kBytesPerSecond = kRate * 2;
const QString kToken = QStringLiteral("soak-access-token");

// The transcript the backend holds after `minutes` minutes: a sentence or two per minute.
QString transcriptAfter(int minutes)
{
    QString text;
    for (int m = 1; m <= minutes; ++m) {
        text += QStringLiteral("Minute %1: Die Patientin berichtet über anhaltende Beschwerden im Bereich des Rachens, "
                               "die Untersuchung zeigt einen geröteten Rachenring ohne Beläge, die Lymphknoten sind "
                               "tastbar, wir besprechen das weitere Vorgehen und die Kontrolle in einer Woche. ")
                    .arg(m);
    }
    return text.trimmed();
}

QByteArray transcriptFrame(const QString& transcript)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("transcript"), transcript},
                                     {QStringLiteral("temporarytranscript"), QString()}})
        .toJson(QJsonDocument::Compact);
}

// The child: the speech backend's fake with the long script; reports what it received once its
// standard input ends.
int speechPeerMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 2 ? QByteArray(argv[2]).toInt() : 60;
    const int outageEvery = argc > 3 ? QByteArray(argv[3]).toInt() : 10;
    fakes::FakeBackend backend;
    if (!backend.listen()) {
        return 2;
    }
    fakes::FakeSpeechBackend speech(backend);
    speech.setExpectedToken(kToken);
    using T = fakes::SpeechStep::Trigger;
    QList<fakes::SpeechStep> script;
    for (int m = 1; m <= minutes; ++m) {
        script.append(fakes::SpeechStep::text(T::audioBytes, transcriptFrame(transcriptAfter(m)), m * 60 * kBytesPerSecond));
    }
    for (int m = outageEvery; m < minutes; m += outageEvery) {
        // Just after that minute's transcript went out.
        script.append(fakes::SpeechStep::abortConnection(T::audioBytes, m * 60 * kBytesPerSecond + kBytesPerSecond / 10));
    }
    script.append(fakes::SpeechStep::text(T::recordingStopped, R"({"status":"recording_stopped_acknowledged"})"));
    script.append(fakes::SpeechStep::text(T::recordingStopped, transcriptFrame(transcriptAfter(minutes) + QStringLiteral(" Ende."))));
    script.append(fakes::SpeechStep::text(T::recordingStopped, R"({"status":"transcription_complete"})"));
    speech.setScript(script);
    // What arrived, after the frame's own steps ran (an outage's drop included), so that the other
    // side can keep in step with what a real-time microphone would have in flight.
    QObject::connect(&speech, &fakes::FakeSpeechBackend::frameReceived, &app, [&speech] {
        QTimer::singleShot(0, &speech, [&speech] {
            std::printf("got %lld\n", static_cast<long long>(speech.totalAudioBytes()));
            std::fflush(stdout);
        });
    });
    std::printf("url %s\n", qPrintable(backend.httpBase().toString()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            return;
        }
        input.setEnabled(false);
        bool stopped = false;
        for (const fakes::SpeechConnection& connection : speech.connections()) {
            stopped = stopped || connection.recordingStopped;
        }
        const QByteArray audio = speech.allAudio();
        std::printf("report %lld %s %d %d\n", static_cast<long long>(audio.size()),
                    crypto::sha256(audio).toHex().constData(), speech.connectionCount(), stopped ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}

class SignedIn final : public AuthSessionSource {
public:
    std::optional<AuthSession> currentSession() const override
    {
        return AuthSession{kToken, QStringLiteral("soak-refresh"), QStringLiteral("user-1"),
                           QDateTime::currentSecsSinceEpoch() + 24 * 3600};
    }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override { return refresh(); }

private:
    static QCoro::Task<std::expected<AuthSession, QString>> refresh()
    {
        co_return std::unexpected(QStringLiteral("not needed"));
    }
};

bool spinUntil(const std::function<bool()>& done, int limitMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) {
            return false;
        }
        // Waits for events, so that a wait costs no CPU of its own.
        QTimer guard;
        guard.start(2);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (row.startsWith("VmRSS:")) {
                return row.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            }
        }
    }
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A voice-like signal: two tones whose mix drifts, so that no block repeats the one before.
WavAudio consultationAudio(qint64 frames)
{
    WavAudio audio{PcmFormat{kRate, 1, PcmSampleFormat::Int16}, {}};
    audio.data.resize(frames * 2);
    char* p = audio.data.data();
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double v = 0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * (440.0 + 40.0 * std::sin(t / 7.0)) * t);
        qToLittleEndian<qint16>(static_cast<qint16>(std::lround(v * 32767.0)), p);
        p += 2;
    }
    return audio;
}

// The standard sections, so that the page needs no hosted categories.
QList<CategoryConfiguration> standardSections()
{
    QList<CategoryConfiguration> categories;
    int order = 0;
    for (const QString& key : PatientFormData::sectionKeys()) {
        CategoryConfiguration category;
        category.key = key;
        category.displayName = key;
        category.order = order++;
        categories << category;
    }
    return categories;
}

int option(int argc, char** argv, const char* name, const char* environment, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == name) {
            return QByteArray(argv[i + 1]).toInt();
        }
    }
    return qEnvironmentVariableIsSet(environment) ? qEnvironmentVariableIntValue(environment) : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--speech-peer") {
        return speechPeerMain(argc, argv);
    }
    const int minutes = option(argc, argv, "--minutes", "NUVRA_SOAK_MINUTES", 60);
    const int outageEvery = option(argc, argv, "--outage-every", "NUVRA_SOAK_OUTAGE_MINUTES", 10);
    if (minutes < 2 || outageEvery < 1) {
        std::fprintf(stderr, "usage: recording_soak_bench [--minutes N (>= 2)] [--outage-every M (>= 1)]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("NUVRA_SOAK_LOG")) {
        installDefaultLogSink();
    }

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--speech-peer"), QString::number(minutes), QString::number(outageEvery)});
    QByteArray peerOutput;
    if (!spinUntil([&] {
            peerOutput += peer.readAllStandardOutput();
            return peerOutput.contains('\n') || peer.state() == QProcess::NotRunning;
        }) ||
        !peerOutput.startsWith("url ")) {
        std::fprintf(stderr, "the speech backend's fake did not start\n");
        return 2;
    }
    const QUrl backendUrl(QString::fromLatin1(peerOutput.left(peerOutput.indexOf('\n')).mid(4).trimmed()));
    peerOutput = peerOutput.mid(peerOutput.indexOf('\n') + 1);
    // The peer's "got" lines; the rest of its output is kept for its report.
    qint64 peerReceived = 0;
    QByteArray report;
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &peer, [&] {
        peerOutput += peer.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = peerOutput.indexOf('\n')) >= 0) {
            const QByteArray line = peerOutput.left(end);
            peerOutput.remove(0, end + 1);
            if (line.startsWith("got ")) {
                peerReceived = line.mid(4).toLongLong();
            } else {
                report += line + '\n';
            }
        }
    });

    // The audio is made before the recording starts: it is not part of the growth measured.
    const qint64 totalFrames = qint64(minutes) * 60 * kRate;
    const WavAudio audio = consultationAudio(totalFrames);
    QPointer<WavFileAudioInput> microphone;
    const AudioInputFactory factory = [&]() -> std::unique_ptr<AudioInput> {
        auto input = std::make_unique<WavFileAudioInput>(audio, QStringLiteral("Praxis-Mikrofon"),
                                                         WavFileAudioInput::Options{.intervalMs = 0});
        microphone = input.get();
        return input;
    };

    BackendEndpoints endpoints;
    endpoints.local = backendUrl;
    AppConfig::setEndpoints(endpoints);
    AppConfig::setServerModeInMemory(ServerMode::local);
    AuthSessionSource::setInstance(std::make_shared<SignedIn>());
    auto preferences = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(preferences);
    WebSocketConnector connector;
    WebSocketConnector::setInstance(&connector);
    channels::ChannelBridge bridge;
    channels::setApplicationMessenger(&bridge.appMessenger());
    auto plugin = AudiotapMacOsPlugin::registerWith(&bridge.hostMessenger(), factory);

    // The socket's clock runs with real time and jumps with the audio pushed: a connection that
    // lived ten minutes of audio is no rapid cycle, however fast the audio goes, and its waits pass.
    qint64 steppedFrames = 0;
    QElapsedTimer socketClock;
    socketClock.start();
    GlobalProviderContainer container;
    container.registerFactory(providers::recordingState, [&steppedFrames, &socketClock](GlobalProviderContainer& c) {
        RecordingSessionControllerOptions options;
        options.socketOptions.nowMs = [&steppedFrames, &socketClock] {
            return socketClock.elapsed() + steppedFrames * 1000 / kRate;
        };
        return std::make_unique<RecordingSessionController>(
            PatientFormNotifier::of(c), c.read<FieldProtection>(providers::fieldProtection),
            c.read<VoiceModeNotifier>(providers::voiceMode), c.read<SessionPhaseNotifier>(providers::sessionPhase),
            c.read<TranslationNotifier>(providers::translation), options);
    });
    PatientFormNotifier* form = PatientFormNotifier::of(container);
    RecordingSessionController* controller = RecordingSessionController::of(container);
    WebSocketCoordinator* coordinator = WebSocketCoordinator::of(container);
    const QString patient = QStringLiteral("42");
    form->setPatientId(patient);
    controller->onPatientChanged(patient);

    ConversationPageOptions pageOptions;
    pageOptions.holder = [form] { return form; };
    pageOptions.recording = [controller] { return controller; };
    pageOptions.coordinator = [coordinator] { return coordinator; };
    pageOptions.preferences = preferences.get();
    pageOptions.listMicrophones = [] {
        return []() -> QCoro::Task<std::expected<QList<InputDevice>, QString>> { co_return QList<InputDevice>{}; }();
    };
    pageOptions.categories = []() -> QCoro::Task<QList<CategoryConfiguration>> { co_return standardSections(); };
    auto page = std::make_unique<ConversationPage>(
        ConversationPageArguments{patient, QString(), std::nullopt, std::nullopt, false, std::nullopt}, pageOptions);
    page->resize(1280, 900);
    page->show();
    auto* transcriptView = page->findChild<QPlainTextEdit*>(QStringLiteral("transcriptView"));
    if (transcriptView == nullptr) {
        std::fprintf(stderr, "the conversation page has no transcript widget\n");
        return 2;
    }

    QStringList errors;
    controller->setMessageSink([coordinator](const QString& text, const SessionStamp& stamp) { coordinator->enqueue(text, stamp); });
    controller->setErrorCallback([&errors](const QString& message) { errors.append(message); });

    QCoro::waitFor(controller->startRecording(patient));
    if (controller->state().state != RecordingState::recording || microphone.isNull()) {
        std::fprintf(stderr, "the recording did not start: %s\n", qPrintable(errors.join(QStringLiteral(" | "))));
        return 2;
    }

    QElapsedTimer wall;
    wall.start();
    const double cpuAtStart = cpuSeconds();
    const qint64 baselineFrames = totalFrames * 5 / 60;  // minute 5 of an hour
    double rssAtBaseline = 0;
    double rssPeak = 0;
    qint64 dropped = 0;
    const int block = kRate / 10;
    // The host's tap hands blocks on once it has gathered this many frames.
    const qint64 tapFrames = StreamDelegateOptions{}.tapBufferFrames;
    qint64 gatheredFrames = 0;
    for (qint64 second = 0; steppedFrames < totalFrames; ++second) {
        for (int i = 0; i < 10 && steppedFrames < totalFrames; ++i) {
            microphone->step(block);
            steppedFrames += block;
            gatheredFrames = gatheredFrames + block >= tapFrames ? 0 : gatheredFrames + block;
            const qint64 handedOn = steppedFrames - gatheredFrames;
            // Faster than real time, but with no more in flight than a real-time microphone has: the
            // next block goes once the backend holds every byte the socket does not keep.
            spinUntil([&] {
                const auto* socket = controller->sessionSocket();
                return controller->state().state == RecordingState::idle ||
                       peerReceived >= handedOn * 2 - (socket != nullptr ? socket->bufferedBytes() : 0);
            });
            // A drop that came with that block is seen before the next one goes.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        // While a reconnect waits, a microphone delivers only seconds.
        spinUntil([&] {
            const auto* socket = controller->sessionSocket();
            return controller->state().state == RecordingState::idle || socket == nullptr ||
                   socket->bufferedBytes() < 4 * kBytesPerSecond;
        });
        if (controller->state().state == RecordingState::idle) {
            std::fprintf(stderr, "the recording ended early: %s\n", qPrintable(errors.join(QStringLiteral(" | "))));
            break;
        }
        if (const auto* socket = controller->sessionSocket(); socket != nullptr) {
            dropped = std::max(dropped, socket->droppedBytes());
        }
        if (steppedFrames >= baselineFrames && rssAtBaseline == 0) {
            rssAtBaseline = residentMB();
        }
        if (second % 60 == 0) {
            rssPeak = std::max(rssPeak, residentMB());
        }
    }
    const double rssAtEnd = residentMB();
    rssPeak = std::max(rssPeak, rssAtEnd);
    spinUntil([&] { return controller->state().state == RecordingState::recording; });
    QCoro::waitFor(controller->stopRecording());
    const bool idle = spinUntil([&] { return controller->state().state == RecordingState::idle; });
    const QString finalTranscript = transcriptAfter(minutes) + QStringLiteral(" Ende.");
    const bool shown = spinUntil([&] {
        return coordinator->queueSize() == 0 && !coordinator->isDraining() && transcriptView->toPlainText() == finalTranscript;
    });
    const double cpu = cpuSeconds() - cpuAtStart;
    if (!shown) {
        std::fprintf(stderr, "record: patient %s, transcript %lld characters; page patient %s; coordinator queue %d\n",
                     qPrintable(form->patientId()), static_cast<long long>(form->state().transcript.size()),
                     qPrintable(page->patientId()), int(coordinator->queueSize()));
    }
    const double wallSeconds = double(wall.elapsed()) / 1000.0;

    peer.closeWriteChannel();
    spinUntil([&] { return report.contains("report ") && report.endsWith('\n'); });
    peer.waitForFinished(10000);
    const QList<QByteArray> fields = report.mid(report.indexOf("report ")).trimmed().split(' ');

    auto converter = PcmStreamConverter::create(audio.format, kRate, 1);
    const QByteArray expected = converter ? converter->convert(audio.data.left(steppedFrames * 2)) : QByteArray();
    const long long received = fields.value(1).toLongLong();
    const bool bytesMatch = !expected.isEmpty() && received == expected.size() &&
                            fields.value(2) == crypto::sha256(expected).toHex();

    const double audioSeconds = double(steppedFrames) / kRate;
    const double growth = rssAtEnd - rssAtBaseline;
    std::printf("%.0f min of audio in %.1f s (%.0fx real time), %d connections, recording_stopped %s, errors: %s\n",
                audioSeconds / 60, wallSeconds, audioSeconds / wallSeconds, fields.value(3).toInt(),
                fields.value(4) == "1" ? "sent" : "missing", errors.isEmpty() ? "none" : qPrintable(errors.join(QStringLiteral(" | "))));
    std::printf("CPU of the app side: %.2f s, %.2f s per audio hour\n", cpu, cpu * 3600 / audioSeconds);
    std::printf("RSS at minute %.0f: %.1f MB, at the end: %.1f MB, peak %.1f MB\n", double(baselineFrames) / kRate / 60,
                rssAtBaseline, rssAtEnd, rssPeak);
    bool pass = true;
    const auto goal = [&pass](bool ok, const char* text) {
        pass = pass && ok;
        std::printf("%s: %s\n", text, ok ? "PASS" : "FAIL");
    };
    std::printf("bytes in %lld, bytes at the backend %lld, dropped by the socket %lld\n",
                static_cast<long long>(expected.size()), received, static_cast<long long>(dropped));
    if (!bytesMatch && received < expected.size()) {
        const int outages = int(fields.value(3).toInt()) - 1;
        std::printf("lost %.1f s of audio over %d outages (%.1f s each, at %.0fx real time)\n",
                    double(expected.size() - received) / kBytesPerSecond, outages,
                    outages > 0 ? double(expected.size() - received) / kBytesPerSecond / outages : 0.0,
                    audioSeconds / wallSeconds);
    }
    goal(bytesMatch, "bytes in = bytes out, in order (SHA-256)");
    std::printf("RSS growth %.2f MB (goal <= 5 MB)\n", growth);
    goal(growth <= 5.0, "RSS growth");
    std::printf("transcript widget holds %lld characters, the final transcript %lld\n",
                static_cast<long long>(transcriptView->toPlainText().size()), static_cast<long long>(finalTranscript.size()));
    goal(idle && shown && fields.value(4) == "1", "final transcript of the whole recording in the page's text widget");

    page.reset();
    container.dispose();
    plugin.reset();
    channels::setApplicationMessenger(nullptr);
    WebSocketConnector::setInstance(nullptr);
    AuthSessionSource::setInstance(nullptr);
    Preferences::setInstance(nullptr);
    return pass ? 0 : 1;
}
