/*
 * Checks each way of putting text on the clipboard by looking at what the receiving side got. For
 * wl-copy a small shell script takes the program's place and leaves files to read back, for X11
 * the Qt clipboard is read, and for Klipper a fake on a private session bus reports the call.
 * Failures must come back as false within the given limit.
 */
#include "dictation/fake_portal_process.h"
#include "dictation/linux_clipboard_writer.h"

#include "support/test_support.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::await;

// A stand-in for wl-copy that records its argument list and what it read.
QString script(const QTemporaryDir& dir, const QByteArray& body)
{
    const QString path = dir.filePath(QStringLiteral("wl-copy"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    // A file created by QFile is not executable, so without ExeOwner the script could not be
    // started.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The marker tells a script that never wrote its file from one that wrote an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(LinuxClipboardWriterTest, WlCopyGetsTheTextOnStdinAndNoArguments)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8();
    ClipboardWriteOptions options;
    options.wlCopyProgram = script(dir, "echo \"$#\" > '" + folder + "/argc'\ncat > '" + folder + "/stdin'\n");
    // The text holds an umlaut, something like an option and a shell substitution. Arriving byte
    // for byte on stdin with an argument count of 0 shows that neither a shell nor option parsing
    // touched it.
    const QString text = QStringLiteral("Patientin Müller: Blutdruck 120/80 --help $(rm)");
    EXPECT_TRUE(await(writeClipboardWith(LinuxClipboardBackend::wlClipboard, text, options)));
    EXPECT_EQ(readAll(dir.filePath("argc")), QByteArray("0\n"));
    EXPECT_EQ(readAll(dir.filePath("stdin")), text.toUtf8());
}

TEST(LinuxClipboardWriterTest, AHangingFailingOrMissingWlCopyIsAFailure)
{
    QTemporaryDir dir;
    ClipboardWriteOptions options;
    options.limit = 200ms;
    // With exec the shell becomes the sleep itself, one process that far outlasts the 200 ms
    // limit.
    options.wlCopyProgram = script(dir, "exec sleep 30\n");
    EXPECT_FALSE(await(writeClipboardWith(LinuxClipboardBackend::wlClipboard, QStringLiteral("x"), options)));
    // Stdin is read to its end first, so the exit code 3 alone has to make this a failure.
    options.wlCopyProgram = script(dir, "cat > /dev/null\nexit 3\n");
    EXPECT_FALSE(await(writeClipboardWith(LinuxClipboardBackend::wlClipboard, QStringLiteral("x"), options)));
    options.wlCopyProgram = dir.filePath(QStringLiteral("not-there"));
    EXPECT_FALSE(await(writeClipboardWith(LinuxClipboardBackend::wlClipboard, QStringLiteral("x"), options)));
}

TEST(LinuxClipboardWriterTest, TheToolkitsClipboardForX11)
{
    EXPECT_TRUE(await(writeClipboardWith(LinuxClipboardBackend::x11Toolkit, QStringLiteral("Anamnese"))));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Anamnese"));
}

TEST(LinuxClipboardWriterIntegrationTest, KlipperTakesTheTextOverTheBus)
{
    test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    ClipboardWriteOptions options;
    options.busAddress = bus.address();
    options.limit = 2s;
    // No Klipper on the bus: a failure, not a hang.
    EXPECT_FALSE(await(writeClipboardWith(LinuxClipboardBackend::klipper, QStringLiteral("Befund"), options)));
    FakePortal fake(bus, {QStringLiteral("--klipper")});
    ASSERT_TRUE(fake.ready);
    EXPECT_TRUE(await(writeClipboardWith(LinuxClipboardBackend::klipper, QStringLiteral("Befund ä"), options)));
    // The fake reports the text as Base64 of its UTF-8 bytes, so the line stays plain ASCII and
    // still proves that the umlaut arrived intact.
    EXPECT_TRUE(fake.has(QStringLiteral("klipper ") + QString::fromLatin1(QStringLiteral("Befund ä").toUtf8().toBase64())));
}

}  // namespace
}  // namespace nuvra
