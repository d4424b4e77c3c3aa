#include "support/child_process.h"
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The shared libraries a binary asks the loader for at start (its DT_NEEDED entries).
QStringList neededLibraries(const QString& binary)
{
    nuvra::test::ChildProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--wide"), binary});
    EXPECT_TRUE(readelf.waitForFinished(30000));
    EXPECT_EQ(readelf.exitCode(), 0) << readelf.readAllStandardError().toStdString();
    QStringList needed;
    static const QRegularExpression entry(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (auto match = entry.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())); match.hasNext();) {
        needed << match.next().captured(1);
    }
    return needed;
}

QStringList ffmpegAmong(const QStringList& libraries)
{
    static const QRegularExpression ffmpeg(QStringLiteral(R"(^lib(av|sw)[a-z]*\.so)"));
    return libraries.filter(ffmpeg);
}

// FFmpeg and what it pulls in are loaded only with the encoder module, when a compressed recording starts.
TEST(LinkedLibrariesTest, OnlyTheEncoderModuleNeedsFfmpeg)
{
    const QStringList module = neededLibraries(QStringLiteral(NUVRA_ENCODER_MODULE));
    EXPECT_FALSE(module.filter(QRegularExpression(QStringLiteral(R"(^libavcodec\.so)"))).isEmpty())
        << module.join(' ').toStdString();
    for (const QString& binary : {QStringLiteral(NUVRA_HOST_PROGRAM), QStringLiteral(NUVRA_APP_LIBRARY)}) {
        SCOPED_TRACE(binary.toStdString());
        const QStringList needed = neededLibraries(binary);
        EXPECT_FALSE(needed.isEmpty());
        EXPECT_EQ(ffmpegAmong(needed), QStringList()) << needed.join(' ').toStdString();
    }
}

}  // namespace
