// Field discovery on generated forms in real headless Chromium, against a script that reads five
// properties of the same elements: discovery must stay linear in the number of fields.

#include "bench_goals.h"

#include "cdp/cdp_browser_sender.h"
#include "cdp/cdp_client.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/pending_work.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using namespace nuvra;

template <typename T>
T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T>* out, QEventLoop* done) -> QCoro::Task<void> {
        out->emplace(co_await inner);
        done->quit();
    };
    auto started = wrapper(std::move(task), &result, &loop);
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

void spinUntil(const std::function<bool()>& condition, int millis)
{
    QDeadlineTimer deadline(millis);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A page with no content on 127.0.0.1; the forms are built into it by script.
class BlankPageServer {
public:
    bool listen()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    const QByteArray body = "<!DOCTYPE html><html><head><title>Form</title></head><body></body></html>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

class Browser {
public:
    ~Browser() { stop(); }
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (program.isEmpty() || !profile_.isValid()) {
            std::fprintf(stderr, "cdp_discovery_bench: chromium is not installed\n");
            return false;
        }
        QStringList arguments = {QStringLiteral("--headless=new"), QStringLiteral("--remote-debugging-port=0"),
                                 QStringLiteral("--user-data-dir=") + profile_.path(), QStringLiteral("--disable-background-networking"),
                                 QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                 QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"), QStringLiteral("about:blank")};
        if (::geteuid() == 0) {
            arguments.append(QStringLiteral("--no-sandbox"));
        }
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        process_.start();
        if (!process_.waitForStarted(10000)) {
            return false;
        }
        pid_ = process_.processId();
        QFile file(profile_.path() + QStringLiteral("/DevToolsActivePort"));
        spinUntil([&] { return file.exists(); }, 30000);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        port_ = quint16(file.readLine().trimmed().toUInt());
        return port_ != 0;
    }
    void openTab(const QString& url)
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.sendCustomRequest(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/new?%2").arg(port_).arg(url))), "PUT");
        spinUntil([reply] { return reply->isFinished(); }, 10000);
        delete reply;
    }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_t(-pid_), SIGKILL);
            process_.waitForFinished(10000);
            pid_ = 0;
        }
    }
    quint16 port() const { return port_; }

private:
    QTemporaryDir profile_{QDir::tempPath() + QStringLiteral("/nuvra-bench-chromium-XXXXXX")};
    QProcess process_;
    qint64 pid_ = 0;
    quint16 port_ = 0;
};

Browser* g_browser = nullptr;
std::shared_ptr<CdpClient> g_client;

// Builds a form of `count` labelled fields into the tab, half of them found by a label's "for",
// half by a label beside them, in one container, under one heading.
void buildForm(int count)
{
    const QString script = QStringLiteral(R"((function () {
        var html = ['<form><h2>Befund</h2>'];
        for (var i = 0; i < %1; ++i) {
            if (i %% 2 === 0) {
                html.push('<div class="row"><label for="f' + i + '">Feld ' + i + '</label><input id="f' + i + '" name="n' + i + '" placeholder="p' + i + '"></div>');
            } else {
                html.push('<div class="row"><label>Feld ' + i + '</label><textarea class="wide" name="n' + i + '" ng-model="model.f' + i + '"></textarea></div>');
            }
        }
        html.push('</form>');
        document.body.innerHTML = html.join('');
        return document.querySelectorAll('input, textarea').length;
    })())").arg(count).replace(QStringLiteral("%%"), QStringLiteral("%"));
    run(g_client->evaluate(script));
}

void BM_DiscoverFields(benchmark::State& state)
{
    buildForm(int(state.range(0)));
    for (auto _ : state) {
        auto fields = run(CdpBrowserSender::discoverFields(g_client, std::chrono::milliseconds(0)));
        if (!fields || fields->size() != state.range(0)) {
            state.SkipWithError("discovery failed");
            return;
        }
        benchmark::DoNotOptimize(fields->size());
    }
}

void BM_ReadFiveProperties(benchmark::State& state)
{
    buildForm(int(state.range(0)));
    const QString script = QStringLiteral(R"((function () {
        return Array.prototype.map.call(document.querySelectorAll('input, textarea'), function (e) {
            return {tag: e.tagName, id: e.id, name: e.name, placeholder: e.placeholder, value: e.value};
        });
    })())");
    for (auto _ : state) {
        auto result = run(g_client->evaluate(script));
        if (!result || json::asArray(*result) == nullptr) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(json::asArray(*result)->size());
    }
}


}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setLogSink([](const QString&) {});
    BlankPageServer server;
    Browser browser;
    if (!server.listen() || !browser.start()) {
        return 1;
    }
    g_browser = &browser;
    const QString address = QStringLiteral("127.0.0.1:%1/form").arg(server.port());
    browser.openTab(QStringLiteral("http://") + address);
    CdpClientOptions options;
    options.port = browser.port();
    options.evaluationTimeout = std::chrono::seconds(30);
    g_client = CdpClient::create(options);
    bool connected = false;
    spinUntil([&] { return connected = run(g_client->connectToTab(address)); }, 10000);
    if (!connected) {
        std::fprintf(stderr, "cdp_discovery_bench: no DevTools connection\n");
        return 1;
    }
    // One name per size: the reporter keeps times by name.
    for (int count : {500, 2000}) {
        benchmark::RegisterBenchmark(("BM_DiscoverFields_" + std::to_string(count)).c_str(), BM_DiscoverFields)
            ->Arg(count)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_ReadFiveProperties_" + std::to_string(count)).c_str(), BM_ReadFiveProperties)
            ->Arg(count)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    bench::CollectingReporter reporter;
    const bool ran = bench::runBenchmarks(argc, argv, reporter, 3);
    g_client->disconnect();
    g_client.reset();
    PendingWork::cancelAll();
    browser.stop();
    if (!ran) {
        return 1;
    }
    const double discover500 = reporter.secondsPerIteration("BM_DiscoverFields_500");
    const double discover2000 = reporter.secondsPerIteration("BM_DiscoverFields_2000");
    const double read500 = reporter.secondsPerIteration("BM_ReadFiveProperties_500");
    const double read2000 = reporter.secondsPerIteration("BM_ReadFiveProperties_2000");
    if (discover500 <= 0 || discover2000 <= 0 || read500 <= 0 || read2000 <= 0) {
        std::printf("\ndiscovery goals: not run  SKIP\n");
        return 0;
    }
    const double ratio500 = discover500 / read500;
    const double ratio2000 = discover2000 / read2000;
    const bool fast = ratio2000 <= 4.0;
    const bool linear = ratio2000 <= 1.5 * ratio500;
    std::printf("\n%-56s  %5.2fx (goal <= 4.0x)  %s\n", "discovery at 2000 fields, against reading five properties",
                ratio2000, fast ? "PASS" : "FAIL");
    std::printf("%-56s  %5.2fx (goal <= 1.5x)  %s\n", "that ratio, against the same ratio at 500 fields", ratio2000 / ratio500,
                linear ? "PASS" : "FAIL");
    return fast && linear ? 0 : 1;
}
