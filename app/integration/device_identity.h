#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class Preferences;

struct DeviceIdentityOptions {
    // The machine's id; the app uses a value derived from it, never the id itself.
    QString machineIdPath = QStringLiteral("/etc/machine-id");
    std::function<QString()> hostName;
    // Null: the process-wide preferences.
    std::shared_ptr<Preferences> preferences;
};

// Which device a backup and a proposal answer belong to. Computed once per process.
class DeviceIdentity {
public:
    explicit DeviceIdentity(DeviceIdentityOptions options = {});

    static DeviceIdentity& instance();
    static void setInstance(std::unique_ptr<DeviceIdentity> identity);

    // A UUID: derived from the machine id for this app alone, else a stored random one.
    QString deviceId();
    QString deviceName();

private:
    std::optional<QString> derivedFromMachineId() const;
    QString fallbackId();

    DeviceIdentityOptions options_;
    std::optional<QString> id_;
    std::optional<QString> name_;
};

inline constexpr const char* kDeviceIdentityFallbackKey = "device_identity_fallback_uuid";

// Only hexadecimal digits and hyphens: a device id goes into query filters.
bool isWellFormedDeviceId(const QString& id);

}  // namespace nuvra
