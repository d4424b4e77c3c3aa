#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <expected>
#include <memory>

namespace nuvra {

// The installed unit that an update replaces, and the hand-over that replaces it once the app has
// ended. On Linux that is the AppImage the app runs from.
class InstallTarget {
public:
    virtual ~InstallTarget() = default;

    // The file to replace, or the translation key why this installation cannot update itself.
    virtual std::expected<QString, QString> locate() const = 0;
    // Whether a file can be created beside it; the translation key of the refusal otherwise.
    virtual std::expected<void, QString> probeWritable(const QString& installed) const = 0;
    // Starts the detached hand-over that waits for this process to end, swaps in the new file and
    // starts the result; false when it could not be started.
    virtual bool handOver(const QString& newFile, const QString& installed, const QString& stagingFolder) = 0;
};

struct AppImageTargetOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString executable;  // empty: this program's
    qint64 pid = 0;      // 0: this process
    int polls = 600;
    std::chrono::milliseconds pollInterval{100};
};

class AppImageInstallTarget final : public InstallTarget {
public:
    explicit AppImageInstallTarget(AppImageTargetOptions options = {});

    // APPIMAGE must be an absolute path of a regular file and this program must run from APPDIR.
    std::expected<QString, QString> locate() const override;
    std::expected<void, QString> probeWritable(const QString& installed) const override;
    bool handOver(const QString& newFile, const QString& installed, const QString& stagingFolder) override;

private:
    AppImageTargetOptions options_;
};

}  // namespace nuvra
