// The program's table: its keys are the expected ones, and every text is fit to be shown.

#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/translations.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

QStringList listedKeys(const QString& fixture)
{
    QStringList keys;
    for (const QByteArray& raw : test::readFixture(fixture).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith('#')) {
            keys << QString::fromLatin1(line);
        }
    }
    return keys;
}

QString areaOf(const QString& key)
{
    return key.section(u'.', 0, 0);
}

// "{" opens a placeholder that "}" closes before any other brace; nothing else may use braces.
bool bracesBalanced(const QString& text)
{
    bool open = false;
    for (const QChar c : text) {
        if (c == u'{') {
            if (open) {
                return false;
            }
            open = true;
        } else if (c == u'}') {
            if (!open) {
                return false;
            }
            open = false;
        }
    }
    return !open;
}

QSet<QString> placeholders(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\{([^{}]*)\\}"));
    QSet<QString> names;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) {
        names.insert(match.captured(1));
    }
    return names;
}

QString textOf(const char* text)
{
    return text == nullptr ? QString() : QString::fromUtf8(text);
}

TEST(TranslationTableTest, HoldsTheExpectedKeysOnceEach)
{
    const QStringList expected = listedKeys(QStringLiteral("translations/keys.txt"));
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
    ASSERT_EQ(expected.size(), 966);
    const QSet<QString> expectedSet(expected.cbegin(), expected.cend());
    ASSERT_EQ(expectedSet.size(), expected.size());

    QSet<QString> table;
    for (const TranslationEntry& entry : kTranslations) {
        const QString key = QString::fromLatin1(entry.key);
        EXPECT_FALSE(table.contains(key)) << "twice: " << entry.key;
        EXPECT_TRUE(expectedSet.contains(key)) << "not an expected key: " << entry.key;
        table.insert(key);
    }
    QSet<QString> missing = expectedSet;
    missing.subtract(table);
    EXPECT_TRUE(missing.isEmpty()) << "keys without texts: " << QStringList(missing.values()).join(", ").toStdString();
    EXPECT_EQ(table.size(), expectedSet.size());
}

TEST(TranslationTableTest, AreasStandTogetherCommonFirst)
{
    const QStringList expected = listedKeys(QStringLiteral("translations/keys.txt"));
    QStringList expectedAreas;
    for (const QString& key : expected) {
        if (!expectedAreas.contains(areaOf(key))) {
            expectedAreas << areaOf(key);
        }
    }
    expectedAreas.removeAll(QStringLiteral("common"));
    expectedAreas.prepend(QStringLiteral("common"));

    QStringList areas;
    for (const TranslationEntry& entry : kTranslations) {
        const QString area = areaOf(QString::fromLatin1(entry.key));
        if (areas.isEmpty() || areas.last() != area) {
            EXPECT_FALSE(areas.contains(area)) << "area " << area.toStdString() << " is split";
            areas << area;
        }
    }
    QStringList inOrder;
    for (const QString& area : expectedAreas) {
        if (areas.contains(area)) {
            inOrder << area;
        }
    }
    EXPECT_EQ(areas, inOrder);
    ASSERT_FALSE(areas.isEmpty());
    EXPECT_EQ(areas.first(), "common");
}

TEST(TranslationTableTest, EveryTextIsFitToShow)
{
    const QStringList sameAsGermanList = listedKeys(QStringLiteral("translations/same_as_german.txt"));
    const QSet<QString> sameAsGerman(sameAsGermanList.cbegin(), sameAsGermanList.cend());
    QSet<QString> sameSeen;
    static const QRegularExpression nonAscii(QStringLiteral("[^\\x{20}-\\x{7e}]"));
    for (const TranslationEntry& entry : kTranslations) {
        SCOPED_TRACE(entry.key);
        const QString key = QString::fromLatin1(entry.key);
        const QString texts[] = {textOf(entry.de), textOf(entry.fr), textOf(entry.en)};
        for (const QString& text : texts) {
            ASSERT_FALSE(text.isNull()) << "a language is missing";
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_EQ(text, text.trimmed()) << "blank at an end: [" << text.toStdString() << "]";
            EXPECT_TRUE(bracesBalanced(text)) << text.toStdString();
            EXPECT_NE(text, key) << "the text is its key";
            EXPECT_FALSE(text.contains(u'\n') || text.contains(u'\t')) << text.toStdString();
        }
        EXPECT_EQ(placeholders(texts[1]), placeholders(texts[0])) << "French placeholders differ";
        EXPECT_EQ(placeholders(texts[2]), placeholders(texts[0])) << "English placeholders differ";
        const bool same = texts[1] == texts[0] || texts[2] == texts[0];
        if (same) {
            sameSeen.insert(key);
            EXPECT_TRUE(sameAsGerman.contains(key)) << "French or English equals German: add it to "
                                                       "same_as_german.txt if it is meant";
        }
        if (key.startsWith(QLatin1String("windowSelection."))) {
            for (const QString& text : texts) {
                EXPECT_FALSE(nonAscii.match(text).hasMatch()) << "umlaut, accent or ß: " << text.toStdString();
            }
        }
    }
    for (const QString& key : sameAsGerman) {
        EXPECT_TRUE(sameSeen.contains(key)) << key.toStdString() << " on same_as_german.txt differs from German now";
    }
}

TEST(TranslationTableTest, GivenTextsStandWordForWord)
{
    int checked = 0;
    for (const QByteArray& raw : test::readFixture(QStringLiteral("translations/given.tsv")).split('\n')) {
        if (raw.isEmpty() || raw.startsWith('#')) {
            continue;
        }
        const QList<QByteArray> cells = raw.split('\t');
        ASSERT_EQ(cells.size(), 4) << raw.toStdString();
        const QString key = QString::fromLatin1(cells[0]);
        const int index = TranslationTable::builtIn().indexOf(QStringView(key));
        ASSERT_GE(index, 0) << "no entry for " << key.toStdString();
        const TranslationEntry& entry = TranslationTable::builtIn().entries()[static_cast<std::size_t>(index)];
        const char* actual[] = {entry.de, entry.fr, entry.en};
        for (int language = 0; language < 3; ++language) {
            if (cells[language + 1] == "-") {
                continue;
            }
            ASSERT_NE(actual[language], nullptr) << entry.key;
            EXPECT_EQ(QByteArray(actual[language]), cells[language + 1]) << entry.key << " language " << language;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 136);  // every given text
}

TEST(TranslationTableTest, LooksUpWithTheProgramsTable)
{
    const AppTranslator en(QStringLiteral("en"));
    EXPECT_EQ(en.translateWith("help.openFailed", {{"url", QStringLiteral("https://hilfe.example")}}),
              "Could not open the help center. Address: https://hilfe.example");
    EXPECT_EQ(AppTranslator(QStringLiteral("it")).translate("common.save"), "Speichern");
    EXPECT_EQ(AppTranslator(QStringLiteral("fr")).translate("common.close"), "Fermer");
}

}  // namespace
