#include "support/test_support.h"

#include "platform/pending_work.h"
#include "ui/app_translator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace nuvra::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
}

void endPendingWork()
{
    // Work that a cancel resumes may start another request before it ends; a few rounds end that too.
    for (int round = 0; round < 3; ++round) {
        PendingWork::cancelAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

IsolatedHome::IsolatedHome()
    : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME")), oldData_(qgetenv("XDG_DATA_HOME")),
      oldRuntime_(qgetenv("XDG_RUNTIME_DIR")), oldCache_(qgetenv("XDG_CACHE_HOME"))
{
    const QString root = dir_.path();
    QDir(root).mkpath(QStringLiteral("config"));
    QDir(root).mkpath(QStringLiteral("data"));
    QDir(root).mkpath(QStringLiteral("cache"));
    QDir(root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
}

IsolatedHome::~IsolatedHome()
{
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    restore("HOME", oldHome_);
    restore("XDG_CONFIG_HOME", oldConfig_);
    restore("XDG_DATA_HOME", oldData_);
    restore("XDG_RUNTIME_DIR", oldRuntime_);
    restore("XDG_CACHE_HOME", oldCache_);
}

QString IsolatedHome::configHome() const
{
    return dir_.path() + QStringLiteral("/config");
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(NUVRA_FIXTURES_DIR "/") + name;
}

QByteArray readFixture(const QString& name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name.toStdString();
        return {};
    }
    return file.readAll();
}

void installStrictTexts()
{
    AppTranslator::setStrictReporter([](const AppTranslator::StrictProblem& problem) {
        if (problem.table != &TranslationTable::builtIn()) {
            return;  // a test's own table: that test checks what it expects
        }
        ADD_FAILURE() << "texts: " << problem.message.toStdString();
    });
}

}  // namespace nuvra::test
