#include "support/test_support.h"
#include "translation_key_check.h"
#include "ui/app_translator.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

using namespace nuvra;
using namespace nuvra::test;

namespace {

QStringList keysOf(const QString& fixture)
{
    QStringList keys;
    for (const KeyListEntry& entry : readKeyList(QString::fromUtf8(readFixture(fixture)))) {
        keys << entry.key;
    }
    return keys;
}

bool anyContains(const QStringList& errors, const QString& part)
{
    for (const QString& error : errors) {
        if (error.contains(part)) {
            return true;
        }
    }
    return false;
}

TEST(TranslationKeyScanTest, FindsKeysWhereKeysStandAndSkipsComments)
{
    const QString source = QStringLiteral(R"cpp(
// translate("in.comment") is an example only
/* TextKey("in.block") */
QString a = tr.translate("auth.login");
QString b = AppTranslator::of(this).translateWith( "help.openFailed", {{"url", u}});
constexpr TextKey c{"common.save"};
const char* d = "common.cancel";  // a table of keys
auto e = QStringLiteral("not.a.key");
log("translate(\"escaped.quote\")");
auto f = R"(translate("raw.text"))";
)cpp");
    const QList<KeyLiteral> found = scanKeyLiterals(source, QStringLiteral("page.cpp"));
    QStringList inKeyPosition;
    QStringList others;
    for (const KeyLiteral& literal : found) {
        (literal.inKeyPosition ? inKeyPosition : others) << literal.text;
    }
    EXPECT_EQ(inKeyPosition, (QStringList{"auth.login", "help.openFailed", "common.save"}));
    EXPECT_TRUE(others.contains("common.cancel"));
    EXPECT_TRUE(others.contains("url"));
    EXPECT_FALSE(others.contains("in.comment"));
    EXPECT_FALSE(others.contains("in.block"));
    EXPECT_FALSE(others.contains("raw.text"));
    EXPECT_EQ(found.first().line, 4);
}

class TranslationKeyCheckTest : public ::testing::Test {
protected:
    KeyCheckInput inputFor(const QString& source)
    {
        KeyCheckInput input;
        input.expectedKeys = {"auth.login", "auth.logout", "common.save", "profile.specialty.hno",
                              "profile.specialty.osteopathie", "forgotPassword.title", "update.later"};
        input.tableKeys = input.expectedKeys;
        input.families = {{"profile.specialty.", {"hno", "osteopathie"}}};
        input.literals = scanKeyLiterals(source, QStringLiteral("page.cpp"));
        input.pending = readKeyList(QStringLiteral("# update page\nupdate.later\nauth.logout\n"));
        input.unused = readKeyList(QStringLiteral("# the reset page stays German\nforgotPassword.title\n"));
        return input;
    }
    const QString good = QStringLiteral("a = tr.translate(\"auth.login\"); b = tr.translate(\"common.save\");");
};

TEST_F(TranslationKeyCheckTest, AConsistentTreePasses)
{
    const KeyCheckReport report = checkKeys(inputFor(good));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_EQ(report.used, 4);  // two literals, two family values
    EXPECT_EQ(report.pending, 2);
    EXPECT_EQ(report.unused, 1);
    EXPECT_EQ(report.counts(), "7 keys: 4 used, 2 pending, 1 shown by no page");
}

TEST_F(TranslationKeyCheckTest, EachFaultFails)
{
    struct Row {
        const char* name;
        QString source;
        std::function<void(KeyCheckInput&)> change;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"misspelt key", good + "tr.translate(\"auth.logn\");", {}, "\"auth.logn\" has no entry"},
        {"key that is no key of the table", good + "TextKey k(\"auth.password\");", {}, "\"auth.password\" has no entry"},
        {"missing family value", good,
         [](KeyCheckInput& in) { in.families[0].values << "hno_praxis"; }, "the value \"hno_praxis\" has no entry"},
        {"pending key used", good + "tr.translate(\"auth.logout\");", {}, "take its line out of the pending list"},
        {"pending key held in a table", good + "const char* k = \"update.later\";", {},
         "take its line out of the pending list"},
        {"key no page shows is used", good + "tr.translate(\"forgotPassword.title\");", {},
         "stands on the list of keys no page shows"},
        {"key neither used nor listed", QStringLiteral("tr.translate(\"auth.login\");"), {}, "\"common.save\" is used nowhere"},
        {"stale pending line", good, [](KeyCheckInput& in) { in.pending << KeyListEntry{"auth.gone", {}, 9}; },
         "\"auth.gone\" is no key of the table"},
        {"unused key without reason", good,
         [](KeyCheckInput& in) { in.unused = readKeyList(QStringLiteral("forgotPassword.title\n")); },
         "without a reason"},
        {"entry outside the expected set", good, [](KeyCheckInput& in) { in.tableKeys << "extra.key"; },
         "\"extra.key\" has an entry but is no expected key"},
    };
    for (const Row& row : rows) {
        KeyCheckInput input = inputFor(row.source);
        if (row.change) {
            row.change(input);
        }
        const KeyCheckReport report = checkKeys(input);
        EXPECT_TRUE(anyContains(report.errors, QString::fromUtf8(row.error)))
            << row.name << ":\n" << report.errors.join('\n').toStdString();
    }
}

// The program itself: every key in app/ has its entry and every entry has its place.
TEST(TranslationKeyCheckProgramTest, EveryKeyOfTheProgramIsAccountedFor)
{
    KeyCheckInput input;
    input.expectedKeys = keysOf(QStringLiteral("translations/keys.txt"));
    for (const TranslationEntry& entry : TranslationTable::builtIn().entries()) {
        input.tableKeys << QString::fromLatin1(entry.key);
    }
    for (const KeyFamily* family : keyFamilies()) {
        KeyFamilySpec spec{QString::fromLatin1(family->prefix().data(), qsizetype(family->prefix().size())), {}};
        for (std::string_view value : family->values()) {
            spec.values << QString::fromLatin1(value.data(), qsizetype(value.size()));
        }
        input.families.push_back(spec);
    }
    const QString root = QStringLiteral(NUVRA_SOURCE_DIR "/app");
    int files = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("/ui/translations.cpp"))) {
            continue;  // the table itself
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        input.literals << scanKeyLiterals(QString::fromUtf8(file.readAll()), path.mid(root.size() - 3));
        ++files;
    }
    ASSERT_GT(files, 20);
    input.pending = readKeyList(QString::fromUtf8(readFixture(QStringLiteral("translations/pending.txt"))));
    input.unused = readKeyList(QString::fromUtf8(readFixture(QStringLiteral("translations/unused.txt"))));

    const KeyCheckReport report = checkKeys(input);
    std::cout << "[key check] " << report.counts().toStdString() << " (" << files << " files)" << std::endl;
    // 894 keys of the pages, three notices about audio lost in an outage, four about a settings file
    // that cannot be used, eight about saving, creating and checking patients when the tables fail,
    // two about a Duria host or port and one about a T2med trusted host that cannot be used, the notice
    // of an account without its API key, the password field's two tooltips, and two about an update
    // that cannot be installed or local data that could not be removed, and the notice of a corrected
    // section, the name shown for a patient without one, the Duria resend notice, a tomedo send
    // that wrote nothing, a tomedo send whose files failed after booking, the report password that
    // could not be kept, the plain "OK" of a notice, the button that shows a long chat's earlier turns, the
    // exchange-file set-up that cannot send yet with its three folders, four for closing the window while
    // documentation is still not saved, the notice of a clearing given up because another record was opened
    // meanwhile, the browser fields that read otherwise than they were written, the three of the question
    // whether a T2med on this machine may be trusted, the six names of keys on a desktop that is not a Mac,
    // the three reasons why the Nuvra links could not be registered on Linux, and the Duria section mapping
    // and the T2med setting that could not be saved.
    EXPECT_EQ(report.expected, 966);
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
}

}  // namespace
