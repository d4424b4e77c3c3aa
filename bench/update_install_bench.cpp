// Update install speed: fetching a signed 256 MB archive from loopback, hashing it on the way,
// checking its signature and unpacking it, against curl, sha256sum and unzip doing the same in the
// same run (goal: at most 1.5 times their sum), and the growth of this process's peak resident
// memory over one install (goal: under 64 MB: the archive streams to disk). The archive is served
// by a child process, so its bytes do not count here. NUVRA_UPDATE_BENCH_MB changes the size.
// Meaningful in an optimised build.
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "settings/install_target.h"
#include "settings/update_service.h"

#include "bench_goals.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace nuvra;

namespace {

qint64 archiveMegabytes()
{
    // An unset or non-numeric variable reads as 0, so this case, zero and negative numbers all
    // fall back to 256.
    const qint64 wanted = qEnvironmentVariableIntValue("NUVRA_UPDATE_BENCH_MB");
    return wanted > 0 ? wanted : 256;
}

// The scratch folder of the whole run, created on first use and deleted with its contents when the
// process ends. The serving child gets the archive path as an argument and so never creates a
// folder of its own.
QTemporaryDir& work()
{
    static QTemporaryDir folder;
    return folder;
}

QString archivePath()
{
    return work().filePath(QStringLiteral("update.zip"));
}

// One stored (not deflated) AppImage: a real one is compressed already.
bool writeArchive()
{
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression=store");
    if (archive_write_open_filename(writer, QFile::encodeName(archivePath()).constData()) != ARCHIVE_OK) {
        archive_write_free(writer);
        return false;
    }
    // Megabytes to bytes: 256 << 20 is 268,435,456. The size is always a multiple of the 1 MB
    // block below, so the data written matches the size declared in the entry exactly.
    const qint64 size = archiveMegabytes() << 20;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Nuvra-1.4.0+29-x86_64.AppImage");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, size);
    bool ok = archive_write_header(writer, entry) == ARCHIVE_OK;
    QByteArray block(1 << 20, '\0');
    // The start value of a xorshift generator. It must not be zero, because zero would stay zero
    // through all shifts. Being fixed, it gives the same content on every run.
    quint32 state = 2463534242u;
    for (qint64 written = 0; ok && written < size; written += block.size()) {
        // Fills the block four bytes at a time; the block size is a multiple of four, so the last
        // copy ends exactly at its end. The state carries on from block to block, so the blocks
        // differ.
        for (qsizetype i = 0; i < block.size(); i += 4) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            std::memcpy(block.data() + i, &state, 4);
        }
        if (written == 0) {
            // The file starts with the ELF mark, like a real AppImage. The literal is in two
            // pieces because E is a hex digit and would otherwise be read as part of the \x
            // escape.
            std::memcpy(block.data(), "\x7f" "ELF", 4);
        }
        // A short write or a negative error code differs from the block size and ends the loop.
        ok = archive_write_data(writer, block.constData(), size_t(block.size())) == block.size();
    }
    archive_entry_free(entry);
    // Closing comes first in the expression, so it runs even after a failed write; it also writes
    // the end of the zip, so its own result counts too.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// The child's side: answers every GET with the archive, streamed from disk.
int serve(const QString& path)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is then told to the parent as one line on
    // stdout.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 2;
    }
    std::printf("%u\n", unsigned(server.serverPort()));
    // Stdout is a pipe here and therefore buffered. Without the flush the parent would wait for
    // the port until its time ran out.
    std::fflush(stdout);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, path] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Request and file belong to one connection. The lambdas connected to the socket share
            // them, so they live as long as those connections do.
            auto request = std::make_shared<QByteArray>();
            auto file = std::make_shared<QFile>(path);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            const auto pump = [socket, file] {
                // Tops up the socket in 1 MB pieces while less than 4 MB are waiting: with 3.5 MB
                // queued one more piece makes 4.5 MB, and reading stops until bytesWritten calls
                // again. This keeps the archive from piling up in the child's memory.
                while (socket->bytesToWrite() < (4 << 20) && file->isOpen() && !file->atEnd()) {
                    socket->write(file->read(1 << 20));
                }
                // The connection ends only when the file is read to its end and the socket has
                // nothing left to write. Closing the file turns later calls of pump into no-ops.
                if (file->isOpen() && file->atEnd() && socket->bytesToWrite() == 0) {
                    file->close();
                    socket->disconnectFromHost();
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, file, pump] {
                request->append(socket->readAll());
                // A request can arrive in pieces, so the answer waits for the blank line after the
                // headers. An open file means that the answer is already on its way.
                if (!request->contains("\r\n\r\n") || file->isOpen()) {
                    return;
                }
                if (!file->open(QIODevice::ReadOnly)) {
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                }
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(file->size()) + "\r\n\r\n");
                pump();
            });
        }
    });
    return QCoreApplication::exec();
}

// The child process and its port, which stays 0 until main() has read it from the child's output.
struct Served {
    QProcess child;
    quint16 port = 0;
};

Served& served()
{
    static Served instance;
    return instance;
}

// Accepts the update and hands nothing over: what is measured ends at the verified, unpacked file.
class BenchTarget final : public InstallTarget {
public:
    std::expected<QString, QString> locate() const override { return work().filePath(QStringLiteral("installed.AppImage")); }
    std::expected<void, QString> probeWritable(const QString&) const override { return {}; }
    bool handOver(const QString&, const QString&, const QString& stagingFolder) override
    {
        lastStaging = stagingFolder;
        return true;
    }
    QString lastStaging;
};

struct Signed {
    QByteArray seed;
    QByteArray publicKey;
    UpdateInfo update;
};

// Hashes and signs the archive once, on the first call. The archive must be complete by then, and
// main() makes that call before the benchmarks so that this work is not timed.
const Signed& signedUpdate()
{
    static const Signed value = [] {
        Signed out;
        out.seed = crypto::randomBytes(crypto::ed25519KeySize).value_or(QByteArray(32, '\x01'));
        out.publicKey = crypto::ed25519PublicKey(out.seed).value_or(QByteArray());
        QFile file(archivePath());
        file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Reads from the device in pieces, so the archive is never held in memory as a whole.
        hash.addData(&file);
        // Just a file name: the server's port is not known yet when this runs, and installOnce()
        // passes the address as storageUrl.
        out.update.downloadUrl = QStringLiteral("nuvra-update.zip");
        out.update.sha256 = hash.result();
        // The signature covers the raw SHA-256 digest, not the archive bytes themselves.
        out.update.signature = crypto::ed25519Sign(out.seed, out.update.sha256).value_or(QByteArray());
        return out;
    }();
    return value;
}

// Peak growth found by BM_Install. It stays at -1 when it could not be measured, and main() then
// prints SKIP.
double peakGrowthMB = -1;

// Reads one value from the process status. The field is passed with its colon: "VmRSS:" on a line
// "VmRSS:   40960 kB" leaves "40960 kB", of which the first word gives 40960. An unreadable file
// or a missing field gives -1.
qint64 statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

bool installOnce(HttpClient& http, BenchTarget& target)
{
    UpdateInstallOptions options;
    options.http = &http;
    options.storageUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(served().port));
    options.publicKey = signedUpdate().publicKey;
    // The target belongs to the caller, so the shared pointer gets a deleter that does nothing.
    options.target = std::shared_ptr<InstallTarget>(&target, [](InstallTarget*) {});
    options.stagingRoot = work().path();
    // The bench must go on after an install, so a request to quit is ignored.
    options.quitApp = [] {};
    bool done = false;
    bool installed = false;
    QEventLoop loop;
    // The coroutine takes parameters and captures nothing: the lambda object is gone after this
    // statement, but parameters live on in the coroutine's frame. The pointers stay valid because
    // the function does not return before done is set.
    [](UpdateInfo update, UpdateInstallOptions options, bool* installed, bool* done, QEventLoop* loop) -> QCoro::Task<void> {
        *installed = co_await UpdateService::downloadAndInstall(std::move(update), std::move(options));
        *done = true;
        loop->quit();
    }(signedUpdate().update, std::move(options), &installed, &done, &loop);
    // The coroutine may have finished without ever suspending. Its quit() then came before exec(),
    // and entering the loop would wait forever.
    if (!done) {
        loop.exec();
    }
    QDir(target.lastStaging).removeRecursively();
    return installed;
}

void BM_Install(benchmark::State& state)
{
    HttpClient http;
    BenchTarget target;
    for (auto _ : state) {
        if (!installOnce(http, target)) {
            state.SkipWithError("the install failed");
            return;
        }
    }
    // Peak resident growth over one more install: the kernel's high-water mark, reset first.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 resets the kernel's peak value for this process. QFile buffers the byte, so the
    // file is closed before the memory is read.
    if (clear.open(QIODevice::WriteOnly) && clear.write("5") == 1) {
        clear.close();
        const qint64 before = statusKilobytes("VmRSS:");
        installOnce(http, target);
        // Peak minus the resident size just before the install, from kB to MB: (90112 - 40960) /
        // 1024 is 48. This extra install runs after the timed loop and does not affect the speed
        // figure.
        peakGrowthMB = double(statusKilobytes("VmHWM:") - before) / 1024.0;
    }
    state.SetBytesProcessed(state.iterations() * (archiveMegabytes() << 20));
}

void BM_Tools(benchmark::State& state)
{
    const QString download = work().filePath(QStringLiteral("curl.zip"));
    const QString unpacked = work().filePath(QStringLiteral("unzipped"));
    // Runs one tool to its end without a time limit. A tool that cannot start, crashes or returns
    // a non-zero code counts as failed.
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    for (auto _ : state) {
        QDir(unpacked).removeRecursively();
        // The tools run one after the other and the chain stops at the first failure. The -f makes
        // curl fail on an HTTP error, and the -o of unzip overwrites without asking.
        const bool ok = run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), download,
                                                      QStringLiteral("http://127.0.0.1:%1/nuvra-update.zip").arg(served().port)})
                        && run(QStringLiteral("sha256sum"), {download})
                        && run(QStringLiteral("unzip"), {QStringLiteral("-qo"), download, QStringLiteral("-d"), unpacked});
        if (!ok) {
            state.SkipWithError("curl, sha256sum or unzip failed");
            return;
        }
    }
    QFile::remove(download);
    QDir(unpacked).removeRecursively();
    state.SetBytesProcessed(state.iterations() * (archiveMegabytes() << 20));
}

// Real time is needed: the tools work in child processes and the install waits on the network, and
// neither shows fully in this thread's CPU time.
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Tools)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The same program serves as the child. This branch comes before any bench set-up, so the
    // child neither writes an archive nor starts another child.
    if (argc == 3 && QByteArray(argv[1]) == "--serve") {
        return serve(QString::fromLocal8Bit(argv[2]));
    }
    if (!work().isValid() || !writeArchive()) {
        std::fprintf(stderr, "update_install_bench: cannot write the archive\n");
        return 2;
    }
    // The order matters: the archive is written, then signed, then served, and the port is read
    // before the first benchmark asks for it.
    signedUpdate();
    Served& server = served();
    server.child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), archivePath()});
    if (!server.child.waitForStarted(10000) || !server.child.waitForReadyRead(10000)) {
        std::fprintf(stderr, "update_install_bench: the archive server did not start\n");
        return 2;
    }
    server.port = quint16(server.child.readLine().trimmed().toUInt());
    const int status = bench::runWithGoals(argc, argv, {{"install vs curl + sha256sum + unzip", "BM_Install", "BM_Tools", 1.5}}, 3);
    server.child.kill();
    server.child.waitForFinished(5000);
    const bool memoryOk = peakGrowthMB >= 0 && peakGrowthMB < 64;
    std::printf("%-48s  %5.1f MB (goal < 64 MB)  %s\n", "peak resident growth of one install", peakGrowthMB,
                peakGrowthMB < 0 ? "SKIP" : (memoryOk ? "PASS" : "FAIL"));
    // A missed memory goal fails the run even when the speed goal is met, but growth that could
    // not be measured does not.
    return status != 0 || (peakGrowthMB >= 0 && !memoryOk) ? 1 : 0;
}
