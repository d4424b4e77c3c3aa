#pragma once

#include "platform/json_writer.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;
class WebSocketConnection;
class WebSocketConnector;

// The port and every limit and wait of the browser connection; tests shorten them.
struct CdpClientOptions {
    quint16 port = 9222;
    std::chrono::milliseconds tabListTimeout{5000};
    std::chrono::milliseconds socketOpenTimeout{5000};
    std::chrono::milliseconds evaluationTimeout{4000};
    // The sender's pauses before verifying and before retrying, and the e-mail tab's pause.
    std::chrono::milliseconds verifyDelay{200};
    std::chrono::milliseconds retryDelay{500};
    std::chrono::milliseconds tabSwitchDelay{500};
};

// What clients of the app's own pages are made with: the defaults, unless a test that drives the
// running app points them at its own browser.
CdpClientOptions defaultCdpClientOptions();
void setDefaultCdpClientOptions(CdpClientOptions options);

using CdpResult = std::expected<json::Value, QString>;
using CdpFieldValues = QMap<QString, std::optional<QString>>;

// The command line the logs recommend. Remote debugging needs a profile of its own: Chromium
// ignores the switch on the default one.
inline constexpr char edgeRemoteDebuggingCommand[] =
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge --remote-debugging-port=9222 "
    "--user-data-dir=\"$HOME/Library/Application Support/Nuvra/EdgeDebugProfile\"";

// Whether a tab's address belongs to the configured practice-system address: an http(s) tab on the
// same host (any case) and, when the address gives them, the same port and a path below its path.
bool cdpAddressMatches(const QString& address, const QString& tabUrl);

// One DevTools connection to one browser tab. Shared: whoever creates it holds it, the shared slot
// may hold it too.
class CdpClient : public QObject, public std::enable_shared_from_this<CdpClient> {
    Q_OBJECT
public:
    static std::shared_ptr<CdpClient> create(CdpClientOptions options = {});
    ~CdpClient() override;

    // Connects to the first page tab of the address; false (logged) on every failure. A later call,
    // or a disconnect, supersedes one still running, which then answers false.
    QCoro::Task<bool> connectToTab(QString address);
    // What the script returns, or the failure's text.
    QCoro::Task<CdpResult> evaluate(QString script);
    void disconnect();
    // Whether the DevTools endpoint answers its tab list with 200.
    QCoro::Task<bool> isAvailable();

    bool isConnected() const;
    std::optional<QString> tabAddress() const { return tabAddress_; }
    // The origin of the connected tab; the scripts act only while the page still has it.
    QString tabOrigin() const { return tabOrigin_; }
    const CdpClientOptions& options() const { return options_; }

    // Field name to selector text or {selector, stableSelector}; values cleaned, none for no element.
    QCoro::Task<std::expected<CdpFieldValues, QString>> getFields(json::Object selectors);
    // "text:" and a tab link's label, or a CSS selector. An error only when not connected.
    QCoro::Task<std::expected<bool, QString>> clickElement(QString target);

    // The process-wide request counter; for tests of its wrap.
    static void setNextRequestId(int id);
    static int nextRequestId();

signals:
    void connectionLost();

private:
    explicit CdpClient(CdpClientOptions options);

    struct Pending;
    void handleMessage(const QString& frame);
    void complete(qint64 id, CdpResult outcome);
    void failAll(const QString& reason);
    void onSocketClosed(int code, const QString& reason);
    void clearConnection();

    CdpClientOptions options_;
    HttpClient* http_ = nullptr;
    std::unique_ptr<WebSocketConnector> connector_;
    std::unique_ptr<WebSocketConnection> socket_;
    std::optional<QString> tabAddress_;
    std::optional<QString> debuggerAddress_;
    QString tabOrigin_;
    QHash<qint64, std::shared_ptr<Pending>> pending_;
    quint64 generation_ = 0;
};

void setSharedCdpClient(std::shared_ptr<CdpClient> client);
std::shared_ptr<CdpClient> sharedCdpClient();

}  // namespace nuvra

// libstdc++ 12's std::expected offers an unconstrained operator== that QCoro's debug assertion
// "handle != nullptr" picks for this result type (a JSON value converts from nullptr), and fails to
// compile. An exact match keeps the comparison where it belongs.
namespace QCoro::detail {
template <typename T> class TaskPromise;

inline bool operator==(std::coroutine_handle<TaskPromise<nuvra::CdpResult>> handle, std::nullptr_t)
{
    return handle.address() == nullptr;
}
}  // namespace QCoro::detail
