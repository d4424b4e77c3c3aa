#include "platform/log.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace nuvra {
namespace {

QMutex& sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

LogSink& currentSink()
{
    static LogSink sink;
    return sink;
}

void writeStderr(const QString& line)
{
#ifdef NUVRA_DEV_LOG
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
#else
    Q_UNUSED(line);
#endif
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* level = "debug";
    switch (type) {
    case QtDebugMsg: level = "debug"; break;
    case QtInfoMsg: level = "info"; break;
    case QtWarningMsg: level = "warning"; break;
    case QtCriticalMsg: level = "critical"; break;
    case QtFatalMsg: level = "fatal"; break;
    }
    log(QStringLiteral("[Qt %1] %2").arg(QLatin1String(level), message));
}

}  // namespace

void log(const QString& line)
{
    LogSink sink;
    {
        QMutexLocker lock(&sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(line);
    }
}

LogSink setLogSink(LogSink sink)
{
    QMutexLocker lock(&sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void installDefaultLogSink()
{
    setLogSink(&writeStderr);
    qInstallMessageHandler(&qtMessageHandler);
}

struct LogCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>())
{
    auto state = state_;
    // The previous sink is read under the lock so that a nested capture forwards to the outer one.
    auto previousHolder = std::make_shared<LogSink>();
    previous_ = setLogSink([state, previousHolder](const QString& line) {
        {
            QMutexLocker lock(&state->mutex);
            state->lines.append(line);
        }
        if (*previousHolder) {
            (*previousHolder)(line);
        }
    });
    *previousHolder = previous_;
}

LogCapture::~LogCapture()
{
    setLogSink(previous_);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->lines;
}

bool LogCapture::contains(const QString& fragment) const
{
    return count(fragment) > 0;
}

int LogCapture::count(const QString& fragment) const
{
    QMutexLocker lock(&state_->mutex);
    int n = 0;
    for (const QString& line : state_->lines) {
        if (line.contains(fragment)) {
            ++n;
        }
    }
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&state_->mutex);
    state_->lines.clear();
}

}  // namespace nuvra
