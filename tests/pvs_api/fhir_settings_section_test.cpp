#include "pvs_api/fhir_settings_section.h"

#include "export/export_status.h"
#include "fakes/fake_t2med.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "pvs_api/t2med_context_store.h"
#include "pvs_api/url_scheme_registration.h"
#include "ui/app_translator.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

const QDateTime kReceived = QDateTime(QDate(2026, 1, 7), QTime(9, 0), QTimeZone::utc());

TEST(FhirSettingsSectionTest, TrustedHostForms)
{
    for (const char* host : {"", "t2med.praxis.local", "t2med.praxis.local:443", "10.0.0.5:8443", "[fe80::1]:443", "localhost"})
        EXPECT_TRUE(FhirSettingsSection::isValidTrustedHost(QString::fromLatin1(host))) << host;
    for (const char* host : {"https://t2med.praxis.local", "t2med.praxis.local/fhir", "user@t2med", "t2med praxis", "t2med:0",
                             "t2med:70000", "fe80::1", "t2med:443:1"})
        EXPECT_FALSE(FhirSettingsSection::isValidTrustedHost(QString::fromLatin1(host))) << host;
}

class FhirSettingsSectionUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::setInstance(preferences);
        SecureStore::setInstance(secure);
        T2medContextStore::instance().clear();
        ExportStatus::instance().setValue(std::nullopt);
    }
    void TearDown() override
    {
        ExportStatus::instance().setValue(std::nullopt);
        T2medContextStore::instance().clear();
        SecureStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    std::unique_ptr<FhirSettingsSection> open(std::chrono::milliseconds refresh = std::chrono::seconds(30))
    {
        FhirSettingsSectionOptions options;
        options.refreshInterval = refresh;
        options.clock = [this] { return clock; };
        options.afterSave = [this] { ++backups; };
        auto section = std::make_unique<FhirSettingsSection>(options);
        section->resize(640, 800);
        section->show();
        EXPECT_TRUE(waitUntil([&] { return !section->isLoading(); }));
        return section;
    }

    void storeContext(const QString& base)
    {
        T2medSessionContext context{QStringLiteral("K-100"), base, QString(), kReceived};
        QJsonObject stored = context.toJson();
        stored.insert(QStringLiteral("patientId"), QStringLiteral("p-42"));
        T2medContextStore::instance().store(QStringLiteral("p-42"), stored);
    }

    std::optional<QString> stored(const char* key) const
    {
        const auto it = secure->entries().find(QLatin1String(key));
        return it == secure->entries().end() ? std::nullopt : std::optional<QString>(it->second);
    }

    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
    QDateTime clock = kReceived;
    int backups = 0;
};

TEST_F(FhirSettingsSectionUiTest, NothingStored)
{
    auto section = open();
    EXPECT_EQ(section->apiKeyField()->text(), QString());
    EXPECT_TRUE(section->icdModeButton(IcdDescriptionMode::both)->isChecked());
    EXPECT_EQ(section->ebmField()->placeholderText(), QStringLiteral("LZ"));
    EXPECT_EQ(section->privatField()->placeholderText(), QStringLiteral("GO"));
    EXPECT_TRUE(section->apiKeyLine()->text().endsWith(AppTranslator().translate("fhir.config.diagApiKeyMissing")));
    EXPECT_EQ(section->contextLine(), AppTranslator().translate("fhir.config.waitingForT2med"));
    EXPECT_EQ(section->lastSendLine(), AppTranslator().translate("fhir.config.diagNoSend"));
    EXPECT_FALSE(section->testButton()->isEnabled());
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(FhirSettingsSectionUiTest, ContextLineCountsDownToExpiry)
{
    storeContext(QStringLiteral("https://t2med.praxis.local/fhir"));
    auto section = open(std::chrono::milliseconds(5));
    clock = kReceived.addSecs(30);
    EXPECT_EQ(section->contextLine(), QStringLiteral("t2med.praxis.local:443 - ") + AppTranslator().translate("fhir.config.contextJustNow") +
                                          QStringLiteral(" - ") +
                                          AppTranslator().translateWith("fhir.config.contextExpiresIn", {{"minutes", "239"}}));
    clock = kReceived.addSecs(3 * 3600 + 59 * 60 + 30);
    EXPECT_TRUE(section->contextLine().endsWith(AppTranslator().translateWith("fhir.config.contextExpiresIn", {{"minutes", "0"}})));
    EXPECT_TRUE(section->contextLine().contains(AppTranslator().translateWith("fhir.config.contextAgeMinutes", {{"minutes", "239"}})));
    clock = kReceived.addSecs(4 * 3600);
    // The section's own timer brings the shown line up to date.
    EXPECT_TRUE(waitUntil([&] { return section->contextLabel()->text() == AppTranslator().translate("fhir.config.contextExpired"); }));
    EXPECT_TRUE(section->testButton()->isEnabled());
    EXPECT_EQ(open()->refreshTimer().interval(), 30000);
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(FhirSettingsSectionUiTest, CredentialsAreStoredTrimmedAndAnEmptyHostIsRemoved)
{
    await(secure->write(QStringLiteral("fhir_trusted_host"), QStringLiteral("old.local")));
    auto section = open();
    section->apiKeyField()->setText(QStringLiteral(" key-1 "));
    EXPECT_TRUE(section->apiKeyLine()->text().endsWith(AppTranslator().translate("fhir.config.diagApiKeyPresent")));
    section->trustedHostField()->setText(QString());
    await(section->saveCredentials());
    EXPECT_EQ(stored("fhir_api_key"), QStringLiteral("key-1"));
    EXPECT_FALSE(stored("fhir_trusted_host"));

    section->trustedHostField()->setText(QStringLiteral("https://t2med.praxis.local/fhir"));
    await(section->saveCredentials());
    EXPECT_FALSE(section->trustedHostError()->isHidden());
    EXPECT_EQ(section->lastMessage(), AppTranslator().translate("fhir.config.trustedHostInvalid"));
    EXPECT_FALSE(stored("fhir_trusted_host"));

    section->trustedHostField()->setText(QStringLiteral("t2med.praxis.local:443"));
    section->apiKeyField()->setText(QStringLiteral("   "));
    await(section->saveCredentials());
    EXPECT_EQ(stored("fhir_trusted_host"), QStringLiteral("t2med.praxis.local:443"));
    EXPECT_EQ(stored("fhir_api_key"), QString());
    EXPECT_FALSE(await(FhirSecureSettings::readApiKey()));
}

TEST_F(FhirSettingsSectionUiTest, SettingsChangesCreateOrKeepTheConfiguration)
{
    auto section = open();
    QTest::mouseClick(section->icdModeButton(IcdDescriptionMode::textOnly), Qt::LeftButton);
    auto stored = ApiIntegrationConfiguration::load();
    ASSERT_TRUE(stored && stored->t2med);
    EXPECT_EQ(stored->activeProvider, ApiProvider::t2med);
    EXPECT_EQ(stored->t2med->icdDescriptionMode, IcdDescriptionMode::textOnly);
    section->ebmField()->setText(QStringLiteral(" LZ "));
    section->saveKuerzel();
    EXPECT_EQ(ApiIntegrationConfiguration::load()->t2med->ebmKuerzel, QStringLiteral("LZ"));
    EXPECT_EQ(ApiIntegrationConfiguration::load()->t2med->privatKuerzel, QString());
    EXPECT_EQ(backups, 2);

    // In API mode without any configuration the change is refused.
    ASSERT_TRUE(preferences->remove(QStringLiteral("api_integration_configuration")));
    ASSERT_TRUE(preferences->setString(QStringLiteral("automation_mode"), QStringLiteral("api")));
    section->chooseIcdMode(IcdDescriptionMode::both);
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    EXPECT_EQ(section->lastMessage(), AppTranslator().translate("export.configMissing"));
}

// A choice the store refused must not stay on screen as the mode the export uses.
TEST_F(FhirSettingsSectionUiTest, ARefusedSettingsSaveShowsTheStoredModeAndSaysSo)
{
    auto section = open();
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    QTest::mouseClick(section->icdModeButton(IcdDescriptionMode::textOnly), Qt::LeftButton);
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    EXPECT_TRUE(section->icdModeButton(IcdDescriptionMode::both)->isChecked());
    EXPECT_FALSE(section->icdModeButton(IcdDescriptionMode::textOnly)->isChecked());
    EXPECT_EQ(section->lastMessage(), AppTranslator().translate("fhir.config.settingSaveFailed"));
    EXPECT_EQ(backups, 0);
}

TEST_F(FhirSettingsSectionUiTest, LastSendFollowsTheExportResult)
{
    auto section = open();
    ExportStatus::instance().setClock([] { return QDateTime(QDate(2026, 1, 7), QTime(14, 5)); });
    setExportResultFailure(QStringLiteral("FHIR request failed (422): FHIR processing failed."));
    EXPECT_EQ(section->lastSendLine(), QStringLiteral("14:05 - FHIR request failed (422): FHIR processing failed."));
    setExportResultState(3);
    EXPECT_EQ(section->lastSendLine(), QStringLiteral("14:05 - ") + AppTranslator().translateWith("export.fhir.success", {{"count", "3"}}));
    ExportStatus::instance().setClock({});
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(FhirSettingsSectionUiTest, ConnectionTestUsesTheStoredKeyAndTheLatestContext)
{
    fakes::FakeT2med t2med;
    ASSERT_TRUE(t2med.listen());
    t2med.addPatient(QStringLiteral("K-100"), QJsonObject{{"resourceType", "Patient"}, {"id", "p-42"}});
    storeContext(t2med.fhirBase().toString());
    auto section = open();
    section->apiKeyField()->setText(QStringLiteral("typed-but-not-saved"));
    await(section->testConnection());
    EXPECT_EQ(section->lastMessage(), AppTranslator().translate("fhir.error.apiKeyMissing"));
    EXPECT_TRUE(t2med.searches().isEmpty());

    await(secure->write(QStringLiteral("fhir_api_key"), QStringLiteral("t2med-test-key-5c1e")));
    await(section->testConnection());
    EXPECT_EQ(section->lastMessage(), AppTranslator().translate("fhir.config.connectionOk"));
    t2med.setSearchShape(fakes::FakeT2med::SearchShape::empty);
    await(section->testConnection());
    EXPECT_EQ(section->lastMessage(), AppTranslator().translate("fhir.error.contextInvalid"));
    t2med.setSearchStatus(403);
    await(section->testConnection());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("FHIR request failed (403): FHIR API key missing or invalid."));
}

// Registering the links on a desktop where it cannot work says why in the doctor's language, not
// with the English words of the log.
TEST_F(FhirSettingsSectionUiTest, AFailedLinkRegistrationSaysWhyInTheDoctorsLanguage)
{
    IsolatedHome home;
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    // An xdg-mime that answers queries but refuses to set a handler.
    QFile script(tools.filePath(QStringLiteral("xdg-mime")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nif [ \"$1\" = query ]; then exit 0; fi\nexit 4\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTemporaryDir empty;
    const QByteArray oldPath = qgetenv("PATH");
    const AppTranslator de(QStringLiteral("de"));
    struct Case {
        const char* name;
        QByteArray path;
        bool blockEntry;  // a file where the desktop entries' folder belongs
        QString shown;
    };
    const QList<Case> cases = {
        {"no xdg-mime", empty.path().toUtf8(), false, de.translate("fhir.config.registrationNoXdgMime")},
        {"xdg-mime refuses", tools.path().toUtf8() + ":/usr/bin:/bin", false,
         de.translateWith("fhir.config.registrationXdgMimeFailed", {{"code", QStringLiteral("4")}})},
        {"entry not writable", tools.path().toUtf8() + ":/usr/bin:/bin", true,
         de.translate("fhir.config.registrationEntryNotWritten")},
    };
    const QString folder = QFileInfo(UrlSchemeRegistration::desktopFilePath()).absolutePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (c.blockEntry) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
            QFile block(folder);
            ASSERT_TRUE(block.open(QIODevice::WriteOnly));
        }
        qputenv("PATH", c.path);
        const auto section = open();
        QPushButton* registerButton = nullptr;
        for (QPushButton* button : section->findChildren<QPushButton*>()) {
            if (button->text() == de.translate("fhir.config.registerProtocol"))
                registerButton = button;
        }
        ASSERT_NE(registerButton, nullptr);
        registerButton->click();
        const bool answered = waitUntil([&] { return !section->lastMessage().isEmpty(); });
        qputenv("PATH", oldPath);
        ASSERT_TRUE(answered);
        EXPECT_EQ(section->lastMessage(), c.shown);
        EXPECT_FALSE(c.shown.startsWith(QLatin1String("fhir.")));
    }
    QFile::remove(folder);
}

}  // namespace
