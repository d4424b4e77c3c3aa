#include "integration/device_identity.h"

#include "platform/log.h"
#include "platform/preferences.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace nuvra {

namespace {

std::unique_ptr<DeviceIdentity>& identitySlot()
{
    static std::unique_ptr<DeviceIdentity> slot;
    return slot;
}

// Keys the derivation, so that the id says nothing about the machine id to anyone else.
constexpr const char* kDerivationLabel = "Nuvra device identity v1";

QString uuidFrom(QByteArray bytes)
{
    bytes.truncate(16);
    bytes[6] = char((uchar(bytes[6]) & 0x0F) | 0x80);  // version 8: application-defined
    bytes[8] = char((uchar(bytes[8]) & 0x3F) | 0x80);  // RFC 4122 variant
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
           + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

}  // namespace

bool isWellFormedDeviceId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f-]+$"));
    return pattern.match(id).hasMatch();
}

DeviceIdentity::DeviceIdentity(DeviceIdentityOptions options) : options_(std::move(options))
{
    if (!options_.hostName)
        options_.hostName = [] { return QSysInfo::machineHostName(); };
}

DeviceIdentity& DeviceIdentity::instance()
{
    if (!identitySlot())
        identitySlot() = std::make_unique<DeviceIdentity>();
    return *identitySlot();
}

void DeviceIdentity::setInstance(std::unique_ptr<DeviceIdentity> identity)
{
    identitySlot() = std::move(identity);
}

std::optional<QString> DeviceIdentity::derivedFromMachineId() const
{
    QFile file(options_.machineIdPath);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[DEVICE_IDENTITY] machine-id read failed: ") + file.errorString());
        return std::nullopt;
    }
    const QByteArray machineId = file.read(256).trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (!hex.match(QString::fromLatin1(machineId)).hasMatch()) {
        log(QStringLiteral("[DEVICE_IDENTITY] machine-id read failed: not a machine id"));
        return std::nullopt;
    }
    return uuidFrom(QMessageAuthenticationCode::hash(kDerivationLabel, machineId, QCryptographicHash::Sha256));
}

QString DeviceIdentity::fallbackId()
{
    std::shared_ptr<Preferences> preferences = options_.preferences;
    Preferences* store = preferences ? preferences.get() : (Preferences::hasInstance() ? &Preferences::instance() : nullptr);
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!store) {
        log(QStringLiteral("[DEVICE_IDENTITY] Fallback UUID persistence failed: no preferences"));
        return fresh;
    }
    const QString key = QLatin1String(kDeviceIdentityFallbackKey);
    if (const std::optional<QString> stored = store->getString(key); stored && !stored->isEmpty()) {
        if (isWellFormedDeviceId(*stored))
            return *stored;
        // An edited value could reshape the queries it goes into: a new id takes its place.
        log(QStringLiteral("[DEVICE_IDENTITY] Stored fallback id is malformed, a new one replaces it"));
    }
    if (auto written = store->setString(key, fresh); !written) {
        log(QStringLiteral("[DEVICE_IDENTITY] Fallback UUID persistence failed: ") + written.error().toString());
    }
    return fresh;
}

QString DeviceIdentity::deviceId()
{
    if (!id_) {
        std::optional<QString> derived = derivedFromMachineId();
        id_ = derived ? *derived : fallbackId();
    }
    return *id_;
}

QString DeviceIdentity::deviceName()
{
    if (!name_) {
        QString name = options_.hostName();
        if (name.isEmpty())
            name = qEnvironmentVariable("COMPUTERNAME");
        name_ = name.isEmpty() ? QStringLiteral("unknown") : name;
    }
    return *name_;
}

}  // namespace nuvra
