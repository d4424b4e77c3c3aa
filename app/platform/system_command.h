#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nuvra {

// Starts programs with an argument list, never through a shell string, so that no value can
// change what runs.
class SystemCommand {
public:
    // Starts the program detached from this process (it outlives the app); its pid, or nothing when
    // it could not be started.
    static std::optional<qint64> startDetached(const QString& program, const QStringList& arguments,
                                               const QString& workingDirectory = {});
};

}  // namespace nuvra
