#include "support/xvfb_server.h"

#include <QDeadlineTimer>

namespace nuvra::test {

XvfbServer::XvfbServer() : process_(std::make_unique<ChildProcess>())
{
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // No TCP, no access control dialogs, no reset when the last client goes.
    process_->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                             QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1024x768x24"), QStringLiteral("-noreset")});
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("Xvfb could not be started: ") + process_->errorString();
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && !deadline.hasExpired() && process_->state() == QProcess::Running) {
        process_->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        out += process_->readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        error_ = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(process_->readAllStandardError());
        return;
    }
    display_ = QStringLiteral(":") + QString::number(number);
}

XvfbServer::~XvfbServer()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

QProcessEnvironment XvfbServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    return env;
}

}  // namespace nuvra::test
