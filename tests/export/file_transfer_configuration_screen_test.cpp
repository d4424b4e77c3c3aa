#include "export/export_strategy.h"
#include "export/gdt_parser.h"
#include "export/file_transfer_configuration_screen.h"
#include "platform/text_codec.h"
#include "platform/url_opener.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QDialog>
#include <QPlainTextEdit>

namespace nuvra {
namespace {

const QString kKey = QStringLiteral("file_transfer_configuration");

class FileTransferConfigurationScreenUiTest : public ::testing::Test {
protected:
    std::unique_ptr<FileTransferConfigurationScreen> open(Preferences::Values values)
    {
        preferences = std::make_unique<InMemoryPreferences>(std::move(values));
        return openOn(preferences.get());
    }

    std::unique_ptr<FileTransferConfigurationScreen> openOn(Preferences* store)
    {
        FileTransferScreenOptions options;
        options.preferences = store;
        options.configFolder = dir.path();
        options.home = QStringLiteral("/home/praxis");
        options.now = [] { return QDateTime(QDate(2026, 1, 1), QTime(0, 30), Qt::UTC); };
        options.pickFolder = [this](QWidget*, QString prompt) -> QCoro::Task<std::optional<QString>> {
            prompts.append(prompt);
            std::optional<QString> answer = picked;
            co_return answer;
        };
        options.reloadWatcher = [this, store]() -> QCoro::Task<void> {
            storedAtReload << store->getString(kKey).value_or(QString());
            co_return;
        };
        auto page = std::make_unique<FileTransferConfigurationScreen>(options);
        page->resize(1100, 900);
        page->show();
        EXPECT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    QString snackText(QWidget* page)
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        return messenger != nullptr && messenger->current() != nullptr ? messenger->current()->messageText() : QString();
    }

    void save(FileTransferConfigurationScreen& page)
    {
        (page.saveButton())->click();
        ASSERT_TRUE(test::waitUntil([&] { return !page.isSaving() && !snackText(&page).isEmpty(); }));
    }

    static QList<bool> checked(const QList<QAbstractButton*>& buttons)
    {
        QList<bool> states;
        for (QAbstractButton* button : buttons) {
            states.append(button->isChecked());
        }
        return states;
    }

    QTemporaryDir dir;
    std::unique_ptr<InMemoryPreferences> preferences;
    QStringList prompts;
    std::optional<QString> picked;
    QStringList storedAtReload;  // what the store held each time the import watcher was reloaded
};

TEST_F(FileTransferConfigurationScreenUiTest, AStoredConfigurationSavesBackByteForByte)
{
    ASSERT_TRUE(RouteTable::routes().contains(QString::fromLatin1(kFileTransferConfigurationRoute)));
    // What the page itself stored once: it loads and saves back unchanged, settings no control
    // shows included.
    FileTransferPageState seed;
    seed.selectFormat(FileTransferFormat::dbi, {});
    seed.exportFolder = QStringLiteral("/praxis/export");
    seed.extraFieldMappings.set(QStringLiteral("therapy"), json::Object{{"gdtField", "6400"}, {"enabled", true}});
    *seed.mappingField(seed.bdtMappings, QStringLiteral("history")) = QStringLiteral("3600");
    seed.gdtMultilineMode = GdtMultilineMode::joinWithDoubleSpace;
    const QString stored = QString::fromUtf8(json::write(seed.collectConfiguration().toJson()).value());
    auto page = open({{kKey, stored}});
    EXPECT_EQ(page->state().format, FileTransferFormat::dbi);
    EXPECT_EQ(page->folderField(1)->text(), QStringLiteral("/praxis/export"));
    EXPECT_EQ(page->identifiersTitle()->text(), QStringLiteral("DBI-Specific Settings"));
    EXPECT_TRUE(page->satzartField()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
    LogCapture logs;
    save(*page);
    EXPECT_EQ(preferences->getString(kKey), stored);
    EXPECT_TRUE(snackText(page.get()).endsWith(QStringLiteral(" - Configuration applied")));
    // The import watcher takes up the stored settings at once, not at the next start.
    EXPECT_EQ(storedAtReload, QStringList{stored});
    EXPECT_TRUE(logs.contains(QStringLiteral("FileTransferConfigurationScreen: GDT service reloaded successfully")));
}

TEST_F(FileTransferConfigurationScreenUiTest, ASavedConfigurationSurvivesARestart)
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("preferences.json"));
    QString saved;
    {
        auto store = FilePreferences::open(path);
        ASSERT_TRUE(store.has_value());
        auto page = openOn(store->get());
        (page->formatButtons()[1])->click();  // tomedo
        page->folderField(1)->clear();
        QTest::keyClicks(page->folderField(1), QStringLiteral("/praxis/tomedo-export"));
        save(*page);
        ASSERT_TRUE(snackText(page.get()).endsWith(QStringLiteral(" - Configuration applied"))) << snackText(page.get()).toStdString();
        saved = (*store)->getString(kKey).value_or(QString());
        ASSERT_TRUE(saved.contains(QStringLiteral("/praxis/tomedo-export"))) << saved.toStdString();
    }
    // A new store on the same file, as at the next start.
    auto reopened = FilePreferences::open(path);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ((*reopened)->getString(kKey), saved);
    auto page = openOn(reopened->get());
    EXPECT_EQ(page->state().format, FileTransferFormat::tomedo);
    EXPECT_TRUE(page->formatButtons()[1]->isChecked());
    EXPECT_EQ(page->folderField(1)->text(), QStringLiteral("/praxis/tomedo-export"));
    EXPECT_EQ(page->receiverField()->text(), QStringLiteral("_TOMEDO_"));
    EXPECT_EQ(QString::fromUtf8(json::write(page->state().collectConfiguration().toJson()).value()), saved);
}

TEST_F(FileTransferConfigurationScreenUiTest, ChoicesShowNoneForValuesTheyDoNotOffer)
{
    auto page = open({{kKey, QStringLiteral(R"({"format":"custom","importExtension":".bdt","encoding":"ibm850"})")}});
    EXPECT_EQ(checked(page->formatButtons()), QList<bool>(8, false));
    EXPECT_EQ(checked(page->importExtensionButtons()), QList<bool>(3, false));
    EXPECT_FALSE(page->encodingButtons()[0]->isChecked());
    EXPECT_FALSE(page->encodingButtons()[1]->isChecked());
    EXPECT_FALSE(page->identifiersCard()->isVisible());
    EXPECT_EQ(page->importPatternLabel()->text(), QStringLiteral("GDT*.bdt"));

    // tomedo: its identifiers card, no encoding choice.
    (page->formatButtons()[1])->click();
    EXPECT_EQ(page->state().format, FileTransferFormat::tomedo);
    EXPECT_FALSE(page->encodingRow()->isVisible());
    EXPECT_EQ(page->identifiersTitle()->text(), QStringLiteral("GDT-Kennungen"));
    EXPECT_EQ(page->receiverField()->text(), QStringLiteral("_TOMEDO_"));
    EXPECT_EQ(page->folderField(0)->text(), QStringLiteral("/home/praxis/GDT/Import"));
    // Medisoftware: ".xml"; back to GDT: ".gdt".
    (page->formatButtons()[4])->click();
    EXPECT_EQ(checked(page->exportExtensionButtons()), (QList<bool>{false, true, false, false}));
    EXPECT_EQ(page->descriptionLabel()->text(), QStringLiteral("Medisoftware XML format for EMR integration"));
}

TEST_F(FileTransferConfigurationScreenUiTest, TypingKeepsFocusAndCaretAndThePreviewFollows)
{
    auto page = open({});
    QLineEdit* prefix = page->exportPrefixField();
    prefix->setFocus();
    prefix->setCursorPosition(2);
    QTest::keyClicks(prefix, QStringLiteral("XY"));
    EXPECT_EQ(prefix->text(), QStringLiteral("NUXYVRA"));
    EXPECT_EQ(prefix->cursorPosition(), 4);
    EXPECT_TRUE(prefix->hasFocus());
    EXPECT_EQ(page->filenamePreviewLabel()->text(), QStringLiteral("NUXYVRA.gdt"));
    prefix->selectAll();
    QTest::keyClick(prefix, Qt::Key_Backspace);
    EXPECT_EQ(page->filenamePreviewLabel()->text(), QStringLiteral("NUVRA.gdt"));
    EXPECT_EQ(page->state().exportPrefix, QString());

    picked = QStringLiteral("/srv/gdt/in");
    page->browseButton(0)->click();
    ASSERT_TRUE(test::waitUntil([&] { return page->folderField(0)->text() == QStringLiteral("/srv/gdt/in"); }));
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Select Import Folder")});
    picked.reset();
    page->browseButton(2)->click();
    test::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(page->folderField(2)->text(), QString());
}

TEST_F(FileTransferConfigurationScreenUiTest, RefusedOrFailedSavesKeepTheStoredText)
{
    const QString stored = QStringLiteral(R"({"format":"gdt","exportFolder":"/old"})");
    auto page = open({{kKey, stored}});
    // Leaving tomedo keeps its charset, which no GDT writer takes.
    (page->formatButtons()[1])->click();
    (page->formatButtons()[0])->click();
    save(*page);
    EXPECT_TRUE(snackText(page.get()).startsWith(AppTranslator::of().translate("common.error") + ": File Encoding: "));
    EXPECT_EQ(preferences->getString(kKey), stored);

    SnackBarMessenger::of(page.get())->clear();
    (page->encodingButtons()[1])->click();
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("read-only")});
    save(*page);
    EXPECT_TRUE(snackText(page.get()).startsWith(AppTranslator::of().translate("common.error") + ": "));
    EXPECT_EQ(preferences->getString(kKey), stored);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(storedAtReload.isEmpty());
}

TEST_F(FileTransferConfigurationScreenUiTest, AnUnreadableConfigurationIsSaidAndCopiedBeforeTheSave)
{
    const QString broken = QStringLiteral(R"({"format":"medistar","exportFolder":"/praxis"})");
    auto page = open({{kKey, broken}});
    EXPECT_TRUE(page->notice()->isVisible());
    EXPECT_EQ(page->state().format, FileTransferFormat::gdt);
    save(*page);
    const QString copy = dir.filePath(QStringLiteral("file_transfer_configuration.unreadable-20260101T003000Z.json"));
    EXPECT_TRUE(snackText(page.get()).contains(copy));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), broken.toUtf8());
    EXPECT_TRUE(preferences->getString(kKey)->contains(QStringLiteral("\"format\":\"gdt\"")));
    EXPECT_FALSE(page->notice()->isVisible());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST_F(FileTransferConfigurationScreenUiTest, FormatCardsEditTheirSettings)
{
    auto page = open({});
    // GDT: the ICD mode box, the separator and a mapping row.
    ASSERT_TRUE(page->gdtSettings()->isVisible());
    auto* icdCodes = page->gdtSettings()->findChild<QWidget*>(QStringLiteral("ICD Codes FK"));
    auto* baseCode = page->gdtSettings()->findChild<QWidget*>(QStringLiteral("Basiscode FK"));
    ASSERT_NE(icdCodes, nullptr);
    ASSERT_NE(baseCode, nullptr);
    EXPECT_TRUE(icdCodes->isVisible());
    EXPECT_FALSE(baseCode->isVisible());
    QLineEdit* icdEdit = icdCodes->findChild<QLineEdit*>();
    icdEdit->selectAll();
    QTest::keyClicks(icdEdit, QStringLiteral("6999"));
    auto* example = page->gdtSettings()->findChild<QLabel*>(QStringLiteral("icdModeExample"));
    EXPECT_EQ(example->text(), QStringLiteral("ICD codes (ohne +) -> FK 6999, Texte -> FK 6000"));
    auto* mode = page->gdtSettings()->findChild<QComboBox*>(QStringLiteral("icdExportMode"));
    mode->setCurrentIndex(2);
    emit mode->activated(2);
    EXPECT_FALSE(icdCodes->isVisible());
    EXPECT_TRUE(baseCode->isVisible());
    // The value typed for the two-field mode lives on in the ICD row.
    EXPECT_TRUE(json::write(page->state().collectConfiguration().formatSettings)
                    .value()
                    .contains(R"("icd":{"gdtField":"6999","enabled":true})"));

    auto* separator = page->gdtSettings()->findChild<QLabel*>(QStringLiteral("separatorExample"));
    EXPECT_EQ(separator->text(), QStringLiteral("Standard-Format: 09210,09211,09212"));
    for (QPushButton* button : page->gdtSettings()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Bindestrich (-)")) {
            (button)->click();
        }
    }
    EXPECT_EQ(separator->text(), QStringLiteral("Isynet-Format: 09210-09211-09212"));

    QWidget* history = page->gdtSettings()->findChild<QWidget*>(QStringLiteral("mappingRow_history"));
    QCheckBox* box = history->findChild<QCheckBox*>();
    QLineEdit* id = history->findChild<QLineEdit*>(QStringLiteral("fieldId"));
    EXPECT_TRUE(box->isChecked());
    (box)->click();
    EXPECT_FALSE(id->isEnabled());
    EXPECT_EQ(id->text(), QStringLiteral("6330"));
    const auto saved = page->state().collectConfiguration().formatSettings;
    EXPECT_TRUE(json::write(saved).value().contains(R"("history":{"gdtField":"6330","enabled":false})"));
    EXPECT_TRUE(json::write(saved).value().contains(R"("codeSeparator":"-")"));

    // S3: the BDT settings with their note; PegaMed: Sparten in capitals.
    (page->formatButtons()[6])->click();
    EXPECT_FALSE(page->gdtSettings()->isVisible());
    ASSERT_TRUE(page->bdtSettings()->isVisible());
    EXPECT_TRUE(page->bdtSettings()->findChild<QLabel*>(QStringLiteral("bdtInfo"))->text().startsWith(QStringLiteral("S3 uses full BDT")));
    page->bdtSettings()->findChild<QCheckBox*>(QStringLiteral("includeNuvraIdentifier"))->click();
    EXPECT_FALSE(page->state().includeNuvraIdentifier);
    (page->formatButtons()[5])->click();
    ASSERT_TRUE(page->pegamedCard()->isVisible());
    QLineEdit* sparte = page->pegamedCard()->findChild<QLineEdit*>(QStringLiteral("sparte_history"));
    sparte->selectAll();
    QTest::keyClicks(sparte, QStringLiteral("an "));
    EXPECT_TRUE(json::write(page->state().collectConfiguration().formatSettings).value().contains(R"("history":"AN")"));
    (page->formatButtons()[4])->click();
    EXPECT_TRUE(page->medisoftwareCard()->isVisible());
    EXPECT_FALSE(page->pegamedCard()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

class RecordingOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override
    {
        urls.append(url);
        return true;
    }
    QList<QUrl> urls;
};

PatientFormData sample()
{
    PatientFormData data;
    data.history = QStringLiteral("Seit zehn Tagen Halsschmerzen");
    data.findings = QStringLiteral("Tonsillen **gerötet**, Tonsillensteine");
    data.recommendation = QStringLiteral("Gurgeln mit Salbei");
    return data;
}

TEST_F(FileTransferConfigurationScreenUiTest, TestExportWritesWhatTheExportWouldWriteUnderAFreeName)
{
    preferences = std::make_unique<InMemoryPreferences>();
    RecordingOpener opener;
    FileTransferScreenOptions options;
    options.preferences = preferences.get();
    options.configFolder = dir.path();
    options.sampleRecord = [] { return std::optional<PatientFormData>(sample()); };
    options.opener = &opener;
    FileTransferConfigurationScreen page(options);
    page.resize(1100, 900);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return !page.isLoading(); }));
    ASSERT_TRUE(page.testExportCard()->isVisible());
    const QString folder = dir.filePath(QStringLiteral("export/new"));
    page.folderField(1)->setFocus();
    QTest::keyClicks(page.folderField(1), folder);

    for (const char* name : {"NUVRA.gdt", "NUVRA(1).gdt"}) {
        (page.testExportButton())->click();
        ASSERT_TRUE(test::waitUntil([&] { return !page.isTestExporting(); }));
        ASSERT_TRUE(page.testExportMessage()) << page.testExportError().value_or(QString()).toStdString();
        EXPECT_EQ(page.lastTestExportPath(), QDir(folder).filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(page.testExportMessage()->startsWith(QStringLiteral("Success! Test file created:\n") + *page.lastTestExportPath()
                                                         + QStringLiteral("\n\nSize: ")));
    }
    // The bytes are the writer's for the same configuration, record and patient.
    const FileTransferConfiguration configuration = page.state().collectConfiguration();
    json::Object settings = configuration.formatSettings;
    settings.set(QStringLiteral("dateOfBirth"), QStringLiteral("01011980"));
    settings.set(QStringLiteral("lastname"), QStringLiteral("Mustermann"));
    settings.set(QStringLiteral("firstname"), QStringLiteral("Max"));
    const auto files = (*createExportStrategy(configuration.format))->buildFiles(configuration.encoding, settings, sample(),
                                                                                 QStringLiteral("5052"));
    QFile written(*page.lastTestExportPath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), textCodecForEncoding(configuration.encoding).encode(files->front().content));
    EXPECT_FALSE(preferences->contains(kKey));  // nothing stored

    page.findChild<QPushButton*>(QStringLiteral("openFolder"))->click();
    ASSERT_EQ(opener.urls.size(), 1);
    EXPECT_EQ(opener.urls[0], QUrl::fromLocalFile(folder));
    // A folder text that reads as an option reaches the opener as the file address of a path.
    page.folderField(1)->clear();
    QTest::keyClicks(page.folderField(1), QStringLiteral("--help"));
    page.findChild<QPushButton*>(QStringLiteral("openFolder"))->click();
    ASSERT_EQ(opener.urls.size(), 2);
    EXPECT_EQ(opener.urls[1], QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("--help"))));
    EXPECT_TRUE(opener.urls[1].toString().startsWith(QStringLiteral("file:///"))) << opener.urls[1].toString().toStdString();
    page.folderField(1)->clear();
    QTest::keyClicks(page.folderField(1), folder);
    page.findChild<QPushButton*>(QStringLiteral("viewFile"))->click();
    auto* viewer = page.findChild<QDialog*>(QStringLiteral("testFileViewer"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->findChild<QPlainTextEdit*>()->toPlainText().contains(QStringLiteral("Halsschmerzen")));
    EXPECT_TRUE(viewer->findChild<QPlainTextEdit*>()->isReadOnly());
}

// The page as the app opens it, by its route: the test export is offered and writes the sample
// consultation with the page's settings.
TEST_F(FileTransferConfigurationScreenUiTest, TheRoutedPageWritesATestFileOfTheSampleConsultation)
{
    auto store = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(store);
    const std::shared_ptr<void> restore(nullptr, [](void*) { Preferences::setInstance(nullptr); });
    const auto route = RouteTable::routes().find(QString::fromLatin1(kFileTransferConfigurationRoute));
    ASSERT_NE(route, RouteTable::routes().end());
    std::unique_ptr<QWidget> widget(route->second(QVariant()));
    auto* page = qobject_cast<FileTransferConfigurationScreen*>(widget.get());
    ASSERT_NE(page, nullptr);
    page->resize(1100, 900);
    page->show();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    ASSERT_TRUE(page->testExportCard()->isVisible());
    const QString folder = dir.filePath(QStringLiteral("pvs/in"));
    page->folderField(1)->setFocus();
    QTest::keyClicks(page->folderField(1), folder);
    page->testExportButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isTestExporting(); }));
    ASSERT_TRUE(page->testExportMessage()) << page->testExportError().value_or(QString()).toStdString();
    QFile written(page->lastTestExportPath().value_or(QString()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << written.fileName().toStdString();
    EXPECT_EQ(QFileInfo(written).absolutePath(), folder);
    const auto record = GdtParser::parseBytes(written.readAll(), page->state().encoding);
    ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
    EXPECT_EQ(record->valueOf(QStringLiteral("3000")), page->state().testPatientId);
    EXPECT_EQ(record->valueOf(QStringLiteral("3101")), page->state().testLastname);
    QStringList contents;
    for (const auto& field : record->fields)
        contents << field.content;
    EXPECT_TRUE(contents.join('\n').contains(QStringLiteral("Tonsillensteine"))) << contents.join('|').toStdString();
    EXPECT_FALSE(store->contains(kKey));  // a test export stores nothing
}

// An incomplete set-up is stored as it stands, but the page says what every send would lack; a
// stored one that lacks folders says so as soon as the page opens.
TEST_F(FileTransferConfigurationScreenUiTest, ASetUpThatCannotSendSaysWhatItLacks)
{
    const AppTranslator tr = AppTranslator::of();
    const QString exportAndArchiveMissing = tr.translateWith(
        "export.notReadyToSend",
        {{"missing", tr.translate("export.folder.export") + QStringLiteral(", ") + tr.translate("export.folder.archive")}});
    auto page = open({});
    EXPECT_FALSE(page->sendReadinessNotice()->isVisible()) << "nothing is said before a save";
    page->folderField(0)->setFocus();
    QTest::keyClicks(page->folderField(0), dir.filePath(QStringLiteral("out")));
    save(*page);
    EXPECT_TRUE(snackText(page.get()).endsWith(QStringLiteral(" - Configuration applied")));
    ASSERT_TRUE(preferences->contains(kKey));
    ASSERT_TRUE(page->sendReadinessNotice()->isVisible());
    EXPECT_EQ(page->sendReadinessNotice()->text(), exportAndArchiveMissing);

    auto reopened = openOn(preferences.get());
    ASSERT_TRUE(reopened->sendReadinessNotice()->isVisible());
    EXPECT_EQ(reopened->sendReadinessNotice()->text(), exportAndArchiveMissing);
    reopened->folderField(1)->setFocus();
    QTest::keyClicks(reopened->folderField(1), dir.filePath(QStringLiteral("in")));
    reopened->folderField(2)->setFocus();
    QTest::keyClicks(reopened->folderField(2), dir.filePath(QStringLiteral("archive")));
    save(*reopened);
    EXPECT_FALSE(reopened->sendReadinessNotice()->isVisible());
}

TEST_F(FileTransferConfigurationScreenUiTest, TestExportFailuresSayWhyAndLeaveNoFile)
{
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Row {
        const char* name;
        QString stored;
        QString contains;
    };
    const std::vector<Row> rows{
        {"custom", QStringLiteral(R"({"format":"custom","exportFolder":"%1"})").arg(dir.filePath("c")),
         QStringLiteral("Export failed: Custom format not yet implemented")},
        {"folder that cannot be made", QStringLiteral(R"({"format":"gdt","exportFolder":"%1/sub"})").arg(dir.filePath("blocked")),
         QStringLiteral("Export failed: The export folder cannot be created: ")},
        {"prefix with a folder in it", QStringLiteral(R"({"format":"gdt","exportPrefix":"../x","exportFolder":"%1"})").arg(dir.filePath("p")),
         QStringLiteral("Export failed: The export file name prefix")},
        {"a refused charset", QStringLiteral(R"({"format":"gdt","encoding":"cp1252","exportFolder":"%1"})").arg(dir.filePath("e")),
         QStringLiteral("Export failed: Encoding must be")},
    };
    for (const Row& row : rows) {
        preferences = std::make_unique<InMemoryPreferences>(Preferences::Values{{kKey, row.stored}});
        FileTransferScreenOptions options;
        options.preferences = preferences.get();
        options.sampleRecord = [] { return std::optional<PatientFormData>(sample()); };
        FileTransferConfigurationScreen page(options);
        page.show();
        ASSERT_TRUE(test::waitUntil([&] { return !page.isLoading(); }));
        (page.testExportButton())->click();
        ASSERT_TRUE(test::waitUntil([&] { return !page.isTestExporting(); }));
        ASSERT_TRUE(page.testExportError()) << row.name;
        EXPECT_TRUE(page.testExportError()->startsWith(row.contains)) << row.name << ": " << page.testExportError()->toStdString();
        EXPECT_FALSE(page.testExportMessage());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("blocked")});
    EXPECT_TRUE(QDir(dir.filePath("p")).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST_F(FileTransferConfigurationScreenUiTest, ATomedoTestExportWritesTheNumberedSet)
{
    preferences = std::make_unique<InMemoryPreferences>();
    FileTransferScreenOptions options;
    options.preferences = preferences.get();
    options.home = dir.path();
    options.sampleRecord = [] { return std::optional<PatientFormData>(sample()); };
    FileTransferConfigurationScreen page(options);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return !page.isLoading(); }));
    page.selectFormat(FileTransferFormat::tomedo);
    page.testExport();
    ASSERT_TRUE(test::waitUntil([&] { return !page.isTestExporting(); }));
    ASSERT_TRUE(page.testExportMessage()) << page.testExportError().value_or(QString()).toStdString();
    const QDir exportDir(dir.path() + QStringLiteral("/GDT/Export"));
    const QStringList names = exportDir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), QStringLiteral("nuv2pvs.001"));
    EXPECT_EQ(page.lastTestExportPath(), exportDir.filePath(names.last()));
    ASSERT_GE(names.size(), 2) << "history, findings and recommendation are categories of their own";
    EXPECT_EQ(names[1], QStringLiteral("nuv2pvs.002"));
    EXPECT_TRUE(page.testExportMessage()->startsWith(QStringLiteral("Success! %1 files written in sequence:\n").arg(names.size())));
}

}  // namespace
}  // namespace nuvra
