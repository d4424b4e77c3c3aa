/*
 * Checks how the interface language is chosen, stored and applied, from the system locale up to
 * the texts of an open page. The tests build a LanguageSetting through optionsWith, which joins a
 * fixed locale, a preferences store and the switch for the toolkit's translator.
 * CountingPreferences shows whether a change reached the store, and contextMenuCopyText reads a
 * text owned by the toolkit, so that both sources of text can be compared. Tests that read the
 * language through AppTranslator::of install a process-wide container and take it out before they
 * end, since a later test would otherwise find it.
 */
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/language_setting.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include "support/child_process.h"
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nuvra;

namespace {

// Counts the writes that reach the store; a failure can be switched on.
class CountingPreferences final : public Preferences {
public:
    CountingPreferences() = default;
    // Starting values do not count as a write: while the base constructor runs, virtual calls do
    // not reach this class's persist, and writes is set to 0 only afterwards.
    explicit CountingPreferences(Values initial) : Preferences(std::move(initial)) {}
    int writes = 0;
    // While this holds a value, persist answers with it; an empty optional means that writes
    // succeed.
    std::optional<PreferencesError> failure;

protected:
    Result persist(const Values&) override
    {
        // Counted before the failure check, so a failed attempt counts as well.
        ++writes;
        if (failure) {
            return std::unexpected(*failure);
        }
        return {};
    }
};

SystemLocaleSource fixedLocale(const char* name)
{
    // Captures the pointer, not the characters, so the name must outlive the returned source. The
    // string literals used here do.
    return [name] { return QString::fromLatin1(name); };
}

// The defaults describe a German system with the toolkit's own texts left alone. Tests that check
// toolkit texts pass true for the last argument.
LanguageSetting::Options optionsWith(std::shared_ptr<Preferences> preferences, const char* system = "de_DE",
                                     bool toolkit = false)
{
    LanguageSetting::Options options;
    options.localeSource = fixedLocale(system);
    options.preferences = std::move(preferences);
    options.switchToolkitTranslator = toolkit;
    return options;
}

// The text the toolkit shows for "Copy" in a line edit's context menu, without its mnemonic.
QString contextMenuCopyText(QLineEdit& edit)
{
    // The caller owns this menu. It is built anew on each call, so its texts are in the language
    // that applies at that moment.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        // The toolkit names the action by its text only; its shortcut is the same in every language.
        if (action->text().section(u'\t', 1) == QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)) {
            // "&Copy\tCtrl+C" first loses its mnemonic sign and is then cut at the tab, which
            // leaves "Copy".
            return action->text().remove(u'&').section(u'\t', 0, 0);
        }
    }
    // Without a matching action the result is an empty string, so the caller's comparison fails
    // instead of the helper crashing.
    return {};
}

TEST(LanguageDetectionTest, SystemLocaleGivesGermanFrenchOrEnglish)
{
    struct Row {
        const char* locale;
        const char* expected;
    };
    // Only the language part decides: region, encoding suffix, letter case and the separator
    // ("fr-CA") make no difference. Unsupported languages, "C" and an empty name all end in
    // German.
    const Row rows[] = {
        {"de_AT", "de"}, {"de_CH", "de"},      {"it_IT", "de"}, {"en_US", "en"}, {"en_GB", "en"},
        {"fr_FR", "fr"}, {"fr-CA", "fr"},      {"iw_IL", "de"}, {"he_IL", "de"}, {"C", "de"},
        {"", "de"},      {"fr_FR.UTF-8", "fr"}, {"EN_us", "en"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(detectSystemLanguage(fixedLocale(row.locale)), QString::fromLatin1(row.expected)) << row.locale;
    }
}

// An exception from the locale source must not leave detectSystemLanguage; its message goes to the
// log and German is returned.
TEST(LanguageDetectionTest, UnreadableLocaleIsLoggedAndGivesGerman)
{
    LogCapture logs;
    const QString code = detectSystemLanguage([]() -> QString { throw std::runtime_error("no locale service"); });
    EXPECT_EQ(code, "de");
    EXPECT_TRUE(logs.contains("Error detecting system locale: no locale service"));
}

TEST(LanguageSettingTest, StoredPreferenceOverridesTheSystemLanguage)
{
    // held is the raw value of the setting and shown is the language the texts use; they differ
    // when the held code is not supported. An empty stored means that the store has no entry at
    // all, which is not the same as an entry with an empty text.
    struct Row {
        std::optional<Preferences::Value> stored;
        const char* system;
        const char* held;
        const char* shown;
        bool loadErrorLogged;
    };
    const Row rows[] = {
        {std::nullopt, "en_US", "en", "en", false},
        {QStringLiteral("fr"), "en_US", "fr", "fr", false},
        {QStringLiteral("it"), "en_US", "it", "de", false},  // kept as stored, shown in German
        {QStringLiteral(""), "fr_FR", "", "de", false},
        {true, "fr_FR", "fr", "fr", true},                    // not a text: the system language stays
        {qint64(2), "en_US", "en", "en", true},
    };
    for (const Row& row : rows) {
        Preferences::Values values;
        if (row.stored) {
            values.emplace(QStringLiteral("language"), *row.stored);
        }
        auto preferences = std::make_shared<CountingPreferences>(values);
        LogCapture logs;
        LanguageSetting holder(optionsWith(preferences, row.system));
        holder.loadLanguagePreference();
        EXPECT_EQ(holder.value(), QString::fromLatin1(row.held)) << row.system;
        EXPECT_EQ(holder.effectiveLanguage(), QString::fromLatin1(row.shown)) << row.system;
        EXPECT_EQ(logs.contains("Error loading language preference: "), row.loadErrorLogged) << row.system;
        // Loading only reads. Neither the fallback to the system language nor an unsupported code
        // may be written back.
        EXPECT_EQ(preferences->writes, 0);
    }
}

TEST(LanguageSettingTest, SetLanguageWritesOnceAndSurvivesAFailingStore)
{
    auto preferences = std::make_shared<CountingPreferences>();
    LanguageSetting holder(optionsWith(preferences));
    // Connected after construction, so it counts only the changes made by the calls below.
    QSignalSpy changed(&holder, &StateHolderBase::changed);

    holder.setLanguage(QStringLiteral("de"));  // the current value: nothing written
    EXPECT_EQ(preferences->writes, 0);
    EXPECT_EQ(changed.count(), 0);

    holder.setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(preferences->writes, 1);
    EXPECT_EQ(preferences->getString("language"), "fr");
    EXPECT_EQ(holder.value(), "fr");

    preferences->failure = PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")};
    LogCapture logs;
    holder.setLanguage(QStringLiteral("en"));
    EXPECT_EQ(holder.value(), "en");  // switched all the same
    // The failed write leaves the stored value as it was, so store and holder now differ: "fr"
    // against "en".
    EXPECT_EQ(preferences->getString("language"), "fr");
    EXPECT_TRUE(logs.contains("Error saving language preference: "));
    EXPECT_TRUE(logs.contains("disk full"));
    // One signal for "fr" and one for "en". The failed save does not suppress the second, and the
    // call with the current value adds none.
    EXPECT_EQ(changed.count(), 2);
}

TEST(LanguageSettingTest, TheUsersChoiceWinsOverALatePreference)
{
    auto preferences = std::make_shared<CountingPreferences>(
        Preferences::Values{{QStringLiteral("language"), QStringLiteral("fr")}});
    LanguageSetting holder(optionsWith(preferences, "de_DE"));
    // The order matters here: the choice comes before the load, so the load meets a holder that
    // already has a value set by the user.
    holder.setLanguage(QStringLiteral("en"));
    preferences->failure = PreferencesError{};  // the stored value stays "fr" if written at all
    holder.loadLanguagePreference();
    EXPECT_EQ(holder.value(), "en");
}

TEST(LanguageSettingTest, TranslatorOfFollowsTheContainersHolder)
{
    EXPECT_EQ(AppTranslator::of().language(), "de");  // no container

    auto preferences = std::make_shared<CountingPreferences>(
        Preferences::Values{{QStringLiteral("language"), QStringLiteral("it")}});
    auto container = std::make_unique<GlobalProviderContainer>();
    // The factory keeps its own share of the preferences, so the store lives as long as the
    // factory does.
    container->registerFactory("language", [preferences](GlobalProviderContainer&) -> std::unique_ptr<QObject> {
        auto holder = std::make_unique<LanguageSetting>(optionsWith(preferences, "en_US"));
        // Loaded before the holder is handed out. The system language here is English, so the
        // German texts below can only come from the stored "it".
        holder->loadLanguagePreference();
        return holder;
    });
    // Taken before the move, which leaves the unique_ptr empty. The container itself stays at the
    // same address.
    GlobalProviderContainer* raw = container.get();
    setGlobalProviderContainer(std::move(container));

    EXPECT_EQ(AppTranslator::of().language(), "de");  // "it" shows German
    EXPECT_EQ(AppTranslator::of().translate("common.cancel"), "Abbrechen");
    LanguageSetting::of(*raw)->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(AppTranslator::of().translate("common.cancel"), "Cancel");

    // Disposed while still installed, so the lookup finds a container it can no longer use and has
    // to fall back to German.
    raw->dispose();
    EXPECT_EQ(AppTranslator::of().language(), "de");  // a disposed container
    takeGlobalProviderContainer();

    // A container without a language holder.
    setGlobalProviderContainer(std::make_unique<GlobalProviderContainer>());
    EXPECT_EQ(AppTranslator::of().language(), "de");
    takeGlobalProviderContainer();
}

TEST(LanguageSettingTest, ToolkitTextsFollowAndEnglishKeepsTheToolkitsEnglish)
{
    auto preferences = std::make_shared<CountingPreferences>();
    // Held by pointer so that the holder can be destroyed in the middle of the test.
    auto holder = std::make_unique<LanguageSetting>(optionsWith(preferences, "de_DE", true));
    QLineEdit edit;
    EXPECT_EQ(contextMenuCopyText(edit), "Kopieren");
    holder->setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(contextMenuCopyText(edit), "Copier");
    holder->setLanguage(QStringLiteral("en"));
    // English is the language of the toolkit's source texts, so it appears when no translation
    // applies.
    EXPECT_EQ(contextMenuCopyText(edit), "Copy");
    holder->setLanguage(QStringLiteral("it"));  // unsupported: German
    EXPECT_EQ(contextMenuCopyText(edit), "Kopieren");
    holder.reset();
    EXPECT_EQ(contextMenuCopyText(edit), "Copy");  // the translator goes with the holder
}

// Started by ChildProcessStartsInTheSystemLanguage with the environment it is testing.
TEST(LanguageChildProcessTest, PrintsItsLanguage)
{
    // In a normal run this test skips itself; the parent test sets the variable.
    if (!qEnvironmentVariableIsSet("NUVRA_LANGUAGE_CHILD")) {
        GTEST_SKIP() << "runs only as the child of ChildProcessStartsInTheSystemLanguage";
    }
    // No locale source is set, unlike in optionsWith, so the language comes from the real
    // environment of the process.
    LanguageSetting::Options options;
    options.preferences = std::make_shared<CountingPreferences>();
    LanguageSetting holder(options);
    QLineEdit edit;
    // The parent searches for this line as a whole, so prefix, order and separators must match its
    // expected strings.
    std::printf("child-language=%s|%s|%s\n", qPrintable(holder.effectiveLanguage()),
                qPrintable(AppTranslator(holder.effectiveLanguage()).translate("common.cancel")),
                qPrintable(contextMenuCopyText(edit)));
    // Flushed at once, so the line reaches the parent even if the process ends abnormally later.
    std::fflush(stdout);
}

TEST(LanguageSettingTest, ChildProcessStartsInTheSystemLanguage)
{
    struct Row {
        const char* lcAll;
        const char* expected;
    };
    for (const Row row : {Row{"fr_FR.UTF-8", "fr|Annuler|Copier"}, Row{"en_US.UTF-8", "en|Cancel|Copy"},
                          Row{"it_IT.UTF-8", "de|Abbrechen|Kopieren"}}) {
        test::ChildProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", row.lcAll);
        environment.insert("LANG", row.lcAll);
        // An inherited LANGUAGE could take precedence over the two variables set above.
        environment.remove("LANGUAGE");
        environment.insert("NUVRA_LANGUAGE_CHILD", "1");
        // Lets the child create widgets without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        // Runs this same executable again. The filter keeps the child to the printing test;
        // without it the child would run this test too and start further children.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LanguageChildProcessTest.PrintsItsLanguage")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // Searched for rather than compared, because the test framework prints its own lines
        // around it.
        EXPECT_TRUE(output.contains(QStringLiteral("child-language=") + QString::fromLatin1(row.expected)))
            << row.lcAll << ": " << output.toStdString();
    }
}

// A page as the subsystems write them: every text is set again on a language change.
class SamplePage : public QWidget {
public:
    SamplePage()
    {
        auto* layout = new QVBoxLayout(this);
        // The layout belongs to the page and makes the page the parent of each added widget, so
        // the raw pointers below need no delete.
        layout->addWidget(title);
        layout->addWidget(save);
        layout->addWidget(status);
        layout->addWidget(edit);
        // The member initialisers have run by now, so applyTexts finds its widgets and saving_
        // whenever it is called.
        retranslateOnLanguageChange(this, [this] { applyTexts(); });
    }

    void setSaving(bool saving)
    {
        saving_ = saving;
        applyTexts();
    }

    QLabel* title = new QLabel;
    QPushButton* save = new QPushButton;
    QLabel* status = new QLabel;
    QLineEdit* edit = new QLineEdit;

private:
    void applyTexts()
    {
        // Fetched on each call, not kept as a member, so the texts follow the language set at that
        // time.
        const AppTranslator tr = AppTranslator::of(this);
        title->setText(tr.translate("common.edit"));
        // Each literal is wrapped by itself: two literals of different length in one conditional
        // would decay to plain pointers before a key is made.
        save->setText(tr.translate(saving_ ? TextKey("common.saving") : TextKey("common.save")));
        save->setToolTip(tr.translate("help.tooltip"));
        status->setText(tr.translateWith("help.openFailed", {{"url", QStringLiteral("https://hilfe.example")}}));
    }

    bool saving_ = false;
};

TEST(LanguageSwitchUiTest, EveryTextOfAnOpenPageSwitches)
{
    auto preferences = std::make_shared<CountingPreferences>();
    auto container = std::make_unique<GlobalProviderContainer>();
    container->registerFactory("language", [preferences](GlobalProviderContainer&) -> std::unique_ptr<QObject> {
        return std::make_unique<LanguageSetting>(optionsWith(preferences, "de_DE", true));
    });
    // Fetched before the container is moved. The pointer stays valid, since the move passes on
    // ownership and does not relocate the container.
    LanguageSetting* language = LanguageSetting::of(*container);
    setGlobalProviderContainer(std::move(container));

    SamplePage page;
    // Keeps the page in its saving state, so each switch must also preserve which of the two
    // button texts is shown.
    page.setSaving(true);
    page.show();

    struct Expected {
        const char* code;
        const char* title;
        const char* save;
        const char* tooltip;
        const char* status;
        const char* copy;
    };
    // The holder already starts in German, so the first step changes nothing and checks the page's
    // initial texts.
    const Expected steps[] = {
        {"de", "Bearbeiten", "Speichern...", "Hilfe-Center öffnen",
         "Das Hilfe-Center konnte nicht geöffnet werden. Adresse: https://hilfe.example", "Kopieren"},
        {"fr", "Modifier", "Enregistrement...", "Ouvrir le centre d'aide",
         "Impossible d'ouvrir le centre d'aide. Adresse : https://hilfe.example", "Copier"},
        {"en", "Edit", "Saving...", "Open help center", "Could not open the help center. Address: https://hilfe.example",
         "Copy"},
    };
    for (const Expected& step : steps) {
        language->setLanguage(QString::fromLatin1(step.code));
        // The new texts may arrive only once events are processed. The title is the first text
        // applyTexts sets and the rest follow in the same call, so waiting for it is enough.
        ASSERT_TRUE(test::waitUntil([&] { return page.title->text() == QString::fromUtf8(step.title); }))
            << step.code << ": " << page.title->text().toStdString();
        EXPECT_EQ(page.save->text(), QString::fromUtf8(step.save)) << step.code;
        EXPECT_EQ(page.save->toolTip(), QString::fromUtf8(step.tooltip)) << step.code;
        EXPECT_EQ(page.status->text(), QString::fromUtf8(step.status)) << step.code;
        EXPECT_EQ(contextMenuCopyText(*page.edit), QString::fromUtf8(step.copy)) << step.code;
    }
    page.hide();
    takeGlobalProviderContainer();
}

}  // namespace
