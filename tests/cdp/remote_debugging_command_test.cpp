#include "cdp/cdp_client.h"
#include "ui/translations.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Chromium ignores remote debugging on its default profile: every command the program shows for
// starting the browser names a profile folder of its own.
bool namesItsOwnProfile(const QString& command)
{
    static const QRegularExpression profile(QStringLiteral("--user-data-dir=(\"[^\"]+\"|\\S+)"));
    return profile.match(command).hasMatch();
}

TEST(RemoteDebuggingCommandTest, EveryShownCommandHasItsOwnProfile)
{
    int commands = 0;
    for (const TranslationEntry& entry : kTranslations) {
        for (const char* text : {entry.de, entry.fr, entry.en}) {
            const QString command = QString::fromUtf8(text);
            if (!command.contains(QStringLiteral("--remote-debugging-port")))
                continue;
            ++commands;
            EXPECT_TRUE(namesItsOwnProfile(command)) << entry.key << ": " << command.toStdString();
        }
    }
    // The Windows and the macOS command, in three languages each.
    EXPECT_GE(commands, 6);
    EXPECT_TRUE(namesItsOwnProfile(QString::fromUtf8(edgeRemoteDebuggingCommand)));
    EXPECT_FALSE(namesItsOwnProfile(QStringLiteral("msedge.exe --remote-debugging-port=9222")));
    EXPECT_FALSE(namesItsOwnProfile(QStringLiteral("msedge.exe --remote-debugging-port=9222 --user-data-dir=")));
}

}  // namespace
}  // namespace nuvra
