/*
 * Checks how the nuvra link scheme is registered on a Linux desktop, from the text of the desktop
 * entry to the xdg-mime calls. A small shell script takes the place of the real tool and an
 * isolated home receives the desktop file, so the user's own settings stay untouched. PATH belongs
 * to the whole process, so a test that changes it has to put the old value back.
 */
#include "pvs_api/url_scheme_registration.h"

#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// A stand-in for xdg-mime on PATH that keeps the default handler in a file and logs its calls.
class FakeXdgMime {
public:
    FakeXdgMime() : oldPath_(qgetenv("PATH"))
    {
        const QString script = dir_.filePath(QStringLiteral("xdg-mime"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Each call is first added to the calls file. A query prints the stored handler, or
        // nothing if there is none, and exits with 0 either way; default stores its second
        // argument; other commands exit with 2.
        file.write("#!/bin/sh\n"
                   "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                   "state=\"$(dirname \"$0\")/handler\"\n"
                   "if [ \"$1\" = query ]; then cat \"$state\" 2>/dev/null; exit 0; fi\n"
                   "if [ \"$1\" = default ]; then printf '%s\\n' \"$2\" > \"$state\"; exit 0; fi\n"
                   "exit 2\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's folder comes first so that it wins over an installed xdg-mime. The system
        // folders stay because the script itself needs dirname and cat.
        qputenv("PATH", dir_.path().toUtf8() + ":/usr/bin:/bin");
    }
    ~FakeXdgMime() { qputenv("PATH", oldPath_); }

    QByteArray calls() const
    {
        QFile file(dir_.filePath(QStringLiteral("calls")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

TEST(UrlSchemeRegistrationTest, DesktopEntryQuotesTheProgram)
{
    const QString entry = UrlSchemeRegistration::desktopEntry(QStringLiteral("/opt/My App/nuvra$1%"));
    // In the file this reads \\$1%%: quoting puts a backslash before the dollar sign, the string
    // rules of desktop entries double it, and a literal percent is doubled because a single one
    // starts a field code such as %u.
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/My App/nuvra\\\\$1%%\" %u\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=x-scheme-handler/nuvra;\n")));
}

TEST(UrlSchemeRegistrationIntegrationTest, RegistersThroughXdgMime)
{
    IsolatedHome home;
    FakeXdgMime xdg;
    UrlSchemeRegistrationStatus status = await(UrlSchemeRegistration::status());
    EXPECT_FALSE(status.registered);
    EXPECT_EQ(status.detail, QStringLiteral("No handler registered."));
    // Having no handler is a normal state, so it is told in detail while error stays unset.
    EXPECT_FALSE(status.error);

    status = await(UrlSchemeRegistration::registerScheme());
    EXPECT_TRUE(status.registered) << status.error.value_or(QString()).toStdString();
    EXPECT_TRUE(QFile::exists(UrlSchemeRegistration::desktopFilePath()));
    EXPECT_TRUE(UrlSchemeRegistration::desktopFilePath().startsWith(home.path()));
    // The first line comes from status(), the other two from registerScheme(), which asks again
    // after setting the handler instead of assuming success.
    EXPECT_EQ(xdg.calls(), QByteArray("query default x-scheme-handler/nuvra\n"
                                      "default de.quorvel.Nuvra.desktop x-scheme-handler/nuvra\n"
                                      "query default x-scheme-handler/nuvra\n"));
}

TEST(UrlSchemeRegistrationIntegrationTest, MissingXdgMimeIsAnError)
{
    QTemporaryDir empty;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", empty.path().toUtf8());
    const UrlSchemeRegistrationStatus status = await(UrlSchemeRegistration::status());
    // Restored before the checks, since no destructor does it in this test.
    qputenv("PATH", oldPath);
    EXPECT_FALSE(status.registered);
    EXPECT_EQ(status.error, QStringLiteral("xdg-mime is not available"));
}

}  // namespace
