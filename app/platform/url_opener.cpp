#include "platform/url_opener.h"


#include "platform/log.h"
#include "platform/pending_work.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace nuvra {
namespace {

std::shared_ptr<UrlOpener>& slot()
{
    static std::shared_ptr<UrlOpener> opener = std::make_shared<DesktopUrlOpener>();
    return opener;
}

bool isTelNumber(const QString& number)
{
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9]+$"));
    return pattern.match(number).hasMatch();
}

QString encodeMailPart(QString text)
{
    // RFC 6068: a line break in a body is CRLF; a lone CR or LF becomes one.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

UrlOpener& UrlOpener::instance()
{
    return *slot();
}

void UrlOpener::setInstance(std::shared_ptr<UrlOpener> opener)
{
    slot() = opener ? std::move(opener) : std::make_shared<DesktopUrlOpener>();
}

bool DesktopUrlOpener::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> UrlOpener::launch(QUrl url)
{
    co_return open(url);
}

QCoro::Task<bool> DesktopUrlOpener::launch(QUrl url)
{
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    co_return open(url);
#else
    const QString program = QStandardPaths::findExecutable(options_.program);
    if (program.isEmpty() || qApp == nullptr) {
        co_return open(url);
    }
    // Kept until the program ends: a browser started by it may run as long as the app does.
    auto* process = new QProcess(qApp);
    process->setProgram(program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    auto wait = std::make_unique<PendingWork::Wait>();
    PendingWork::Wait* raw = wait.get();
    bool ended = false;
    bool failedToStart = false;
    QObject::connect(process, &QProcess::finished, raw, [raw, &ended] {
        ended = true;
        raw->wake(true);
    });
    QObject::connect(process, &QProcess::errorOccurred, raw,
                     [raw, &failedToStart](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             failedToStart = true;
                             raw->wake(true);
                         }
                     });
    QTimer::singleShot(options_.grace, raw, [raw] { raw->wake(true); });
    process->start();
    if (!failedToStart) {  // a program that is not there may be told within start()
        co_await raw->ended();
    }
    if (failedToStart) {
        log(QStringLiteral("UrlOpener: the desktop's opener could not be started"));
        process->deleteLater();
        co_return false;
    }
    if (ended && (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)) {
        // The code only: the program's own output can hold the address.
        log(QStringLiteral("UrlOpener: the desktop's opener ended with exit code %1")
                .arg(process->exitCode()));
        co_return false;
    }
    co_return true;
#endif
}

bool isAllowedExternalAddress(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return !url.host().isEmpty();
    }
    if (scheme == QLatin1String("mailto")) {
        return !url.path().trimmed().isEmpty();
    }
    if (scheme == QLatin1String("tel")) {
        return isTelNumber(url.path()) && !url.hasQuery() && !url.hasFragment();
    }
    return false;
}

QCoro::Task<bool> openUrlExternally(QUrl url)
{
    if (!isAllowedExternalAddress(url)) {
        // The scheme only: the rest of an address can hold a name or a token.
        log(QStringLiteral("UrlOpener: refused an address with scheme \"%1\"")
                .arg(url.scheme().left(32).toLower()));
        co_return false;
    }
    // Held while it runs: a test or start-up may put another opener in place meanwhile.
    const std::shared_ptr<UrlOpener> opener = slot();
    co_return co_await opener->launch(std::move(url));
}

QUrl buildMailtoUrl(const QString& address, const QString& subject, const QString& body, const QString& cc)
{
    QString text = QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@"));
    QStringList fields;
    if (!cc.isEmpty()) {
        fields << QStringLiteral("cc=") + QString::fromLatin1(QUrl::toPercentEncoding(cc, "@"));
    }
    if (!subject.isEmpty()) {
        fields << QStringLiteral("subject=") + encodeMailPart(subject);
    }
    if (!body.isEmpty()) {
        fields << QStringLiteral("body=") + encodeMailPart(body);
    }
    if (!fields.isEmpty()) {
        text += QLatin1Char('?') + fields.join(QLatin1Char('&'));
    }
    return QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
}

std::optional<QUrl> buildTelUrl(const QString& displayedNumber)
{
    QString number = displayedNumber;
    number.remove(QRegularExpression(QStringLiteral("[\\s\\-/().]")));
    if (!isTelNumber(number)) {
        return std::nullopt;
    }
    return QUrl(QStringLiteral("tel:") + number);
}

std::expected<void, QString> openLocalPath(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::unexpected(QStringLiteral("no such file: ") + path);
    if (!UrlOpener::instance().open(QUrl::fromLocalFile(info.absoluteFilePath())))
        return std::unexpected(QStringLiteral("no program opened ") + info.absoluteFilePath());
    return {};
}

}  // namespace nuvra
