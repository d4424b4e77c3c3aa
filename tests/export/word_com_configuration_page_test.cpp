/*
 * Builds the Word settings page through the route table for three languages and compares its texts
 * and card count with what is expected. The test puts a provider container in the global place and
 * switches the language on it before each page is created. Title and heading are compared with
 * literals, the two longer texts with the translator's answer for the same language.
 */
#include "export/word_com_configuration_page.h"
#include "platform/global_provider_container.h"
#include "ui/language_setting.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

namespace nuvra {
namespace {

TEST(WordComConfigurationPageUiTest, ShowsTwoCardsWithTheTextsOfEachLanguage)
{
    ASSERT_TRUE(RouteTable::routes().contains(QString::fromLatin1(kWordComConfigurationRoute)));
    LanguageSetting::registerDefault();
    auto container = std::make_unique<GlobalProviderContainer>();
    GlobalProviderContainer* raw = container.get();
    // Ownership moves away here; raw is what the rest of the test uses to reach the container.
    setGlobalProviderContainer(std::move(container));
    struct Row {
        const char* language;
        const char* title;
        const char* heading;
    };
    for (const Row& row : {Row{"de", "Word-Anbindung", "Keine Einrichtung nötig"},
                           Row{"fr", "Connexion à Word", "Aucune configuration nécessaire"},
                           Row{"en", "Word integration", "No setup needed"}}) {
        LanguageSetting::of(*raw)->setLanguage(QString::fromLatin1(row.language));
        std::unique_ptr<QWidget> page(RouteTable::routes().at(QString::fromLatin1(kWordComConfigurationRoute))({}));
        auto* word = qobject_cast<WordComConfigurationPage*>(page.get());
        ASSERT_NE(word, nullptr);
        word->resize(900, 700);
        const QImage image = word->grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(word->titleBar()->title(), QString::fromUtf8(row.title)) << row.language;
        EXPECT_EQ(word->headingLabel()->text(), QString::fromUtf8(row.heading)) << row.language;
        const AppTranslator tr(QString::fromLatin1(row.language));
        EXPECT_EQ(word->instructionsLabel()->text(), tr.translate("wordCom.settings.instructions"));
        EXPECT_EQ(word->safetyLabel()->text(), tr.translate("wordCom.settings.safety"));
        // Catches both keys translating to one string, which the two comparisons above would not
        // notice.
        EXPECT_NE(word->instructionsLabel()->text(), word->safetyLabel()->text());
        EXPECT_EQ(word->findChildren<QFrame*>(QStringLiteral("wordComCard")).size(), 2);
    }
    // Last use of raw, before the container leaves its global place.
    raw->dispose();
    takeGlobalProviderContainer();
}

}  // namespace
}  // namespace nuvra
