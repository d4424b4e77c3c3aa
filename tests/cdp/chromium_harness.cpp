/*
 * Starts one headless Chromium for the whole test program, finds its debugging port and opens and
 * closes tabs through its HTTP endpoint; it also serves the fixture pages those tabs load.
 * instance() starts the browser on first use and keeps it in slot(), where the test environment
 * releases it after the last test. start() puts the browser in its own process group, and stop()
 * and killGroup() end that group as a whole, helper processes included. pid_ and g_group hold the
 * same number and are cleared together in stop(), so a later call does not signal a group that has
 * already ended.
 */
#include "chromium_harness.h"

#include "support/test_support.h"

#include "cdp/cdp_client.h"
#include "platform/ordered_json.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include "support/child_process.h"
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvra::test {

namespace {

std::unique_ptr<ChromiumHarness>& slot()
{
    static std::unique_ptr<ChromiumHarness> harness;
    return harness;
}

// A plain number, so the exit handler can use it without touching the harness object.
qint64 g_group = 0;

void killGroup()
{
    // The check matters: kill() with 0 would signal the test program's own group. A negative
    // number addresses the group with that id.
    if (g_group > 0) {
        ::kill(pid_t(-g_group), SIGKILL);
        g_group = 0;
    }
}

// Ends the browser while the application still runs, after the last test, passed or failed.
class ChromiumEnvironment : public ::testing::Environment {
public:
    void TearDown() override { slot().reset(); }
};

// Runs during static initialisation, before the tests start, as GoogleTest needs for its
// environments. GoogleTest takes ownership of the object and deletes it.
const bool environmentAdded = [] {
    ::testing::AddGlobalTestEnvironment(new ChromiumEnvironment);
    return true;
}();

// Synchronous HTTP to the browser's own endpoint; only the harness uses it.
std::optional<QByteArray> request(const QByteArray& verb, const QUrl& url)
{
    QNetworkAccessManager manager;
    QNetworkRequest networkRequest(url);
    // Shorter than the 15 seconds waited below, so a stalled transfer normally ends with an error
    // of its own before the wait gives up.
    networkRequest.setTransferTimeout(10000);
    QNetworkReply* reply = manager.sendCustomRequest(networkRequest, verb);
    waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(15));
    std::optional<QByteArray> body;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        body = reply->readAll();
    }
    // The reply may still be running if the wait ran out. It is deleted here, before its manager
    // leaves scope.
    reply->abort();
    delete reply;
    return body;
}

}  // namespace

ChromiumHarness* ChromiumHarness::instance(QString* error)
{
    // Remembers a failed start: later calls return null with the same reason at once instead of
    // going through the waits of start() again.
    static QString failure;
    if (!slot() && failure.isEmpty()) {
        // The constructor is private, which rules out make_unique. If start() fails, the
        // destructor clears up whatever was already set up.
        auto harness = std::unique_ptr<ChromiumHarness>(new ChromiumHarness());
        if (harness->start(&failure)) {
            slot() = std::move(harness);
            // Whatever way the program ends normally, the browser goes with it.
            std::atexit(killGroup);
        }
    }
    if (error != nullptr) {
        *error = failure;
    }
    return slot().get();
}

bool ChromiumHarness::start(QString* error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (program.isEmpty()) {
        *error = QStringLiteral("chromium is not installed (scripts/setup installs it)");
        return false;
    }
    profile_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nuvra-chromium-XXXXXX"));
    if (!profile_->isValid()) {
        *error = QStringLiteral("no temporary profile folder");
        return false;
    }
    // Port 0 lets Chromium pick a free port, so parallel test programs do not collide; it reports
    // its choice in the DevToolsActivePort file of the profile.
    QStringList arguments = {QStringLiteral("--headless=new"),
                             QStringLiteral("--remote-debugging-port=0"),
                             QStringLiteral("--user-data-dir=") + profile_->path(),
                             QStringLiteral("--disable-background-networking"),
                             QStringLiteral("--disable-component-update"),
                             QStringLiteral("--disable-sync"),
                             QStringLiteral("--disable-gpu"),
                             QStringLiteral("--disable-extensions"),
                             QStringLiteral("--disable-default-apps"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--no-default-browser-check"),
                             QStringLiteral("--no-proxy-server"),
                             QStringLiteral("--password-store=basic"),
                             QStringLiteral("about:blank")};
    // Chromium refuses to run as root with its sandbox on, as happens in many containers.
    if (::geteuid() == 0) {
        arguments.append(QStringLiteral("--no-sandbox"));
    }
    process_ = std::make_unique<test::ChildProcess>();
    process_->setProgram(program);
    process_->setArguments(arguments);
    // The browser's own complaints (no D-Bus, no GPU) only with NUVRA_CHROMIUM_LOG set.
    if (qEnvironmentVariableIsEmpty("NUVRA_CHROMIUM_LOG")) {
        process_->setStandardErrorFile(QProcess::nullDevice());
    } else {
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    process_->setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Files the browser keeps under the home folder land in the temporary profile and disappear
    // with it.
    environment.insert(QStringLiteral("HOME"), profile_->path());
    process_->setProcessEnvironment(environment);
    // Runs in the child between fork and exec. setpgid(0, 0) makes the child's pid the id of its
    // group, which is why kill() can later use the negated pid.
    process_->setChildProcessModifier([] {
        ::setpgid(0, 0);
        // A crashed test program takes the browser with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    process_->start();
    if (!process_->waitForStarted(10000)) {
        *error = QStringLiteral("chromium did not start: ") + process_->errorString();
        return false;
    }
    pid_ = process_->processId();
    g_group = pid_;
    // Chromium writes the file in two steps; it is complete once it holds the port and the
    // browser's path on a line of its own.
    const QString portFile = profile_->path() + QStringLiteral("/DevToolsActivePort");
    // Returns 0 until the file is complete. For example, "41234" alone gives 0, while "41234"
    // followed by a line starting with "/devtools/browser/" gives 41234.
    const auto readPort = [&portFile]() -> quint16 {
        QFile file(portFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QList<QByteArray> lines = file.readAll().split('\n');
        if (lines.size() < 2 || !lines[1].startsWith("/devtools/browser/")) {
            return 0;
        }
        return quint16(lines[0].trimmed().toUInt());
    };
    // Also ends when the browser exits early, so a crash at start does not cost the full 30
    // seconds. The port is read once more afterwards to tell which case it was.
    waitUntil([&] { return readPort() != 0 || process_->state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    port_ = readPort();
    if (port_ == 0) {
        *error = QStringLiteral("chromium wrote no complete DevToolsActivePort");
        stop();
        return false;
    }
    return true;
}

ChromiumHarness::~ChromiumHarness()
{
    stop();
}

void ChromiumHarness::stop()
{
    if (pid_ > 0) {
        ::kill(pid_t(-pid_), SIGKILL);
        if (process_) {
            // Waits for the killed browser to be gone, so it no longer writes to the profile when
            // the folder is removed below.
            process_->waitForFinished(10000);
        }
        pid_ = 0;
        g_group = 0;
    }
    process_.reset();
    profile_.reset();
}

bool waitForPage(CdpClient& client, std::chrono::milliseconds limit)
{
    const QString expected = client.tabOrigin();
    return waitUntil(
        [&] {
            // Origin and load state come from one evaluation, so they belong to the same document.
            // "about:blank" has the origin "null" and cannot match, and a failed evaluation just
            // means another try.
            const CdpResult state = await(client.evaluate(QStringLiteral("location.origin + ' ' + document.readyState")));
            return state && json::textOf(*state) == expected + QStringLiteral(" complete");
        },
        limit);
}

std::optional<QString> ChromiumHarness::openTab(const QUrl& url)
{
    // Chromium accepts only PUT for this path. The page's address is filled in last, so its
    // percent escapes are not taken for place markers such as %1.
    const QUrl endpoint(QStringLiteral("http://127.0.0.1:%1/json/new?%2")
                            .arg(port_)
                            .arg(QString::fromUtf8(url.toEncoded())));
    const auto body = request("PUT", endpoint);
    if (!body) {
        return std::nullopt;
    }
    const QString id = QJsonDocument::fromJson(*body).object().value(QStringLiteral("id")).toString();
    // An answer that is not JSON or has no id also ends here, as a tab that was not opened.
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

void ChromiumHarness::closeTab(const QString& id)
{
    // The answer is ignored, since a tab that has already gone needs no closing.
    request("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/json/close/%2").arg(port_).arg(id)));
}

FixtureServer::FixtureServer()
{
    backend_.addRoute("GET", QStringLiteral("/*"), [](const fakes::RecordedRequest& request) {
        QString file;
        if (request.path == QLatin1String("/angular.js")) {
            file = QStringLiteral("/usr/share/javascript/angular.js/angular.min.js");
        } else {
            const QString name = request.path.mid(1);
            // Only names directly inside the fixture folder are served: "/fields.html" becomes
            // "fields.html", while a further slash or ".." gives 404.
            if (name.contains(QLatin1String("..")) || name.contains(QLatin1Char('/'))) {
                return fakes::FakeResponse::text(404, "no such page");
            }
            file = fixturePath(QStringLiteral("cdp/") + name);
        }
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly)) {
            return fakes::FakeResponse::text(404, "no such page");
        }
        const QByteArray type = file.endsWith(QLatin1String(".js")) ? "application/javascript" : "text/html; charset=utf-8";
        return fakes::FakeResponse::text(200, source.readAll(), type);
    });
}

bool FixtureServer::listen()
{
    return backend_.listen();
}

QUrl FixtureServer::url(const QString& page, const QString& host) const
{
    return QUrl(QStringLiteral("http://%1:%2/%3").arg(host).arg(backend_.port()).arg(page));
}

QString FixtureServer::address(const QString& page) const
{
    return QStringLiteral("127.0.0.1:%1/%2").arg(backend_.port()).arg(page);
}

// Keeps a reference, so the harness must outlive the tab. If opening fails, id_ stays empty and
// the destructor has nothing to close.
ScopedTab::ScopedTab(ChromiumHarness& harness, const QUrl& url) : harness_(harness), id_(harness.openTab(url)) {}

ScopedTab::~ScopedTab()
{
    if (id_) {
        harness_.closeTab(*id_);
    }
}

}  // namespace nuvra::test
