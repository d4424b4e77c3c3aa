#include "single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nuvra::host {
namespace {

const QByteArray kMagic = QByteArrayLiteral("NUVRA-LINKS/1\n");
constexpr char kAck = 0x06;

QString defaultRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return runtime;
    }
    return QDir::tempPath();
}

void appendU32(QByteArray& out, quint32 value)
{
    out.append(char((value >> 24) & 0xFF));
    out.append(char((value >> 16) & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

}  // namespace

SingleInstance::ParsedRequest SingleInstance::parseRequest(const QByteArray& data, const SingleInstanceOptions& options)
{
    ParsedRequest parsed;
    if (data.size() < kMagic.size()) {
        if (!kMagic.startsWith(data)) {
            parsed.error = QStringLiteral("bad header");
        }
        return parsed;
    }
    if (!data.startsWith(kMagic)) {
        parsed.error = QStringLiteral("bad header");
        return parsed;
    }
    qsizetype pos = kMagic.size();
    auto readU32 = [&](quint32& value) {
        if (data.size() - pos < 4) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData() + pos);
        value = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
        pos += 4;
        return true;
    };
    quint32 count = 0;
    if (!readU32(count)) {
        return parsed;
    }
    if (count > quint32(options.maxLinks)) {
        parsed.error = QStringLiteral("too many links");
        return parsed;
    }
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        if (!readU32(length)) {
            return parsed;
        }
        if (length > quint32(options.maxLinkBytes)) {
            parsed.error = QStringLiteral("link too long");
            return parsed;
        }
        if (data.size() - pos < qsizetype(length)) {
            return parsed;
        }
        const QByteArray bytes = data.mid(pos, length);
        pos += length;
        const QString link = QString::fromUtf8(bytes);
        if (link.toUtf8() != bytes) {
            parsed.error = QStringLiteral("invalid text");
            return parsed;
        }
        parsed.links << link;
    }
    if (pos != data.size()) {
        parsed.error = QStringLiteral("trailing bytes");
        return parsed;
    }
    parsed.complete = true;
    return parsed;
}

SingleInstance::SingleInstance(SingleInstanceOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    const QString folder = options_.runtimeFolder.isEmpty() ? defaultRuntimeFolder() : options_.runtimeFolder;
    const QByteArray key = QByteArray::number(::getuid()) + '\n' + QDir::cleanPath(options_.configFolder).toUtf8();
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    socketPath_ = folder + QStringLiteral("/nuvra-%1-%2.sock").arg(::getuid()).arg(hash);
}

SingleInstance::~SingleInstance()
{
    if (server_) {
        server_->close();
    }
    // The file stays: removing it while a later launch has it open would let two instances lock.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

SingleInstance::Role SingleInstance::claim()
{
    // A kernel lock on an open file: it ends with the process, so a crashed instance leaves nothing
    // to take over, and taking it writes nothing to disk (a synced lock file costs a disk flush
    // at every start where the runtime folder is not in memory).
    const QByteArray path = QFile::encodeName(socketPath_ + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No lock possible at all (folder not writable): run alone rather than refuse to start.
        log(QStringLiteral("SingleInstance: could not take the lock; running without a single-instance guard"));
        return Role::primary;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = fd;
        return Role::primary;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        return Role::secondary;
    }
    log(QStringLiteral("SingleInstance: could not take the lock; running without a single-instance guard"));
    return Role::primary;
}

bool SingleInstance::listen(QString* error)
{
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file here belongs to an instance that is gone.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        if (error != nullptr) {
            *error = server_->errorString();
        }
        log(QStringLiteral("SingleInstance: cannot listen: ") + server_->errorString());
        return false;
    }
    QFile::setPermissions(socketPath_, QFile::ReadOwner | QFile::WriteOwner);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QPointer<QLocalSocket> guard(socket);
        auto buffer = std::make_shared<QByteArray>();
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            log(QStringLiteral("SingleInstance: dropped a silent connection"));
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(options_.readLimit);
        const qsizetype cap = kMagic.size() + 4 + qsizetype(options_.maxLinks) * (4 + options_.maxLinkBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, deadline, cap] {
            buffer->append(socket->readAll());
            if (buffer->size() > cap) {
                log(QStringLiteral("SingleInstance: dropped an oversized request"));
                socket->abort();
                socket->deleteLater();
                return;
            }
            const ParsedRequest parsed = parseRequest(*buffer, options_);
            if (!parsed.error.isEmpty()) {
                log(QStringLiteral("SingleInstance: dropped a malformed request (") + parsed.error + QStringLiteral(")"));
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (!parsed.complete) {
                return;
            }
            deadline->stop();
            log(QStringLiteral("SingleInstance: received %1 link(s) from a later launch").arg(parsed.links.size()));
            emit linksReceived(parsed.links);
            socket->write(QByteArray(1, kAck));
            socket->flush();
            socket->disconnectFromServer();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

QByteArray SingleInstance::encodeRequest(const QStringList& links)
{
    QByteArray out = kMagic;
    appendU32(out, quint32(links.size()));
    for (const QString& link : links) {
        const QByteArray bytes = link.toUtf8();
        appendU32(out, quint32(bytes.size()));
        out.append(bytes);
    }
    return out;
}

QString SendFailure::message() const
{
    if (kind == Kind::linksRefused) {
        return QStringLiteral("Nuvra AI is already running: ") + reason;
    }
    return QStringLiteral("Nuvra AI is already running but could not be reached: ") + reason;
}

bool SingleInstance::sendToPrimary(const QStringList& links, QString* error)
{
    auto sent = send(links);
    if (!sent && error != nullptr) {
        *error = sent.error().reason;
    }
    return sent.has_value();
}

std::expected<void, SendFailure> SingleInstance::send(const QStringList& links)
{
    const auto fail = [](const QString& text, SendFailure::Kind kind = SendFailure::Kind::unreachable) {
        return std::unexpected(SendFailure{kind, text});
    };
    const bool tooLong = std::any_of(links.cbegin(), links.cend(), [this](const QString& link) {
        return link.toUtf8().size() > options_.maxLinkBytes;
    });
    if (links.size() > options_.maxLinks || tooLong) {
        return fail(QStringLiteral("too many or too long links"), SendFailure::Kind::linksRefused);
    }
    QDeadlineTimer deadline(options_.answerLimit);
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        return fail(QStringLiteral("the running instance does not answer (") + socket.errorString() + QStringLiteral(")"));
    }
    socket.write(encodeRequest(links));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
        return fail(QStringLiteral("could not send to the running instance"));
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            return fail(QStringLiteral("the running instance did not acknowledge in time"));
        }
    }
    const QByteArray answer = socket.read(1);
    if (answer != QByteArray(1, kAck)) {
        return fail(QStringLiteral("unexpected answer from the running instance"));
    }
    return {};
}

}  // namespace nuvra::host
