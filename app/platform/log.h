#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace nuvra {

// The one process-wide log function. Lines keep their component prefix ("[BackendHost] ", "AppConfig: ").
void log(const QString& line);

using LogSink = std::function<void(const QString& line)>;

// Installs the default sink (stderr in development builds, nothing in release builds) and routes
// Qt's own messages through it. Called once by main.
void installDefaultLogSink();

// Replaces the sink; returns the previous one. Thread-safe.
LogSink setLogSink(LogSink sink);

// Collects every line logged while it lives; for tests. Lines still go to the previous sink.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    LogSink previous_;
};

}  // namespace nuvra
