#pragma once

#include "platform/deep_link_limits.h"

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace nuvra::host {

struct SingleInstanceOptions {
    // Folder for the socket and its lock; the runtime folder when empty.
    QString runtimeFolder;
    // Part of the key, so that two profiles of one user run side by side.
    QString configFolder;
    std::chrono::milliseconds answerLimit{5000};
    std::chrono::milliseconds readLimit{3000};
    int maxLinks = kMaxPendingDeepLinks;
    int maxLinkBytes = kMaxDeepLinkBytes;
};

// Why a later launch did not hand its links over.
struct SendFailure {
    enum class Kind {
        unreachable,   // the running instance did not take them
        linksRefused,  // they exceed the limits, so they were not sent at all
    };
    Kind kind = Kind::unreachable;
    QString reason;

    // The line the later launch prints.
    QString message() const;
};

// The first launch of a user's profile owns an owner-only local socket; later launches hand it their
// links (or ask it to raise the window) and end.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary };

    explicit SingleInstance(SingleInstanceOptions options, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or learns that another instance holds it. Fails only when neither works.
    Role claim();
    QString socketPath() const { return socketPath_; }

    // Primary: starts listening; a stale socket from a crashed instance is removed first.
    bool listen(QString* error = nullptr);

    // Secondary: sends the links and waits for the acknowledgement within the answer limit.
    std::expected<void, SendFailure> send(const QStringList& links);
    bool sendToPrimary(const QStringList& links, QString* error = nullptr);

    static QByteArray encodeRequest(const QStringList& links);

    // A request as read so far: incomplete (no error, not complete) while more bytes may follow, an
    // error text for garbage or for more or longer links than the options allow.
    struct ParsedRequest {
        bool complete = false;
        QString error;
        QStringList links;
    };
    static ParsedRequest parseRequest(const QByteArray& data, const SingleInstanceOptions& options);

signals:
    // A later launch sent these links; empty means "raise the window".
    void linksReceived(const QStringList& links);

private:
    void acceptConnection();

    SingleInstanceOptions options_;
    QString socketPath_;
    // Held open with an exclusive flock for the life of the instance; -1 when none.
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace nuvra::host
