#include "platform/log.h"
#include "platform/url_opener.h"
#include "support/recording_opener.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::await;

namespace {

using nuvra::test::RecordingOpener;

class UrlOpenerTest : public ::testing::Test {
protected:
    void SetUp() override { UrlOpener::setInstance(opener); }
    void TearDown() override { UrlOpener::setInstance(nullptr); }
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(UrlOpenerTest, OnlyWebMailAndPhoneAddressesReachTheSystem)
{
    struct Case {
        const char* address;
        bool handedOn;
    };
    const Case cases[] = {
        {"https://hilfe.nuvra.example/artikel?id=3", true},
        {"HTTPS://Hilfe.Nuvra.Example/", true},
        {"https://127.0.0.1:8443/flyer.pdf", true},
        {"mailto:kontakt@nuvra.example?subject=Hallo", true},
        {"tel:+4930123456", true},
        {"tel:030123456", true},
        {"http://hilfe.nuvra.example/", false},
        {"https:///no-host", false},
        {"https:", false},
        {"file:///etc/passwd", false},
        {"file:///home/arzt/Patientenbrief_Mueller.pdf", false},
        {"javascript:alert(1)", false},
        {"nuvra://duria/patient?id=1", false},
        {"smb://server/share/run.exe", false},
        {"ftp://files.example/x", false},
        {"data:text/html,<script>1</script>", false},
        {"mailto:", false},
        {"tel:+49 30 123", false},
        {"tel:+49-30-123", false},
        {"tel:*21#", false},
        {"tel:+4930;ext=1", false},
        {"/usr/bin/xterm", false},
        {"relative/path.pdf", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        opener->opened.clear();
        const bool opened = await(openUrlExternally(QUrl(QString::fromUtf8(c.address))));
        EXPECT_EQ(opened, c.handedOn);
        EXPECT_EQ(opener->opened.size(), c.handedOn ? 1 : 0);
    }
}

TEST_F(UrlOpenerTest, ARefusalIsLoggedByItsSchemeAlone)
{
    LogCapture logs;
    EXPECT_FALSE(await(openUrlExternally(QUrl(QStringLiteral("file:///home/arzt/Patientenbrief_Mueller.pdf")))));
    const QString all = logs.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("UrlOpener: refused an address with scheme \"file\""))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Mueller")));
}

TEST_F(UrlOpenerTest, TheSystemsNoIsPassedOn)
{
    opener->answer = false;
    EXPECT_FALSE(await(openUrlExternally(QUrl(QStringLiteral("https://hilfe.nuvra.example/")))));
    EXPECT_EQ(opener->opened.size(), 1);
}

TEST(MailtoUrlTest, SubjectAndBodyAreEncodedSoEveryMailProgramReadsTheSameText)
{
    struct Case {
        QString subject;
        QString body;
        const char* expected;
    };
    const Case cases[] = {
        {QString(), QString(), "mailto:kontakt@nuvra.example"},
        {QStringLiteral("Empfehlung – Dr. Müller"), QString(),
         "mailto:kontakt@nuvra.example?subject=Empfehlung%20%E2%80%93%20Dr.%20M%C3%BCller"},
        {QString(), QStringLiteral("Hallo & willkommen\n+49 30 1234"),
         "mailto:kontakt@nuvra.example?body=Hallo%20%26%20willkommen%0D%0A%2B49%2030%201234"},
        {QStringLiteral("a+b=c?"), QStringLiteral("Zeile 1\r\nZeile 2\rZeile 3"),
         "mailto:kontakt@nuvra.example?subject=a%2Bb%3Dc%3F&body=Zeile%201%0D%0AZeile%202%0D%0AZeile%203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const QUrl url = buildMailtoUrl(QStringLiteral("kontakt@nuvra.example"), c.subject, c.body);
        EXPECT_EQ(url.toEncoded().toStdString(), c.expected);
        EXPECT_TRUE(isAllowedExternalAddress(url));
    }
}

TEST(TelUrlTest, DisplayedNumbersBecomeDigitsOnly)
{
    EXPECT_EQ(buildTelUrl(QStringLiteral("+49 30 123 45-6"))->toString(), QStringLiteral("tel:+4930123456"));
    EXPECT_EQ(buildTelUrl(QStringLiteral("(030) 1234/56"))->toString(), QStringLiteral("tel:030123456"));
    EXPECT_FALSE(buildTelUrl(QStringLiteral("030 1234 ext. 5")).has_value());
    EXPECT_FALSE(buildTelUrl(QStringLiteral("4930+1")).has_value());
    EXPECT_FALSE(buildTelUrl(QString()).has_value());
}

}  // namespace
