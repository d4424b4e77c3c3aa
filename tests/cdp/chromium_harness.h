#pragma once

#include "fakes/fake_backend.h"

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include "support/child_process.h"

namespace nuvra {
class CdpClient;
}

namespace nuvra::test {

// Waits until the client's tab shows its page, loaded: a tab opened a moment ago may still be on
// "about:blank", where every script refuses to act.
bool waitForPage(CdpClient& client, std::chrono::milliseconds limit = std::chrono::seconds(20));

// One headless Chromium per test program, started on first use with a profile of its own, in a
// process group of its own; it ends with the program (the test main's end, a failed test, or a
// crash of the program, which takes the browser with it).
class ChromiumHarness {
public:
    // None, with the reason, when no browser can be started.
    static ChromiumHarness* instance(QString* error = nullptr);
    ~ChromiumHarness();

    quint16 port() const { return port_; }
    // Opens a tab on the address; its id, or none.
    std::optional<QString> openTab(const QUrl& url);
    void closeTab(const QString& id);
    // Ends the browser and its whole group; safe to call twice.
    void stop();

private:
    ChromiumHarness() = default;
    bool start(QString* error);

    std::unique_ptr<QTemporaryDir> profile_;
    std::unique_ptr<test::ChildProcess> process_;
    qint64 pid_ = 0;
    quint16 port_ = 0;
};

// The hand-written fixture pages of tests/fixtures/cdp on 127.0.0.1, reachable also as localhost
// (a second origin), with Debian's AngularJS as "/angular.js".
class FixtureServer {
public:
    FixtureServer();
    bool listen();
    quint16 port() const { return backend_.port(); }
    // http://<host>:<port>/<page>
    QUrl url(const QString& page, const QString& host = QStringLiteral("127.0.0.1")) const;
    // The address the client is configured with for the page.
    QString address(const QString& page) const;
    fakes::FakeBackend& backend() { return backend_; }

private:
    fakes::FakeBackend backend_;
};

// A tab on a fixture page for the length of a test; closed in every path.
class ScopedTab {
public:
    ScopedTab(ChromiumHarness& harness, const QUrl& url);
    ~ScopedTab();
    bool isOpen() const { return id_.has_value(); }

private:
    ChromiumHarness& harness_;
    std::optional<QString> id_;
};

}  // namespace nuvra::test
