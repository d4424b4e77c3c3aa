#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace nuvra {

// A desktop portal's answer: 0 success, 1 cancelled in the desktop's dialog, anything else failed.
struct PortalResponse {
    quint32 code = 2;
    QVariantMap results;
};

class PortalException : public std::runtime_error {
public:
    explicit PortalException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }
    QString toString() const { return QStringLiteral("PortalException: ") + message_; }

private:
    QString message_;
};

// One shortcut entry of BindShortcuts, a(sa{sv}) on the wire.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The a{sv} of a portal message as a map, its variants unwrapped; none when it is no a{sv}.
std::optional<QVariantMap> unwrapVardict(const QVariant& value);
// The shortcut list of a result; none when malformed.
std::optional<QList<PortalShortcut>> unwrapShortcuts(const QVariant& value);

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The session-bus client of the desktop portals: a named connection of its own, whose unique name
// gives the request paths, and the Request/Response pattern.
class PortalConnection : public QObject {
    Q_OBJECT
public:
    // An empty address: the session bus.
    explicit PortalConnection(QString busAddress = {}, QObject* parent = nullptr);
    ~PortalConnection() override;

    QCoro::Task<void> ensureConnected();
    QString uniqueName() const;
    QDBusConnection bus() const { return bus_; }
    bool isConnected() const { return connected_; }

    QCoro::Task<std::optional<quint32>> portalVersion(QString interfaceName);
    QCoro::Task<bool> registerApplication(QString appId);
    QString lastRegistryError() const { return registryError_; }
    QCoro::Task<bool> nameHasOwner(QString name, std::chrono::milliseconds limit);
    // The request pattern; throws PortalException.
    QCoro::Task<PortalResponse> request(QString interfaceName, QString method,
                                        std::function<QVariantList(const QString&)> arguments,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // A portal method that answers at once; throws PortalException.
    QCoro::Task<QVariantList> call(QString interfaceName, QString method, QVariantList values,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    QCoro::Task<void> closeSession(QString sessionPath);
    void close();

    QString nextPortalHandleToken(const QString& kind);
    static QString portalRequestPath(const QString& uniqueName, const QString& token);

    // Awaits a reply; an error reply or a time-out comes back as a message of type ErrorMessage.
    static QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message, std::chrono::milliseconds limit);

private:
    QDBusConnection bus_;
    QString name_;
    int tokenCounter_ = 0;
    bool connected_ = false;
    QString registryError_;
};

}  // namespace nuvra

Q_DECLARE_METATYPE(nuvra::PortalShortcut)
