// Dictation across the whole desktop path on a private X server: the user's Control+Alt+D through the
// app's key grab, the microphone, the dictation socket, and Control+V from the host into another
// program's text field.

#include "dictation/speech_to_cursor_service.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_speech_to_cursor.h"
#include "native/speech_to_cursor_channel.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/global_hotkeys.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "recording/fake_recorder_host.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"

#include "support/child_process.h"
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Runs the text field program as a child process and collects the lines it prints. Tests learn
// what the other program has seen only through these lines, so they wait for a line to appear
// instead of reading the window.
class Probe {
public:
    explicit Probe(const test::XvfbServer& server)
    {
        process.setProcessEnvironment(server.environment());
        // Errors of the child go straight to the test's own error output, so standard output
        // carries nothing but the lines read below.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // One signal may bring several lines or part of one. The loop takes the complete lines and
        // leaves a partial one in the buffer until its end arrives.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral(NUVRA_X11_TEXT_FIELD_PROBE), {QStringLiteral("--title"), QStringLiteral("Editor")});
    }
    // The child is ended while both members still exist, so output that comes in during the wait
    // still has a list to go into.
    ~Probe()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    bool has(const QString& line) const { return lines.contains(line); }
    // The child reports its text as Base64 of the UTF-8 bytes, which keeps umlauts and line breaks
    // on one line. The whole text must match: a field holding just d would be reported as "text
    // ZA==", so one stray letter before the sentence makes this false.
    bool hasText(const QString& text) const
    {
        return lines.contains(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64()));
    }

    test::ChildProcess process;
    QStringList lines;
};

// Asks the child to put text on the clipboard and waits for its answer, at most 500 times 10 ms,
// about 5 seconds. The text is taken by value because the coroutine still needs its parameters
// after it has been suspended.
QCoro::Task<bool> clipInto(Probe* probe, QString text, QObject* owner)
{
    // Earlier answers stay in the list, so a new one is recognised by the higher count and not by
    // the mere presence of the line.
    const int before = int(probe->lines.count(QStringLiteral("clipped")));
    probe->process.write("clip " + text.toUtf8().toBase64() + '\n');
    for (int i = 0; i < 500 && probe->lines.count(QStringLiteral("clipped")) == before; ++i) {
        const bool waited = co_await PendingWork::sleep(owner, 10ms);
        if (!waited)
            co_return false;
    }
    co_return probe->lines.count(QStringLiteral("clipped")) > before;
}

QCoro::Task<std::optional<QString>> fixedToken()
{
    co_return QStringLiteral("tok-x11");
}

// Sends one key event as if typed. Asking for the input focus and waiting for the reply forces a
// round trip, so the server has processed the event when this returns and successive keys keep
// their order. The reply is allocated by xcb and has to be freed.
void key(xcb_connection_t* connection, xcb_window_t root, quint8 type, quint8 code)
{
    xcb_test_fake_input(connection, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

TEST(DictationX11IntegrationTest, ControlAltDDictatesTheSentenceIntoAnotherProgram)
{
    test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    Probe probe(server);
    // The desktop part may start only once the child has announced itself; the line carries more
    // after the word, hence the prefix test.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(probe.lines.begin(), probe.lines.end(), [](const QString& l) { return l.startsWith(u"ready "); });
    }));

    LogCapture logs;
    QTemporaryDir dir;
    QObject owner;
    channels::ChannelBridge bridge;
    host::SpeechToCursorBridge::PasteOptions paste;
    // Paste, hotkeys and the simulated user all use the private display, so no key reaches the
    // desktop the test runs on.
    paste.display = server.display().toLatin1();
    host::serveSpeechToCursorChannel(channels::MethodChannel(&bridge.hostMessenger(), "nuvra/speech_to_cursor"),
                                     &owner, paste);
    test::FakeRecorderHost recorder{bridge.hostMessenger()};
    fakes::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    fakes::FakeSpeechToCursor dictation(backend);
    dictation.setExpectedToken(QStringLiteral("tok-x11"));
    std::unique_ptr<X11GlobalHotkeys> hotkeys = X11GlobalHotkeys::open(paste.display);
    ASSERT_TRUE(hotkeys);

    SpeechToCursorOptions options;
    options.messenger = &bridge.appMessenger();
    options.hotkeys = hotkeys.get();
    options.token = [] { return fixedToken(); };
    options.webSocketBaseUrl = [&] { return backend.wsBase().toString(); };
    // The lambdas refer to locals declared before the service, which are therefore destroyed after
    // it.
    options.writeClipboard = [&](QString text) { return clipInto(&probe, text, &owner); };
    options.audio.diagnosticsFile = [&] { return std::optional<QString>(dir.filePath("diag.log")); };
    options.audio.autoGain = [] { return false; };
    options.stopTail = 20ms;
    SpeechToCursorService service(options);
    service.initialize();

    xcb_connection_t* user = xcb_connect(paste.display.constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(user)).data->root;
    // The modifiers go down before the letter, because a key grab matches the modifier state at
    // the moment the letter is pressed.
    key(user, root, XCB_KEY_PRESS, 37);  // Control_L
    key(user, root, XCB_KEY_PRESS, 64);  // Alt_L
    key(user, root, XCB_KEY_PRESS, 40);  // d
    ASSERT_TRUE(waitUntil([&] { return service.phase() == SpeechToCursorPhase::recording; }));
    recorder.push(QByteArray(6400, '\x01'));
    // The count is tested first, so connection(0) is touched only once it exists.
    ASSERT_TRUE(waitUntil([&] { return dictation.connectionCount() == 1 && !dictation.connection(0).audio().isEmpty(); }));
    key(user, root, XCB_KEY_PRESS, 40);  // a repeat of the held key changes nothing
    key(user, root, XCB_KEY_RELEASE, 40);
    // The modifiers are still down for a moment; the paste waits for them.
    test::spinFor(50ms);
    key(user, root, XCB_KEY_RELEASE, 64);
    key(user, root, XCB_KEY_RELEASE, 37);

    // The umlaut makes the sentence prove the encoding along the whole path, from the socket over
    // the clipboard to the field.
    const QString sentence = QStringLiteral("Der Patient klagt über Kopfschmerzen seit drei Tagen.");
    ASSERT_TRUE(waitUntil([&] { return probe.hasText(sentence); }));
    // A second connection would mean that the repeated key press had started another dictation.
    EXPECT_EQ(dictation.connectionCount(), 1);
    EXPECT_EQ(dictation.connection(0).framesAfterStop(), 0);
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("Kopfschmerzen"))) << line.toStdString();

    // The service is shut down and its audio helpers have to be gone before the recorder, the
    // bridge and the other locals it uses are destroyed.
    service.dispose();
    ASSERT_TRUE(waitUntil([&] { return service.liveAudioHelpers() == 0; }));
    xcb_disconnect(user);
}

}  // namespace
}  // namespace nuvra
