#pragma once

// The app signed in on the patient list, for the benchmarks that measure it as a practice meets it.
// The peers (the hosted auth and tables with a seeded practice and patient, and the backend) run on
// loopback in the benchmark's own process; the app runs in a child: the benchmark program started
// again with "--signed-in-app", which builds the host's window and start-up as bin/nuvra does, with a
// stored session of the practice in its key store. (The real program reads its peers' addresses and
// its key store from the build and the desktop's keyring, which a benchmark must not share.)

#include "fakes/demo_practices.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_supabase.h"
#include "main_window.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "shell/startup.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "patients/home_background_checks.h"
#include "patients/patient_list_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace nuvra::bench {

inline long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

inline constexpr const char* kSignedInAppFlag = "--signed-in-app";

// The peers of one run and the profile a child app reads: where they listen and the stored session.
class SignedInPeers {
public:
    bool start()
    {
        if (!home_.isValid() || !backend_.listen() || !hosted_.listen()) {
            std::fprintf(stderr, "the loopback peers could not listen\n");
            return false;
        }
        const QString password = QStringLiteral("Praxis-Bench-2024!");
        const fakes::DemoPractice practice = fakes::demoPractices().first();
        const QString userId = fakes::seedDemoPractices(hosted_, password, {practice}).value(practice.email);
        if (userId.isEmpty() || fakes::seedDemoPatient(hosted_, practice.email, password).isEmpty()) {
            std::fprintf(stderr, "the demo practice could not be seeded\n");
            return false;
        }
        QString apiKey;
        for (const QJsonValue& row : hosted_.rows(QStringLiteral("users"))) {
            if (row.toObject().value(QStringLiteral("user_id")).toString() == userId) {
                apiKey = row.toObject().value(QStringLiteral("api_key")).toString();
            }
        }
        userId_ = userId;
        password_ = password;
        apiKey_ = apiKey;
        QFile env(home_.filePath(QStringLiteral("env")));
        if (!env.open(QIODevice::WriteOnly)) {
            return false;
        }
        env.write(QStringLiteral("SUPABASE_URL=%1\nSUPABASE_ANON_KEY=%2\nBACKEND_LOCAL_URL=%3\n")
                      .arg(hosted_.baseUrl().toString(), hosted_.anonKey(), backend_.httpBase().toString())
                      .toUtf8());
        return true;
    }

    // A fresh stored session for every launch, as after a sign-in with the second factor on the
    // practice's machine the day before.
    QString writeProfile()
    {
        const QString path = home_.filePath(QStringLiteral("profile-%1.json").arg(++profiles_));
        QJsonObject profile{
            {QStringLiteral("env"), home_.filePath(QStringLiteral("env"))},
            {QStringLiteral("session"),
             QString::fromUtf8(QJsonDocument(hosted_.issueSession(userId_, QStringLiteral("aal2"))).toJson(QJsonDocument::Compact))},
            {QStringLiteral("password_hash"), QString::fromLatin1(crypto::sha256(password_.toUtf8()).toHex())},
            {QStringLiteral("api_key"), apiKey_},
        };
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(profile).toJson());
        }
        return path;
    }

    // The environment of a child app: its own home, so that nothing of the machine's user is read.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            env.insert(QString::fromLatin1(name), home_.path());
        }
        return env;
    }

    QString logPath() const { return home_.filePath(QStringLiteral("app.log")); }

private:
    QTemporaryDir home_;
    fakes::FakeBackend backend_;
    fakes::FakeSupabase hosted_;
    QString userId_;
    QString password_;
    QString apiKey_;
    int profiles_ = 0;
};

// Runs the child app with `arguments` after the flag and the profile, while this process's event loop
// serves the peers; gives its standard output once it ended, empty after `limitMs` or a failure (its
// log is printed then).
inline QByteArray runSignedInApp(SignedInPeers& peers, const QStringList& arguments, int limitMs,
                                 long long* launchedNs = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(peers.environment());
    process.setStandardErrorFile(peers.logPath());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    const QString profile = peers.writeProfile();
    if (launchedNs != nullptr) {
        *launchedNs = monotonicNs();
    }
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{QString::fromLatin1(kSignedInAppFlag), profile} + arguments);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        std::fprintf(stderr, "the signed-in app did not end within %d ms\n", limitMs);
    }
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QFile log(peers.logPath());
        if (log.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "the signed-in app failed; the end of its log:\n%s\n", log.readAll().right(4000).constData());
        }
        return {};
    }
    return output;
}

// Reports the moment the patient list has painted after its patients were read: waits for the
// list's next paint once it is ready.
class ReadyToRecord : public QObject {
public:
    explicit ReadyToRecord(std::function<void(long long)> ready) : ready_(std::move(ready))
    {
        // Only until the list is ready; an idle app must not keep this running.
        connect(&poll_, &QTimer::timeout, this, &ReadyToRecord::check);
        poll_.start(2);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, this, [this] { ready_(monotonicNs()); });
        }
        return false;
    }

private:
    void check()
    {
        Navigator* navigator = appNavigator();
        auto* list = navigator != nullptr ? qobject_cast<PatientListScreen*>(navigator->currentPage()) : nullptr;
        if (list == nullptr || list->listState() != PatientListScreen::ListState::ready || !list->isVisible()) {
            return;
        }
        poll_.stop();
        // What the list shows, so that the benchmark can tell a painted list of the practice's patients.
        std::printf("list greeting \"%s\", %d patient names\n", qPrintable(list->greeting()), list->memoSize());
        QWidget* body = list->bodyWidget() != nullptr ? list->bodyWidget() : list;
        body->installEventFilter(this);
        body->update();
    }

    std::function<void(long long)> ready_;
    QTimer poll_;
    bool done_ = false;
};

// The child: the host's window with the app, as bin/nuvra's main builds it, on the profile's peers
// and stored session. `onReady` runs once the patient list has painted; it ends the program.
inline int signedInAppMain(int argc, char** argv, const std::function<void(long long readyNs)>& onReady)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    installDefaultLogSink();
    if (argc < 3) {
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        return 2;
    }
    const QJsonObject profile = QJsonDocument::fromJson(file.readAll()).object();
    auto store = std::make_shared<InMemorySecureStore>();
    QCoro::waitFor(store->write(QStringLiteral("supabase.auth.token"), profile.value(QStringLiteral("session")).toString()));
    QCoro::waitFor(store->write(QStringLiteral("user_password"), profile.value(QStringLiteral("password_hash")).toString()));
    QCoro::waitFor(store->write(QStringLiteral("user_api_key"), profile.value(QStringLiteral("api_key")).toString()));
    auto preferences = std::make_shared<InMemoryPreferences>();
    if (!preferences->setString(QStringLiteral("server_mode"), QStringLiteral("local"))) {
        return 2;
    }
    auto options = std::make_unique<StartupOptions>();
    options->envAssetPath = profile.value(QStringLiteral("env")).toString();
    options->preferences = preferences;
    options->secureStore = store;

    HomeBackgroundChecks::setAppOptions(HomeCheckOptions{});
    host::MainWindow window;
    QTimer notReady;
    notReady.setSingleShot(true);
    ReadyToRecord ready([&](long long at) {
        notReady.stop();
        onReady(at);
    });
    QObject::connect(&notReady, &QTimer::timeout, &app, [] {
        Navigator* navigator = appNavigator();
        const auto route = navigator != nullptr ? navigator->currentRoute() : std::nullopt;
        std::fprintf(stderr, "the patient list was not ready within 60 s; route %s\n",
                     route ? qPrintable(route->name) : "none");
        QCoreApplication::exit(3);
    });
    notReady.start(60000);
    window.awakeFromNib({}, std::move(options));
    window.show();
    const int result = app.exec();
    window.disposeApp();
    return result;
}

}  // namespace nuvra::bench
