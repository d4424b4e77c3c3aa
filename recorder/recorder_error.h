#pragma once

#include <QString>

#include <optional>

namespace nuvra {

// A failure of the recorder as the channel answers it; also what the encoder module reports.
struct RecorderError {
    QString message;
    std::optional<QString> details;

    static RecorderError startFailed(const QString& details)
    {
        return {QStringLiteral("Failed to start recording"), details};
    }
    bool operator==(const RecorderError&) const = default;
};

}  // namespace nuvra
