#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace nuvra {

// A non-fatal error as the error-tracking service gets it: a message event, not an exception.
struct HandledErrorReport {
    QString message;
    QMap<QString, QString> tags;  // "handled_area" and the extra tags
    QStringList fingerprint;      // "handled", area, message
    bool operator==(const HandledErrorReport&) const = default;
};

// Reports each area and message at most once in 30 minutes.
class HandledErrorReporter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const HandledErrorReport&)>;

    // An empty sink sends to the process-wide error reporter.
    explicit HandledErrorReporter(Sink sink = {}, Clock clock = {});

    void report(const QString& area, const QString& message, const QMap<QString, QString>& extraTags = {});

    static constexpr std::chrono::minutes kRepeatWindow{30};

    static HandledErrorReporter& instance();
    static void setInstance(std::shared_ptr<HandledErrorReporter> reporter);

private:
    Sink sink_;
    Clock clock_;
    std::map<QString, std::chrono::steady_clock::time_point> lastReported_;
};

// Never throws.
void reportHandledError(const QString& area, const QString& message,
                        const QMap<QString, QString>& extraTags = {});
void reportPatientDecryptionFailure(bool rebuilt);

}  // namespace nuvra
