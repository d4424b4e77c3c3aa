// The installed program as a practice runs it: the real `nuvra` started beside the real devstack, signed
// in through the desktop's keyring, on a loopback of its own (so that the fixed local ports compiled
// into it are free and nothing outside is reached). What it does is read from its log and from the
// hosted tables, never from inside.

#include "accounts/auth_service.h"
#include "dictation/hotkey_preferences.h"
#include "dictation/physical_key.h"
#include "e2e/private_network.h"
#include "fakes/totp_code.h"
#include "integration/api_integration_configuration.h"
#include "integration/emr_info.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/preferences.h"
#include "platform/private_session_bus.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "pvs_api/duria_client.h"
#include "pvs_api/pvs_deep_link_parser.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"
#include "patients/patient_name_cipher.h"
#include "wav_file.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include "support/child_process.h"
#include <QRegularExpression>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

const QString kProgram = QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra");
const QString kDevstack = QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra_devstack");
// The project key of the environment built into the app (assets/env.devstack).
const QString kAnonKey = QStringLiteral("devstack-anon-key");
const QString kEmail = QStringLiteral("praxis@devstack.local");

QString randomHex(int bytes)
{
    const auto random = crypto::randomBytes(bytes);
    return random ? QString::fromLatin1(random->toHex()) : QString();
}

// Twenty seconds of a quiet tone as the microphone, 16 kHz mono.
bool writeToneWav(const QString& path)
{
    constexpr int rate = 16000;
    QByteArray pcm;
    for (int i = 0; i < 20 * rate; ++i) {
        const qint16 sample = qint16(3000 * std::sin(2 * M_PI * 440.0 * i / rate));
        pcm.append(char(sample & 0xFF));
        pcm.append(char((sample >> 8) & 0xFF));
    }
    const QByteArray wav = test::wavOf16kMono(pcm);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// A program started by the test, its merged output kept as it arrives.
struct Program {
    test::ChildProcess process;
    QByteArray output;

    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        return process.waitForStarted(5000);
    }
    const QByteArray& read()
    {
        output += process.readAll();
        return output;
    }
    bool waitFor(const QByteArray& marker, std::chrono::milliseconds limit = 15s)
    {
        return waitUntil([&] { return read().contains(marker); }, limit);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    ~Program() { stop(); }
};

class StartedAppIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString isolated = test::enterPrivateNetwork();
        // The app's local ports are fixed: without a network of its own the run could meet another's.
        if (isolated.startsWith(QStringLiteral("no network namespace")))
            GTEST_SKIP() << isolated.toStdString();
        ASSERT_TRUE(isolated.isEmpty()) << isolated.toStdString();
        ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
        ASSERT_TRUE(QFileInfo(kDevstack).isExecutable()) << kDevstack.toStdString();
        password = QStringLiteral("Praxis-") + randomHex(6);

        // The devstack on its default ports, which are the app's local ones.
        ASSERT_TRUE(devstack.start(kDevstack,
                                   QStringList{QStringLiteral("--anon-key"), kAnonKey, QStringLiteral("--jwt-secret"),
                                               randomHex(32), QStringLiteral("--token-lifetime"), QStringLiteral("3600"),
                                               QStringLiteral("--seed-password"), password} +
                                       devstackSeedArguments(),
                                   QProcessEnvironment::systemEnvironment()));
        ASSERT_TRUE(devstack.waitFor("devstack: hosted auth and tables on", 40s)) << devstack.output.toStdString();

        QString problem;
        bus = test::sharedSessionBus(&problem);
        ASSERT_NE(bus, nullptr) << problem.toStdString();
        keyring = std::make_unique<test::GnomeKeyring>(*bus);
        ASSERT_TRUE(keyring->isRunning()) << keyring->error().toStdString();
        store = std::make_shared<KeychainSecureStore>();
        SecureStore::setInstance(store);

        prefsPath = home.configHome() + QStringLiteral("/Quorvel Labs/Quorvel/preferences.json");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(prefsPath).absolutePath()));
        auto opened = FilePreferences::open(prefsPath);
        ASSERT_TRUE(opened.has_value());
        preferences = *opened;
        Preferences::setInstance(preferences);
        ASSERT_TRUE(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("local")));

        signIn();
    }

    // What the devstack seeds besides its demo practices.
    virtual QStringList devstackSeedArguments() const { return {}; }

    void TearDown() override
    {
        app.stop();
        client.reset();
        Preferences::setInstance(nullptr);
        SecureStore::setInstance(nullptr);
        keyring.reset();
        devstack.stop();
    }

    // The README's first practice signs in once with its second factor; its session and the hash of
    // its password are left in the keyring, as a sign-in in the app leaves them.
    void signIn()
    {
        SupabaseOptions options;
        options.url = QUrl(QStringLiteral("http://127.0.0.1:54321"));
        options.anonKey = kAnonKey;
        options.autoRefresh = false;
        client = std::make_unique<SupabaseClient>(http, *store, options);
        SupabaseAuth& auth = client->auth();
        const auto signedIn = await(auth.signInWithPassword(kEmail, password));
        ASSERT_TRUE(signedIn.has_value()) << signedIn.error().toString().toStdString();
        const auto enrolled = await(auth.enrollTotp(QStringLiteral("E2E")));
        ASSERT_TRUE(enrolled.has_value() && enrolled->totp) << devstack.read().toStdString();
        const auto challenge = await(auth.challenge(enrolled->id));
        ASSERT_TRUE(challenge.has_value()) << challenge.error().toString().toStdString();
        const QString code = fakes::totp::codeAt(enrolled->totp->secret, QDateTime::currentSecsSinceEpoch());
        const auto verified = await(auth.verify(enrolled->id, *challenge, code));
        ASSERT_TRUE(verified.has_value()) << verified.error().toString().toStdString();
        ASSERT_EQ(auth.assuranceLevel().value_or(AssuranceLevel{}).currentLevel.value_or(QString()), QStringLiteral("aal2"));
        const QString token = auth.session()->accessToken;
        ASSERT_TRUE(waitUntil([&] {
            const auto stored = await(store->read(QStringLiteral("supabase.auth.token")));
            return stored && stored->has_value() && (*stored)->contains(token);
        }));
        const auto hashed = await(storeUserPasswordHash(password));
        ASSERT_TRUE(hashed.has_value()) << hashed.error().toString().toStdString();
    }

    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        return env;
    }

    // Started in the test's home; back once its settings are loaded.
    void startApp(const QStringList& arguments, const QProcessEnvironment& env)
    {
        app.process.setWorkingDirectory(home.path());
        ASSERT_TRUE(app.start(kProgram, arguments, env));
        ASSERT_TRUE(app.waitFor("AppConfig: Server mode = local", 20s)) << app.output.toStdString();
    }

    // The stored, encrypted name of a patient row, decrypted as the app does with the practice's key.
    QString storedPatientName(const QString& id)
    {
        const auto row = await(client->from(QStringLiteral("patients"))
                                   .select(QStringLiteral("id, patientnumber"))
                                   .eq(QStringLiteral("id"), id.toLongLong())
                                   .single());
        if (!row)
            return QStringLiteral("no row: ") + row.error().toString();
        const PatientNameCipher cipher;
        return await(cipher.decrypt(row->value(QStringLiteral("patientnumber")).toString(), hashUserPassword(password)));
    }

    void expectNoPatientDataIn(const QByteArray& log, const QStringList& secrets)
    {
        const QString text = QString::fromUtf8(log);
        for (const QString& secret : secrets)
            EXPECT_FALSE(text.contains(secret)) << secret.toStdString() << " in the log:\n" << log.toStdString();
        EXPECT_FALSE(text.contains(password)) << log.toStdString();
    }

    // The app's stored settings as it last wrote them, each key to its value, read without
    // touching the file.
    QJsonObject storedPreferences() const
    {
        QFile file(prefsPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
        QJsonObject values;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            values.insert(it.key(), it.value().toObject().value(QStringLiteral("value")));
        return values;
    }

    test::IsolatedHome home;
    QString prefsPath;
    Program devstack;
    Program app;
    QString password;
    const test::PrivateSessionBus* bus = nullptr;
    std::unique_ptr<test::GnomeKeyring> keyring;
    std::shared_ptr<KeychainSecureStore> store;
    std::shared_ptr<FilePreferences> preferences;
    HttpClient http;
    std::unique_ptr<SupabaseClient> client;
};

TEST_F(StartedAppIntegrationTest, ADuriaLinkOpensTheFakesPatientAtStartAndFromASecondLaunch)
{
    // Duria as the devstack serves it (its production application id), set up as the API page saves it.
    ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
    configuration.activeProvider = ApiProvider::duria;
    DuriaConnectionSettings duria;
    duria.baseUrl = QStringLiteral("http://127.0.0.1:52773/api/duria");
    duria.applicationId = QStringLiteral("3B1D7C42-5A90-4F6E-8C13-D27A64E0B5F8");
    duria.allowInsecureTransport = true;
    configuration.duria = duria;
    const auto saved = ApiIntegrationConfiguration::save(configuration);
    ASSERT_TRUE(saved.has_value()) << saved.error().toStdString();
    ASSERT_TRUE(await(DuriaCredentialStore::saveUsername(QStringLiteral("praxis"))));
    ASSERT_TRUE(await(DuriaCredentialStore::savePassword(QStringLiteral("Devstack-Praxis-2026"))));

    const QString link = QStringLiteral("nuvra://duria?patient_id=7");
    startApp({link}, appEnvironment());
    const QRegularExpression created(QStringLiteral("Patient created with ID: (\\d+)"));
    QString id;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRegularExpressionMatch match = created.match(QString::fromUtf8(app.read()));
            id = match.captured(1);
            return !id.isEmpty() || app.output.contains("Duria medical-record lookup failed");
        },
        20s))
        << app.output.toStdString();
    ASSERT_FALSE(id.isEmpty()) << app.output.toStdString();
    ASSERT_TRUE(app.waitFor("Recovery complete - patient ready")) << app.output.toStdString();
    // Only the id came with the link: the name and birth date are the fake's record of patient 7.
    EXPECT_EQ(storedPatientName(id),
              formatPatientSummaryLine(QStringLiteral("Erika"), QStringLiteral("Mustermann"), QStringLiteral("1985-03-12"),
                                       QStringLiteral("7")));

    // The same link from a second launch goes to the running app, which finds the patient open.
    test::ChildProcess second;
    second.setProcessEnvironment(appEnvironment());
    second.start(kProgram, {link});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Patient %1 already open").arg(id).toUtf8())) << app.output.toStdString();
    EXPECT_EQ(app.output.count("Patient created with ID"), 1);
    expectNoPatientDataIn(app.output, {QStringLiteral("Erika"), QStringLiteral("Mustermann"), QStringLiteral("1985"),
                                       QStringLiteral("Devstack-Praxis-2026")});
}

// Presses and releases keys on the display as the user's keyboard would.
class Keyboard {
public:
    explicit Keyboard(const QString& display) : connection_(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Keyboard() { xcb_disconnect(connection_); }
    bool ok() const { return xcb_connection_has_error(connection_) == 0; }
    void key(quint8 type, quint8 code)
    {
        xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, root_, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

TEST_F(StartedAppIntegrationTest, ControlAltDDictatesTheDevstacksSentenceIntoAnotherProgram)
{
    test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("microphone.wav"));
    ASSERT_TRUE(writeToneWav(wav));

    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    // A page over the patient list, so that none of its news, contract or update dialogs takes the
    // focus from the editor later.
    startApp({QStringLiteral("--audio-input-file"), wav, QStringLiteral("--open-route"), QStringLiteral("/settings")}, env);
    ASSERT_TRUE(app.waitFor("[SpeechToCursor] Initialized with hotkey")) << app.output.toStdString();
    ASSERT_TRUE(app.waitFor("PatientListScreen: Fetched", 20s)) << app.output.toStdString();

    // The editor is the program in front, with its field focused, once the app is up.
    Program editor;
    ASSERT_TRUE(editor.start(QStringLiteral(NUVRA_X11_TEXT_FIELD_PROBE), {QStringLiteral("--title"), QStringLiteral("Editor")},
                             server.environment()));
    ASSERT_TRUE(editor.waitFor("ready ")) << editor.output.toStdString();

    Keyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.key(XCB_KEY_PRESS, 37);  // Control_L
    keyboard.key(XCB_KEY_PRESS, 64);  // Alt_L
    keyboard.key(XCB_KEY_PRESS, 40);  // d
    ASSERT_TRUE(app.waitFor("[SpeechToCursor] Sent audio_config")) << app.output.toStdString();
    ASSERT_TRUE(app.waitFor("pre-roll chunks")) << app.output.toStdString();
    keyboard.key(XCB_KEY_RELEASE, 40);
    keyboard.key(XCB_KEY_RELEASE, 64);
    keyboard.key(XCB_KEY_RELEASE, 37);

    const QString sentence = QStringLiteral("Der Patient klagt über Kopfschmerzen seit drei Tagen.");
    const QByteArray typed = "text " + sentence.toUtf8().toBase64();
    ASSERT_TRUE(waitUntil([&] { return editor.read().contains(typed); }, 15s))
        << editor.output.toStdString() << "\n--- app:\n" << app.read().toStdString();
    expectNoPatientDataIn(app.read(), {QStringLiteral("Kopfschmerzen")});
}

// On a portal desktop the desktop owns the shortcut: the app binds it again at start because
// dictation was turned on before, the press arrives as the portal's Activated, the text goes to the
// session's clipboard (Klipper) and Control+V through the keystroke permission given earlier.
TEST_F(StartedAppIntegrationTest, ThePortalsShortcutDictatesThroughTheDesktopsClipboardAndKeys)
{
    const QString restoreToken = QStringLiteral("e2e-restore-") + randomHex(8);
    ASSERT_TRUE(preferences->setBool(QStringLiteral("linux_stc_enabled"), true));
    ASSERT_TRUE(await(store->write(QStringLiteral("linux_stc_rd_restore_token"), restoreToken)));
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("microphone.wav"));
    ASSERT_TRUE(writeToneWav(wav));

    QProcessEnvironment env = appEnvironment();
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    Program portal;
    ASSERT_TRUE(portal.start(QStringLiteral(NUVRA_FAKE_PORTAL),
                             {QStringLiteral("--klipper"), QStringLiteral("--valid-token"), restoreToken}, env));
    ASSERT_TRUE(portal.waitFor("ready ")) << portal.output.toStdString();

    startApp({QStringLiteral("--audio-input-file"), wav}, env);
    ASSERT_TRUE(app.waitFor("[SpeechToCursor] Linux shortcut bound=true", 20s))
        << app.output.toStdString() << "\n--- portal:\n" << portal.read().toStdString();

    portal.process.write("activate\n");
    ASSERT_TRUE(app.waitFor("pre-roll chunks")) << app.output.toStdString();
    portal.process.write("deactivate\n");

    const QString sentence = QStringLiteral("Der Patient klagt über Kopfschmerzen seit drei Tagen.");
    ASSERT_TRUE(portal.waitFor("klipper " + sentence.toUtf8().toBase64()))
        << portal.output.toStdString() << "\n--- app:\n" << app.read().toStdString();
    // The last key up ends the paste.
    ASSERT_TRUE(portal.waitFor("key ffe3 0")) << portal.output.toStdString() << "\n--- app:\n" << app.read().toStdString();
    const QString keys = QString::fromUtf8(portal.read());
    const QStringList order{QStringLiteral("key ffe3 1"), QStringLiteral("key 76 1"), QStringLiteral("key 76 0"),
                            QStringLiteral("key ffe3 0")};
    qsizetype at = keys.indexOf(QStringLiteral("klipper "));
    for (const QString& key : order) {
        const qsizetype next = keys.indexOf(key, at);
        ASSERT_GT(next, at) << key.toStdString() << " not after the clipboard write:\n" << keys.toStdString();
        at = next;
    }
    // No dialog at paste time: the kept token opened the session, and a new single-use one replaces it.
    EXPECT_FALSE(portal.output.contains("dialog Start")) << portal.output.toStdString();
    const auto kept = await(store->read(QStringLiteral("linux_stc_rd_restore_token")));
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_NE(**kept, restoreToken);
    expectNoPatientDataIn(app.read(), {QStringLiteral("Kopfschmerzen"), restoreToken});
}

// The PVS is another program on the display; its window title names the open patient. The stored
// transfer key, pressed there, finds that window by the recorded search text, reads the patient from
// the title and opens them as a new patient of the practice. The name never reaches a log.
TEST_F(StartedAppIntegrationTest, TheTransferKeyOpensThePatientNamedInThePvsWindowTitle)
{
    test::XvfbServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    const QString config = home.configHome() + QStringLiteral("/Quorvel Labs/Quorvel/automation_config.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version":"2.0","emrWindow":{"searchCriteria":"Medistar","status":"valid"},"targets":{}})");
    file.close();
    HotkeyDefinition key;
    key.key = *physicalKeyForUsage(0x70042);  // F9
    key.control = true;
    ASSERT_TRUE(HotkeyPreferences::saveCustomHotkey(*preferences, key));

    const QString title = QStringLiteral("Medistar - Müller-Lüdenscheidt, Hans-Peter 3.4.1975");
    const QString patient = QStringLiteral("Müller-Lüdenscheidt | Hans-Peter | 3.4.1975");
    Program pvs;
    ASSERT_TRUE(pvs.start(QStringLiteral(NUVRA_X11_TEXT_FIELD_PROBE), {QStringLiteral("--title"), title},
                          server.environment()));
    ASSERT_TRUE(pvs.waitFor("ready ")) << pvs.output.toStdString();

    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    startApp({QStringLiteral("--open-route"), QStringLiteral("/settings")}, env);
    const QByteArray registered =
        "HotkeyService: Custom hotkey registered successfully - " + formatHotkeyLabel(key).toUtf8();
    ASSERT_TRUE(app.waitFor(registered)) << app.output.toStdString();
    // Signed in, with the practice's patients listed: the import can compare against them.
    ASSERT_TRUE(app.waitFor("PatientListScreen: Fetched", 20s)) << app.output.toStdString();

    Keyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.key(XCB_KEY_PRESS, 37);  // Control_L
    keyboard.key(XCB_KEY_PRESS, key.key.xKeycode());
    keyboard.key(XCB_KEY_RELEASE, key.key.xKeycode());
    keyboard.key(XCB_KEY_RELEASE, 37);

    // The whole line, so that the id is not cut off mid-write.
    const QRegularExpression created(QStringLiteral("Patient created with ID: (\\d+)\\n"));
    QString id;
    ASSERT_TRUE(waitUntil(
        [&] {
            id = created.match(QString::fromUtf8(app.read())).captured(1);
            return !id.isEmpty();
        },
        15s))
        << app.output.toStdString();
    const QString log = QString::fromUtf8(app.output);
    // Only the PVS window matched, and it was its title, read by the pattern set, that gave the name.
    EXPECT_TRUE(log.contains(QStringLiteral("HotkeyService: Found 1 windows matching \"Medistar\"")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[PATIENT_VALIDATOR] Regex extracted patient name: \"%1\"")
                                 .arg(logSafeHash(patient))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Final concatenated patient name from automation targets")));
    EXPECT_EQ(storedPatientName(id), patient);

    // The app's log and every log file it wrote in its home.
    QByteArray logs = app.output;
    QDirIterator files(home.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile written(files.next());
        if (written.open(QIODevice::ReadOnly))
            logs += "\n--- " + written.fileName().toUtf8() + ":\n" + written.readAll();
    }
    expectNoPatientDataIn(logs, {QStringLiteral("Müller"), QStringLiteral("Lüdenscheidt"),
                                 QStringLiteral("Hans-Peter"), QStringLiteral("3.4.1975")});
}

// The practice's PVS, recorded in its profile on the devstack, sets up the app at its first home page
// after sign-in: a PVS the app sends to by itself gets that mode, medistar its window-title patterns.
class PvsDefaultsAtSignInIntegrationTest : public StartedAppIntegrationTest,
                                           public ::testing::WithParamInterface<const char*> {
protected:
    QStringList devstackSeedArguments() const override
    {
        return {QStringLiteral("--seed-pvs"), QString::fromLatin1(GetParam())};
    }
};

TEST_P(PvsDefaultsAtSignInIntegrationTest, TheSignedInPracticeGetsItsPvsAutomationSettings)
{
    ASSERT_TRUE(devstack.read().contains("devstack: account praxis@devstack.local uses the PVS " + QByteArray(GetParam())))
        << devstack.output.toStdString();
    const QJsonObject before = storedPreferences();
    ASSERT_FALSE(before.contains(QStringLiteral("automation_mode")));
    ASSERT_FALSE(before.contains(QStringLiteral("windowTitleRegexPatternSet")));
    startApp({}, appEnvironment());
    ASSERT_TRUE(app.waitFor("PatientListScreen: Fetched", 20s)) << app.output.toStdString();
    const QString pvs = QString::fromLatin1(GetParam());
    if (pvs == u"pegamed") {
        ASSERT_TRUE(app.waitFor("HotkeyPreferences: Saved automation mode: file_transfer")) << app.output.toStdString();
        ASSERT_TRUE(waitUntil([&] {
            return storedPreferences().value(QStringLiteral("automation_mode")).toString() == u"file_transfer";
        }));
        EXPECT_FALSE(storedPreferences().contains(QStringLiteral("windowTitleRegexPatternSet")));
    } else {
        ASSERT_TRUE(waitUntil([&] {
            return storedPreferences().value(QStringLiteral("windowTitleRegexPatternSet")).toString() == u"C";
        }))
            << app.read().toStdString();
        // The pattern set is decided after the mode: by now no mode was saved, and none is.
        EXPECT_FALSE(storedPreferences().contains(QStringLiteral("automation_mode")));
        EXPECT_FALSE(app.read().contains("Saved automation mode"));
    }
}

INSTANTIATE_TEST_SUITE_P(Pvs, PvsDefaultsAtSignInIntegrationTest, ::testing::Values("pegamed", "medistar"));

}  // namespace
