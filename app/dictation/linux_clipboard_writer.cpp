#include "dictation/linux_clipboard_writer.h"

#include "dictation/portal_connection.h"
#include "platform/log.h"
#include "platform/pending_work.h"

#include <QClipboard>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace nuvra {

namespace {

QCoro::Task<bool> viaKlipper(QString text, ClipboardWriteOptions options)
{
    PortalConnection connection(options.busAddress);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.klipper"), QStringLiteral("/klipper"),
                                                       QStringLiteral("org.kde.klipper.klipper"),
                                                       QStringLiteral("setClipboardContents"));
    call << text;
    const QDBusMessage reply = co_await PortalConnection::send(connection.bus(), call, options.limit);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        log(QStringLiteral("[SpeechToCursor] Klipper clipboard write failed: ") + reply.errorName());
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> viaWlCopy(QString text, ClipboardWriteOptions options)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QProcess* raw = process.get();
    QObject::connect(timer.get(), &QTimer::timeout, raw, [raw] { raw->kill(); });
    process->start(options.wlCopyProgram.isEmpty() ? QStringLiteral("wl-copy") : options.wlCopyProgram, QStringList{});
    if (!process->waitForStarted(2000)) {
        log(QStringLiteral("[SpeechToCursor] wl-copy could not be started: ") + process->errorString());
        co_return false;
    }
    process->write(text.toUtf8());
    process->closeWriteChannel();
    timer->start(options.limit);
    bool ended = process->state() == QProcess::NotRunning;
    if (!ended)
        ended = co_await PendingWork::nextSignal(raw, &QProcess::finished);
    timer->stop();
    if (!ended || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        log(QStringLiteral("[SpeechToCursor] wl-copy failed or took longer than %1 s").arg(options.limit.count() / 1000));
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
        co_return false;
    }
    co_return true;
}

}  // namespace

QCoro::Task<bool> writeClipboardWith(LinuxClipboardBackend backend, QString text, ClipboardWriteOptions options)
{
    switch (backend) {
    case LinuxClipboardBackend::klipper: {
        const bool written = co_await viaKlipper(text, options);
        co_return written;
    }
    case LinuxClipboardBackend::wlClipboard: {
        const bool written = co_await viaWlCopy(text, options);
        co_return written;
    }
    case LinuxClipboardBackend::unknown:
    case LinuxClipboardBackend::x11Toolkit:
    case LinuxClipboardBackend::waylandToolkitUnverified:
        break;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        co_return false;
    clipboard->setText(text);
    co_return true;
}

}  // namespace nuvra
