/*
 * Runs the documentation export end to end inside a temporary folder: a page with an encrypted
 * patient identifier and a filled form go in, and the tests look at the files, the page's
 * messages, the finishing callback, the pickup status and the log. SetUp installs process-wide
 * stores and a key derivation, which the tests need before they build a page. The fixture then
 * stores settings, makes a service from its own fields and waits for the export. What the service
 * hands over on success is kept, and the test calls it when it wants the final message. Other
 * tests call the functions for writing, naming and clean-up directly.
 */
#include "export/documentation_export_service.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "export/export_pickup_notifier.h"
#include "export/gdt_parser.h"
#include "fakes/fake_pvs_peer.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/text_codec.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

// Tomedo's answer to a booking in which every code and diagnosis went in.
channels::EncodableMap everyCodeBooked(const channels::MethodCall& call)
{
    // Puts both lists into one result list, codes before icds, with one row per entry: one fee and
    // one diagnosis give two rows. Both keys have to be in the arguments, because the result of
    // find is used directly.
    channels::EncodableList rows;
    for (const char* key : {"codes", "icds"})
        for (const channels::EncodableValue& code : call.arguments.find(QLatin1String(key))->asList())
            rows.emplace_back(channels::EncodableList{code, "booked"});
    // The answer has two levels: ok and failure speak for the booking as a whole, while results
    // tells the outcome code by code.
    return channels::EncodableMap{{"ok", true}, {"failure", channels::EncodableValue()}, {"window", "K"}, {"results", rows}};
}

// Plays the part of the user's password hash. SetUp stores it under user_password and encrypt uses
// the same value; the two must agree, or the exporter could not read back the identifiers made
// here.
const QString kHash = QString(64, QLatin1Char('a'));

// Through the real patient-name cipher, as the patient list stores names.
QString encrypt(const QString& clear)
{
    const QString stored = test::await(PatientNameCipher().encrypt(clear, kHash));
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. An
    // empty result is reported here and still returned.
    EXPECT_FALSE(stored.isEmpty());
    return stored;
}

// A page whose answers are plain public members, so a test changes a value before the export and
// reads the collected messages afterwards. The defaults describe a complete statutory patient,
// which is enough for a successful export once a format is configured.
class TestPage final : public ExportPageView {
public:
    bool shown = true;
    // Four parts joined by a bar: last name, first name, birth date as DD.MM.YYYY and patient
    // number. The encryption runs while the page is being built, so a test that wants another
    // identifier assigns a newly encrypted one.
    QString encrypted = encrypt(QStringLiteral("M\u00FCller|Anna|01.02.1980|4711"));
    QString id = QStringLiteral("patient-1");
    std::optional<PatientType> type = PatientType::gkv;
    QString sex = QStringLiteral("f");
    std::vector<ExportMessage> messages;

    bool isShown() const override { return shown; }
    QString encryptedPatientIdentifier() const override { return encrypted; }
    QString patientId() const override { return id; }
    std::optional<PatientType> patientType() const override { return type; }
    QString gender() const override { return sex; }
    void showMessage(const ExportMessage& message) override { messages.push_back(message); }
};

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed as well, so a temporary left behind shows up in the comparisons.
    // Sorting by name fixes the order, and a folder that does not exist gives an empty list, which
    // the refusal tests rely on.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Holds what a service is built from and what it reports back. GoogleTest makes a new object for
// each test, so the folder, the preferences and the counters start fresh every time.
class ExportServiceTest : public ::testing::Test {
public:
    // Has to stay above exportFolder, whose initialiser asks it for a path; members are
    // initialised in the order of their declaration. The folder and its content go away with the
    // fixture.
    QTemporaryDir root;
    // Only a path at this point. The folder appears when a test or an export creates it, and one
    // test puts a plain file here instead.
    QString exportFolder = root.filePath("export");
    std::shared_ptr<Preferences> preferences;
    // Owned by the fixture and passed to the service as a raw pointer, so it must outlive the
    // services made by service().
    std::unique_ptr<ExportPickupNotifier> pickup;
    // Counts how often the exporter called the finishing callback. It stays at 0 when an export is
    // refused and, over several runs, grows by one for each that went through.
    int finished = 0;
    QString finishedMode;
    // The callback the exporter passes along when it finishes. The success or warning message
    // reaches the page only when a test calls this, so the state before and after can be checked
    // separately.
    std::function<void()> successHook;

    // Shared between the fixture and the process-wide instance, so a test can still change the
    // stored entries after SetUp, for example remove the password hash.
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();

    void SetUp() override
    {
        // The store is installed before anything is looked up in it, and the hash is written
        // straight after, so every test starts as if a user were signed in.
        SecureStore::setInstance(secure);
        ASSERT_TRUE(test::await(secure->write("user_password", kHash)).has_value());
        PatientKeyDerivationOptions derivation;
        // Fifty iterations in slices of 25 make two slices, with no pause between them. The work
        // stays small, which matters because every page built encrypts a name.
        derivation.parameters = {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 25, .pause = {}};
        derivation.fetchApiKey = []() -> QCoro::Task<QString> { return apiKey(); };
        PatientKeyDerivation::setInstance(std::make_shared<PatientKeyDerivation>(std::move(derivation)));
        auto opened = FilePreferences::open(root.filePath("preferences.json"));
        ASSERT_TRUE(opened.has_value());
        preferences = *opened;
        ExportPickupNotifier::Options pickupOptions;
        pickupOptions.preferences = preferences;
        // The pickup status is found by polling, so this short interval lets a test that waits for
        // a status change see it quickly.
        pickupOptions.pollInterval = 5ms;
        pickup = std::make_unique<ExportPickupNotifier>(std::move(pickupOptions));
    }

    void TearDown() override
    {
        // Both instances belong to the whole process. Resetting them keeps the next test from
        // working with this test's key or store.
        PatientKeyDerivation::setInstance(nullptr);
        SecureStore::setInstance(nullptr);
    }

    // Answers at once without a network request. Being static, it holds no pointer to the fixture
    // that its coroutine frame would depend on.
    static QCoro::Task<QString> apiKey() { co_return QStringLiteral("api-key"); }

    // Stores a complete configuration and replaces an earlier one. The defaults work for the plain
    // format, so a refusal test changes just the argument it is about. The ASSERT at the end only
    // leaves this function; the calling test goes on.
    void configure(const QString& format, json::Object settings = {}, const QString& encoding = "utf-8",
                   const QString& prefix = "NUVRA", const QString& extension = ".gdt")
    {
        json::Object config{{"importFolder", root.filePath("import")},
                            {"exportFolder", exportFolder},
                            {"archiveFolder", root.filePath("archive")},
                            {"exportPrefix", prefix},
                            {"exportExtension", extension},
                            {"encoding", encoding},
                            {"format", format},
                            {"formatSettings", std::move(settings)}};
        ASSERT_TRUE(preferences->setString("file_transfer_configuration", QString::fromUtf8(*json::write(config))).has_value());
    }

    // Takes the fixture's fields as they are at the moment of the call. A test that wants a host
    // for the booking must therefore set tomedo before it calls this or run.
    DocumentationExportService service()
    {
        DocumentationExportService::Options options;
        options.preferences = preferences;
        options.pickup = pickup.get();
        // A fixed day, so that nothing in the output depends on when the tests are run.
        options.today = [] { return QDate(2026, 3, 5); };
        options.provenance = [] { return IcdProvenanceMap{}; };
        options.tomedo = tomedo;
        return DocumentationExportService(std::move(options));
    }

    // The host's booking; none: no host, as in a process without one.
    std::shared_ptr<TomedoNativeBridge> tomedo;

    // The mode and the callback come by value because a coroutine keeps its parameters in its own
    // frame, where a reference could outlive its target. The callback is stored and not called,
    // which leaves the moment of success to the test.
    static QCoro::Task<void> finishTask(ExportServiceTest* self, QString mode, std::function<void()> onSuccess)
    {
        ++self->finished;
        self->finishedMode = mode;
        self->successHook = std::move(onSuccess);
        co_return;
    }

    // Makes a new service for every call, so nothing that a service remembers carries over from
    // one run to the next. It waits for the export to end, which keeps the page and the form alive
    // for as long as they are used.
    void run(TestPage& page, const PatientFormData& form)
    {
        DocumentationExportService exporter = service();
        test::await(exporter.exportViaFileTransfer(&page, form, std::chrono::minutes(720),
                                                   [this](std::chrono::minutes, QString mode, std::function<void()> onSuccess) {
                                                       return finishTask(this, mode, std::move(onSuccess));
                                                   }));
    }

    static PatientFormData form()
    {
        PatientFormData f;
        // Holds emphasis asterisks, an en dash and umlauts, so a test can tell what the cleaning
        // removes, what it replaces and what it must leave alone.
        f.findings = QStringLiteral("Rachen *ger\u00F6tet* \u2013 Tonsillen gro\u00DF");
        // The form carries a private and a statutory fee side by side. Which of them is exported
        // depends on the patient type of the page, not on the form.
        f.privatleistung = R"([{"code":"1"}])";
        f.ebmleistung = R"([{"code":"03000"}])";
        return f;
    }
};

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

TEST_F(ExportServiceTest, WritesTheFileWatchesItAndHandsOverTheSuccess)
{
    configure("gdt");
    TestPage page;
    // Has to exist before the run, since the checks at the end look for patient data in the lines
    // logged during the export.
    LogCapture logs;
    run(page, form());
    EXPECT_TRUE(page.messages.empty());
    ASSERT_EQ(filesIn(exportFolder), QStringList{"NUVRA.gdt"});
    QFile file(QDir(exportFolder).filePath("NUVRA.gdt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read back with the parser instead of being compared byte by byte, so the test
    // speaks about fields and values and also proves that the record can be parsed.
    const auto record = GdtParser::parseBytes(file.readAll(), "utf-8");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->valueOf("3101"), QStringLiteral("M\u00FCller"));
    // The dots are dropped and the order stays day, month, year: 01.02.1980 becomes 01021980.
    EXPECT_EQ(record->valueOf("3103"), u"01021980");
    EXPECT_EQ(record->valueOf("3000"), u"4711");
    // The asterisks are gone and the en dash has become a plain hyphen, while the umlauts and the
    // sharp s are unchanged.
    EXPECT_EQ(record->valueOf("6220"), QStringLiteral("Rachen ger\u00F6tet - Tonsillen gro\u00DF")) << "prepared for sending";
    EXPECT_EQ(record->valueOf("6332"), u"03000");
    EXPECT_EQ(record->valueOf("6333"), std::nullopt) << "no private fees for a statutory patient";
    EXPECT_NE(file.permissions() & QFileDevice::ReadGroup, 0) << "the practice system may read it from another account";

    EXPECT_EQ(finished, 1);
    EXPECT_EQ(finishedMode, u"file_transfer");
    // An ASSERT, because calling an empty std::function throws std::bad_function_call.
    ASSERT_TRUE(successHook);
    successHook();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0], (ExportMessage{ExportMessageKind::success, "export.success", tr("export.success"),
                                               tr("export.fileExported") + ": NUVRA.gdt", 3000ms, true}));
    // Nobody has taken the file out of the folder yet, so the patient is listed as waiting.
    EXPECT_EQ(pickup->value().value("patient-1"), ExportPickupStatus::waiting);
    EXPECT_FALSE(logs.contains(QStringLiteral("M\u00FCller")));
    EXPECT_FALSE(logs.contains("01.02.1980"));
}

// One refused export: arrange spoils the settings or the page, and the other members describe the
// single message expected. The table is built before any test runs, so arranging and translating
// are kept as functions and happen only inside the test, after SetUp.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique within the table and made of letters
    // and digits without spaces.
    const char* name;
    std::function<void(ExportServiceTest&, TestPage&)> arrange;
    const char* titleKey;
    std::function<QString()> text;
    std::chrono::milliseconds duration;
};

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the same namespace as
// FailureCase. Without it, a failing row would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportFailureTest : public ExportServiceTest, public ::testing::WithParamInterface<FailureCase> {
};

// The label before the colon follows the interface language, while the text behind it is expected
// exactly as the exporter words it, in English.
QString errorText(const char* message)
{
    return tr("common.error") + ": " + QString::fromUtf8(message);
}

TEST_P(ExportFailureTest, ShowsWhyAndWritesNothing)
{
    const FailureCase& c = GetParam();
    TestPage page;
    // Comes after the page is built and before the run, because a row may replace the page's
    // identifier as well as the stored settings, and the run reads both.
    c.arrange(*this, page);
    run(page, form());
    // The count is an ASSERT because the lines below read messages[0], which an empty vector does
    // not have.
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QString::fromLatin1(c.titleKey));
    EXPECT_EQ(page.messages[0].text, c.text());
    EXPECT_EQ(page.messages[0].duration, c.duration);
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::error);
    // Temporaries are listed too, so a refusal that came only after writing had begun would also
    // fail here.
    EXPECT_TRUE(filesIn(exportFolder).isEmpty()) << filesIn(exportFolder).join(", ").toStdString();
    EXPECT_EQ(finished, 0);
    // A refused export must not leave the patient waiting for a pickup that can never happen.
    EXPECT_FALSE(pickup->value().contains("patient-1"));
}

// Shared by the rows whose stored settings cannot be used at all. They point the user to the
// settings instead of naming a technical cause.
const auto missing = [] { return tr("export.configureSettings"); };

// The first four rows fail while the configuration is read and carry the title
// export.configMissing. The remaining rows have a readable configuration, fail later and carry
// export.failed. Some of these show a translated text, others the error label with the cause.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExportFailureTest,
    ::testing::Values(
        FailureCase{"NoConfiguration", [](auto&, auto&) {}, "export.configMissing", missing, 4000ms},
        FailureCase{"BrokenConfiguration",
                    [](ExportServiceTest& t, TestPage&) { ASSERT_TRUE(t.preferences->setString("file_transfer_configuration", "{kaputt").has_value()); },
                    "export.configMissing", missing, 4000ms},
        FailureCase{"WrongType",
                    [](ExportServiceTest& t, TestPage&) { ASSERT_TRUE(t.preferences->setString("file_transfer_configuration", R"({"exportFolder":5})").has_value()); },
                    "export.configMissing", missing, 4000ms},
        FailureCase{"NoArchiveFolder",
                    [](ExportServiceTest& t, TestPage&) {
                        ASSERT_TRUE(t.preferences->setString("file_transfer_configuration",
                                                             QStringLiteral(R"({"importFolder":"/i","exportFolder":"%1"})").arg(t.exportFolder)).has_value());
                    },
                    "export.configMissing", missing, 4000ms},
        FailureCase{"ThreePartIdentifier",
                    [](ExportServiceTest& t, TestPage& p) { t.configure("gdt"); p.encrypted = encrypt("M\u00FCller|Anna|4711"); },
                    "export.failed", [] { return tr("export.invalidPatient"); }, 4000ms},
        FailureCase{"BlankFirstName",
                    [](ExportServiceTest& t, TestPage& p) { t.configure("gdt"); p.encrypted = encrypt("M\u00FCller| |01.02.1980|4711"); },
                    "export.failed", [] { return tr("export.incompleteData"); }, 4000ms},
        FailureCase{"CipherErrorText", [](ExportServiceTest& t, TestPage& p) { t.configure("gdt"); p.encrypted = "garbage"; },
                    "export.failed", [] { return tr("export.invalidPatient"); }, 4000ms},
        FailureCase{"NoPasswordHash", [](ExportServiceTest& t, TestPage&) {
                        t.configure("gdt");
                        // The page was built earlier, while the hash was still stored, so its
                        // identifier is properly encrypted. Only the key for reading it is missing
                        // when the export starts.
                        ASSERT_TRUE(test::await(t.secure->remove("user_password")).has_value());
                    },
                    "export.failed", [] { return errorText("Could not retrieve password for decryption."); }, 4000ms},
        FailureCase{"Cp1252ForGdt", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", {}, "cp1252"); }, "export.failed",
                    [] { return errorText("Encoding must be utf-8, iso-8859-1, or ibm850, got: cp1252"); }, 4000ms},
        FailureCase{"EmptySender", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", json::Object{{"senderGdtId", ""}}); },
                    "export.failed", [] { return errorText("Sender GDT ID is required for GDT export"); }, 4000ms},
        FailureCase{"BadBirthDate",
                    [](ExportServiceTest& t, TestPage& p) { t.configure("gdt"); p.encrypted = encrypt("M\u00FCller|Anna|5.3.1961|4711"); },
                    "export.failed",
                    [] { return errorText("Invalid display DOB component lengths: expected DD.MM.YYYY, got \"5.3.1961\""); }, 4000ms},
        FailureCase{"WrongSettingType", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", json::Object{{"codeSeparator", 1}}); },
                    "export.failed", [] { return errorText("Setting \"codeSeparator\" must be a text"); }, 4000ms},
        FailureCase{"MaxLineLengthZero", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", json::Object{{"maxLineLength", 0}}); },
                    "export.failed", [] { return errorText("Setting \"maxLineLength\" must be at least 1, got 0"); }, 4000ms},
        FailureCase{"CustomFormat", [](ExportServiceTest& t, TestPage&) { t.configure("custom"); }, "export.failed",
                    [] { return errorText("Custom format not yet implemented"); }, 4000ms},
        FailureCase{"PrefixLeavingTheFolder", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", {}, "utf-8", "../x"); },
                    "export.failed",
                    [] { return errorText("The export file name prefix \"../x\" is not a plain file name; please correct it in the file transfer settings"); },
                    4000ms},
        FailureCase{"AbsolutePrefix", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", {}, "utf-8", "/tmp/x"); }, "export.failed",
                    [] { return errorText("The export file name prefix \"/tmp/x\" is not a plain file name; please correct it in the file transfer settings"); },
                    4000ms},
        FailureCase{"BackslashExtension", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", {}, "utf-8", "NUVRA", ".g\\d"); },
                    "export.failed",
                    [] { return errorText("The export file extension \".g\\d\" is not a plain file name; please correct it in the file transfer settings"); },
                    4000ms},
        FailureCase{"DotDotName", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", {}, "utf-8", "", ".."); }, "export.failed",
                    [] { return errorText("The export file extension \"..\" is not a plain file name; please correct it in the file transfer settings"); },
                    4000ms},
        FailureCase{"EmptyName", [](ExportServiceTest& t, TestPage&) { t.configure("gdt", {}, "utf-8", "", ""); }, "export.failed",
                    [] { return errorText("The export file name is empty; please set a prefix or an extension in the file transfer settings"); },
                    4000ms},
        FailureCase{"TomedoPrefixWithControl", [](ExportServiceTest& t, TestPage&) { t.configure("tomedo", json::Object{{"nativeBilling", false}}, "cp1252", "nuv\n2pvs"); },
                    "export.failed",
                    [] { return errorText("The export file name prefix \"nuv\n2pvs\" is not a plain file name; please correct it in the file transfer settings"); },
                    4000ms},
        FailureCase{"NothingToExport",
                    [](ExportServiceTest& t, TestPage&) {
                        // Each category drops out for its own reason: findings has text in the
                        // form but is disabled, while recommendation is not disabled but has no
                        // text. Nothing is left to write, and this is reported as an error instead
                        // of sending an empty file.
                        t.configure("tomedo", *json::parseObject(R"({"nativeBilling":false,"categoryRecords":[{"sources":["findings"],"kuerzel":"BEF","enabled":false},{"sources":["recommendation"],"kuerzel":"THE"}]})"), "cp1252");
                    },
                    "export.failed", [] { return QStringLiteral("Nothing to export: every category is empty or disabled"); }, 5000ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportServiceTest, FolderBlockedByAFileNamesTheFolder)
{
    // A plain file takes the path of the export folder, so the folder cannot be created. The
    // expected message ends with the full path, which tells the user where to look.
    QFile blocker(exportFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    configure("gdt");
    TestPage page;
    run(page, form());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].text, errorText("Could not create the export folder ") + exportFolder);
    EXPECT_EQ(finished, 0);
}

TEST_F(ExportServiceTest, NoPatientDataInTheLogOfAFailure)
{
    configure("gdt");
    TestPage page;
    // Day 32 has two digits and so gets past the length check that stops 5.3.1961. It is refused
    // for its value, and that value then becomes part of the error message.
    page.encrypted = encrypt(QStringLiteral("M\u00FCller|Anna|32.01.1980|4711"));
    LogCapture logs;
    run(page, form());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].text, errorText("Invalid day in DOB: 32"));
    // The page shows the doctor the offending 32, but the log gets the same sentence with the
    // value withheld, because a part of a birth date is patient data.
    EXPECT_TRUE(logs.contains("📤 [FILE_TRANSFER] Error during export: Invalid day in DOB: <withheld>"));
    EXPECT_FALSE(logs.contains("32.01.1980"));
    EXPECT_FALSE(logs.contains(QStringLiteral("M\u00FCller")));
}

TEST_F(ExportServiceTest, APageGoneMeanwhileSeesNothing)
{
    configure("gdt");
    auto* page = new TestPage;
    // This page still exists but is no longer on screen, which is a different case from the
    // deleted page further down.
    page->shown = false;
    run(*page, form());
    EXPECT_TRUE(page->messages.empty());
    delete page;
    // The first run may have finished and written a file, so the second half compares with the
    // state at this point and not with zero.
    const int finishedBefore = finished;
    const QStringList before = filesIn(exportFolder);

    // A page that went away before its export started: no file, no ending, nothing read or written.
    auto* closed = new TestPage;
    // QPointer turns null by itself when the object is deleted, so the exporter receives a null
    // page and not a dangling address.
    QPointer<ExportPageView> gone = closed;
    delete closed;
    ASSERT_TRUE(gone.isNull());
    DocumentationExportService exporter = service();
    LogCapture logs;
    // Called directly, because run needs a reference to a living page.
    test::await(exporter.exportViaFileTransfer(gone, form(), std::chrono::minutes(1),
                                               [this](std::chrono::minutes, QString mode, std::function<void()> onSuccess) {
                                                   return finishTask(this, mode, std::move(onSuccess));
                                               }));
    EXPECT_EQ(finished, finishedBefore);
    EXPECT_EQ(filesIn(exportFolder), before);
    EXPECT_EQ(logs.lines().size(), 1) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains("Starting file transfer export"));
}

TEST_F(ExportServiceTest, NamesThatAreTakenAreNeverReplaced)
{
    QDir().mkpath(exportFolder);
    // The ASSERT in here only leaves the lambda, so a file that cannot be made is reported while
    // the test itself goes on.
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(exportFolder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put("NUVRA.gdt", "other patient");
    put("NUVRA(1).gdt", "another one");
    // The plain name and (1) are taken, so the first free name is (2). The extension is given here
    // without its dot and in the next write with it; both lead to the same form of name.
    auto path = DocumentationExportService::writeExportBytes("ours", "gdt", exportFolder, "NUVRA");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(QFileInfo(*path).fileName(), u"NUVRA(2).gdt");
    // Without an extension the name is the bare prefix with no trailing dot, and it is free
    // because only names ending in .gdt or .tmp exist so far.
    EXPECT_EQ(*DocumentationExportService::uniqueExportFileName("", exportFolder, "NUVRA"), QDir(exportFolder).filePath("NUVRA"));

    // Taken between choosing the name and the rename: the next free one is used.
    put("NUVRA(3).gdt.tmp", "a leftover temporary");
    // NUVRA(3).gdt is free at first, but its usual temporary name is taken, so the writer picks
    // another one for its data. The callback then occupies NUVRA(3).gdt just before the rename,
    // and the export must move on to (4).
    auto raced = DocumentationExportService::writeExportBytes("raced", ".gdt", exportFolder, "NUVRA", [&](const QString& temporary) {
        EXPECT_NE(QFileInfo(temporary).fileName(), u"NUVRA(3).gdt.tmp");
        put("NUVRA(3).gdt", "came first");
    });
    ASSERT_TRUE(raced.has_value());
    EXPECT_EQ(QFileInfo(*raced).fileName(), u"NUVRA(4).gdt");
    QFile first(QDir(exportFolder).filePath("NUVRA.gdt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "other patient");
    // Both files that were there first, the late arrival and the leftover temporary are still
    // present, and the writer's own temporaries are gone.
    EXPECT_EQ(filesIn(exportFolder), (QStringList{"NUVRA(1).gdt", "NUVRA(2).gdt", "NUVRA(3).gdt", "NUVRA(3).gdt.tmp", "NUVRA(4).gdt", "NUVRA.gdt"}));
}

// A killed export leaves its temporary file, with the patient's data, in the exchange folder.
TEST_F(ExportServiceTest, TemporariesOfAKilledExportAreRemovedOnceAMinuteOld)
{
    QDir().mkpath(exportFolder);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Makes a file that looks ageSeconds old when seen from now, the same moment later handed to
    // the clean-up, so the ages do not drift with the running time of the test.
    const auto put = [&](const QString& name, qint64 ageSeconds) {
        QFile f(QDir(exportFolder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Müller|Anna|01.02.1980");
        // The bytes have to be on disk before the time is set. Data still in the buffer would be
        // written on closing and would make the file look new again.
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    FileTransferConfiguration gdt;
    gdt.exportFolder = exportFolder;
    gdt.exportPrefix = QStringLiteral("NUVRA");
    gdt.exportExtension = QStringLiteral("gdt");
    const QRegularExpression names = DocumentationExportService::temporaryFileNames(gdt);

    // The pattern names what the writer really makes, also when its first choice is taken.
    put("NUVRA.gdt.tmp", 0);
    QStringList made;
    const auto record = [&](const QString& temporary) { made << QFileInfo(temporary).fileName(); };
    ASSERT_TRUE(DocumentationExportService::writeExportBytes("a", "gdt", exportFolder, "NUVRA", record));
    ASSERT_TRUE(DocumentationExportService::writeExportBytes("b", ".gdt", exportFolder, "NUVRA", record));
    // For the first write NUVRA.gdt is free but NUVRA.gdt.tmp is taken, so the temporary gets a
    // counter: NUVRA.gdt.1.tmp. The second write finds NUVRA.gdt taken, moves to NUVRA(1).gdt and
    // can use the plain temporary name for it.
    EXPECT_EQ(made, (QStringList{"NUVRA.gdt.1.tmp", "NUVRA(1).gdt.tmp"}));
    for (const QString& name : made) EXPECT_TRUE(names.match(name).hasMatch()) << name.toStdString();
    // The pattern must not match finished exports, or the clean-up would delete files that the
    // practice system has not yet read.
    for (const char* finalName : {"NUVRA.gdt", "NUVRA(1).gdt"}) EXPECT_FALSE(names.match(finalName).hasMatch()) << finalName;

    struct Leftover {
        const char* name;
        qint64 ageSeconds;
        bool removed;
    };
    // A file goes only if it is old enough and its whole name matches. The ages 61 and 30 lie on
    // either side of the minute, and the last four rows are old enough but differ in prefix,
    // extension or ending.
    const Leftover leftovers[] = {
        {"NUVRA.gdt.tmp", 3600, true},
        {"NUVRA(12).gdt.3.tmp", 61, true},
        {"NUVRA(2).gdt.tmp", 30, false},  // perhaps still being written, by another workstation
        {"OTHER.gdt.tmp", 3600, false},   // the practice system's own
        {"NUVRAX.gdt.tmp", 3600, false},
        {"NUVRA.bdt.tmp", 3600, false},
        {"NUVRA.gdt.tmp.bak", 3600, false},
    };
    QFile::remove(QDir(exportFolder).filePath("NUVRA.gdt.tmp"));
    // Starts with the two finished exports written above, which the clean-up has to leave in
    // place.
    QStringList expected{"NUVRA(1).gdt", "NUVRA.gdt"};
    for (const Leftover& leftover : leftovers) {
        put(leftover.name, leftover.ageSeconds);
        if (!leftover.removed) expected << leftover.name;
    }
    LogCapture logs;
    const QStringList removed = DocumentationExportService::removeStaleTemporaries(gdt, now);
    EXPECT_EQ(removed.size(), 2) << removed.join(", ").toStdString();
    // The survivors were added in table order, while filesIn returns them sorted by name.
    expected.sort();
    EXPECT_EQ(filesIn(exportFolder), expected);
    EXPECT_FALSE(logs.contains("Müller"));

    // tomedo's numbered files have temporaries of their own.
    FileTransferConfiguration tomedo = gdt;
    tomedo.format = FileTransferFormat::tomedo;
    tomedo.exportPrefix = QStringLiteral("nuv2pvs");
    put("nuv2pvs.001.tmp", 3600);
    put("nuv2pvs.002.4.tmp", 3600);
    // As old as the two temporaries beside it but without the .tmp ending, so it is a finished
    // file and stays however old it is.
    put("nuv2pvs.001", 3600);
    DocumentationExportService::removeStaleTemporaries(tomedo, now);
    EXPECT_FALSE(QFile::exists(QDir(exportFolder).filePath("nuv2pvs.001.tmp")));
    EXPECT_FALSE(QFile::exists(QDir(exportFolder).filePath("nuv2pvs.002.4.tmp")));
    EXPECT_TRUE(QFile::exists(QDir(exportFolder).filePath("nuv2pvs.001")));
    EXPECT_TRUE(QFile::exists(QDir(exportFolder).filePath("NUVRA(2).gdt.tmp")));

    // Without a folder, or with names that are not plain, nothing is touched.
    FileTransferConfiguration unset;
    EXPECT_TRUE(DocumentationExportService::removeStaleTemporaries(unset, now).isEmpty());
    FileTransferConfiguration escaping = gdt;
    // The same kind of prefix that an export refuses. Clean-up must not follow it either, since it
    // would then look for files outside the export folder.
    escaping.exportPrefix = QStringLiteral("../NUVRA");
    EXPECT_TRUE(DocumentationExportService::removeStaleTemporaries(escaping, now).isEmpty());
}

// The prefix is the practice's own text: signs that mean something to a format string stay as typed.
TEST_F(ExportServiceTest, NumberedNamesKeepThePrefixAsTyped)
{
    QDir().mkpath(exportFolder);
    for (const QString& prefix : {QStringLiteral("Praxis%1"), QStringLiteral("100%"), QStringLiteral("Dr(1)"), QStringLiteral("%2%3(")}) {
        // Three writes with one prefix give the plain name, (1) and (2). With the prefix Dr(1)
        // these are Dr(1).gdt, Dr(1)(1).gdt and Dr(1)(2).gdt, so brackets in the prefix are not
        // mistaken for a number.
        for (int n = 0; n < 3; ++n) {
            auto path = DocumentationExportService::writeExportBytes("x", ".gdt", exportFolder, prefix);
            ASSERT_TRUE(path.has_value()) << prefix.toStdString();
            const QString expected = n == 0 ? prefix + ".gdt" : prefix + '(' + QString::number(n) + ").gdt";
            EXPECT_EQ(QFileInfo(*path).fileName(), expected);
        }
        EXPECT_EQ(QFileInfo(*DocumentationExportService::uniqueExportFileName("gdt", exportFolder, prefix)).fileName(),
                  prefix + "(3).gdt");
    }
    // Four prefixes with three files each. Asking for the next unique name created nothing,
    // otherwise there would be more than twelve.
    EXPECT_EQ(filesIn(exportFolder).size(), 12);
    for (const QString& name : filesIn(exportFolder)) EXPECT_TRUE(name.endsWith(".gdt")) << name.toStdString();

    // Through the whole export as well.
    configure("gdt", {}, "utf-8", "Praxis%1");
    TestPage page;
    run(page, form());
    // The loop has already used the plain name, (1) and (2) for this prefix, so the full export
    // ends up at (3).
    EXPECT_TRUE(filesIn(exportFolder).contains("Praxis%1(3).gdt"));
}

// What the practice system receives is what the doctor wrote: dose units, Greek letters and
// umlauts arrive in every format and charset, control characters never, and the XML is well-formed.
TEST_F(ExportServiceTest, EveryWriterDeliversTheDocumentationAsWritten)
{
    PatientFormData f;
    // The vertical tab stands for a line break and splits the history in two. The bell character
    // must vanish without a trace, and the Greek mu and beta need a replacement that exists in
    // Latin-1.
    f.history = QStringLiteral("Vitamin B12 1000 \u03BCg t\u00E4glich\u000BMetoprolol (\u03B2-Blocker), Gr\u00F6\u00DFe\u0007 ok");
    f.findings = QStringLiteral("SpO\u2082 97 %, 10 \u20AC Zuzahlung \U0001F600");
    // The dose unit once as the text holds it, once as a JSON escape; the control characters as escapes.
    f.icd = QStringLiteral("[{\"code\":\"E53.8\\u0007\",\"description\":\"Vitamin-B12-Mangel (1000 \u03BCg)\\u000b\"},"
                           "{\"code\":\"\\u0001D56.1\",\"description\":\"\\u03b2-Thalass\u00E4mie\"}]");
    f.ebmleistung = R"([{"code":"03000\u0001","description":"Versichertenpauschale"}])";
    // The mu has become the micro sign, which Latin-1 contains. In the next two texts beta is
    // spelled out, the subscript two is a plain 2, the euro sign is EUR and the emoji is gone.
    const QString history1 = QStringLiteral("Vitamin B12 1000 \u00B5g t\u00E4glich");
    const QString history2 = QStringLiteral("Metoprolol (Beta-Blocker), Gr\u00F6\u00DFe ok");
    const QString findings = QStringLiteral("SpO2 97 %, 10 EUR Zuzahlung");

    struct Target {
        const char* format;
        const char* encoding;
    };
    std::vector<Target> targets;
    // Seven formats with three charsets and tomedo with all four give 25 combinations. The charset
    // cp1252 is combined with tomedo only; the plain gdt format, for one, refuses it.
    for (const char* format : {"gdt", "isynet_kelmon", "interarzt", "s3", "dbi", "pegamed", "medisoftware", "tomedo"})
        for (const char* encoding : {"utf-8", "iso-8859-1", "ibm850", "cp1252"})
            if (QByteArray(encoding) != "cp1252" || QByteArray(format) == "tomedo") targets.push_back({format, encoding});
    for (const Target& t : targets) {
        SCOPED_TRACE(std::string(t.format) + " " + t.encoding);
        // Each round starts with an empty folder, so the files read afterwards come from this
        // combination alone.
        for (const QString& name : filesIn(exportFolder)) QFile::remove(QDir(exportFolder).filePath(name));
        const bool tomedo = QByteArray(t.format) == "tomedo";
        const bool xml = QByteArray(t.format) == "medisoftware";
        // Booking is switched off for tomedo, since no host is set here. Its extension is empty
        // because the number takes that place.
        configure(t.format, tomedo ? json::Object{{"nativeBilling", false}} : json::Object{}, t.encoding, tomedo ? "nuv2pvs" : "NUVRA",
                  tomedo ? "" : xml ? ".xml" : ".gdt");
        TestPage page;
        LogCapture logs;
        // The counter runs on through all combinations, so each round checks for an increase of
        // one.
        const int before = finished;
        run(page, f);
        ASSERT_EQ(finished, before + 1) << (page.messages.empty() ? "" : page.messages[0].text.toStdString());
        // The emoji takes two UTF-16 units but counts as one character, and the removed control
        // characters are not part of this count.
        EXPECT_TRUE(logs.contains("Cleaning dropped 1 character(s) that have no Latin-1 form")) << "the emoji, counted, not shown";

        const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(t.encoding));
        QStringList contents;
        for (const QString& name : filesIn(exportFolder)) {
            QFile file(QDir(exportFolder).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (xml) {
                // The reader gets text decoded with the configured charset, not the raw bytes, so
                // a file written in another charset than the one configured shows up as wrong
                // text.
                QXmlStreamReader reader(*codec.decode(bytes));
                while (!reader.atEnd()) {
                    reader.readNext();
                    if (reader.isStartElement() && reader.name() == u"eintrag") contents << reader.readElementText().trimmed();
                }
                ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
            } else {
                const auto record = GdtParser::parseBytes(bytes, QString::fromLatin1(t.encoding));
                ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
                // Fields of all files go into one list, because tomedo spreads a single export
                // over several files.
                for (const GDTField& field : record->fields) contents << field.content;
            }
        }
        ASSERT_FALSE(contents.isEmpty());
        for (const QString& content : contents) {
            for (QChar c : content) EXPECT_GE(c.unicode(), 0x20) << content.toStdString();
            // The form contains no question mark, so one in the output means that a character was
            // replaced because the charset could not hold it.
            EXPECT_FALSE(content.contains('?')) << content.toStdString();
        }
        if (xml) {
            // The XML keeps a whole section in one element, so the line break shows as two spaces.
            // The record formats put the two lines into separate fields.
            EXPECT_TRUE(contents.contains(history1 + "  " + history2)) << contents.join('|').toStdString();
        } else {
            EXPECT_TRUE(contents.contains(history1) && contents.contains(history2)) << contents.join('|').toStdString();
        }
        EXPECT_TRUE(contents.contains(findings)) << contents.join('|').toStdString();
        EXPECT_TRUE(contents.join('|').contains("E53.8")) << contents.join('|').toStdString();
        EXPECT_TRUE(contents.join('|').contains("D56.1")) << contents.join('|').toStdString();
        // The formats that carry the diagnosis text carry its dose unit too.
        if (!QByteArrayList{"gdt", "isynet_kelmon", "pegamed"}.contains(t.format)) {
            EXPECT_TRUE(contents.join('|').contains(QStringLiteral("Vitamin-B12-Mangel (1000 \u00B5g)"))) << contents.join('|').toStdString();
            EXPECT_TRUE(contents.join('|').contains(QStringLiteral("Beta-Thalass\u00E4mie"))) << contents.join('|').toStdString();
        }
        if (QByteArray(t.format) == "s3") {
            // This format joins the description and the code in one field. The form gives no G for
            // the diagnosis; the export adds it.
            EXPECT_TRUE(contents.contains(QStringLiteral("Beta-Thalass\u00E4mie{D56.1/G}"))) << contents.join('|').toStdString();
        }
        // tomedo's default categories leave the statutory fees out.
        if (!tomedo) {
            EXPECT_TRUE(contents.contains("03000")) << contents.join('|').toStdString();
        }
    }
}

// A section of nothing but characters without a Latin-1 form goes out empty; the send still succeeds
// and the log tells how much was lost, not what.
TEST_F(ExportServiceTest, ASectionWithNothingToKeepIsSentEmpty)
{
    configure("gdt");
    PatientFormData f;
    // Two ideographs and one emoji make the three dropped characters in the log line; the space
    // between them is not counted.
    f.history = QStringLiteral("\u4E2D\u6587 \U0001F600");
    f.findings = QStringLiteral("Rachen ger\u00F6tet");
    TestPage page;
    LogCapture logs;
    run(page, f);
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(finished, 1);
    QFile file(QDir(exportFolder).filePath("NUVRA.gdt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto record = GdtParser::parseBytes(file.readAll(), "utf-8");
    ASSERT_TRUE(record.has_value());
    // With nothing left of the history, its field is missing altogether; it is not written with
    // empty content.
    EXPECT_EQ(record->valueOf("6330"), std::nullopt);
    EXPECT_EQ(record->valueOf("6220"), QStringLiteral("Rachen ger\u00F6tet"));
    EXPECT_EQ(logs.count("Cleaning dropped"), 1);
    EXPECT_TRUE(logs.contains("📤 [FILE_TRANSFER] Cleaning dropped 3 character(s) that have no Latin-1 form"));
    EXPECT_FALSE(logs.contains(QStringLiteral("\u4E2D")));
}

TEST_F(ExportServiceTest, TomedoFilesAreNumberedAroundALeftover)
{
    configure("tomedo", json::Object{{"nativeBilling", false}}, "cp1252", "nuv2pvs", "");
    PatientFormData f;
    f.history = "Husten";
    f.findings = "Rachen";
    f.recommendation = "Tee";
    TestPage page;
    run(page, f);
    // Each filled section becomes a file of its own, and the numbering starts at 001.
    EXPECT_EQ(filesIn(exportFolder), (QStringList{"nuv2pvs.001", "nuv2pvs.002", "nuv2pvs.003"}));
    ASSERT_TRUE(successHook);

    // Another patient's file is still there: the next export goes around it.
    for (const char* name : {"nuv2pvs.002", "nuv2pvs.003"}) QFile::remove(QDir(exportFolder).filePath(name));
    // A file that cannot be opened gives empty bytes. The leftover is therefore checked for being
    // non-empty, or two missing files would compare as equal.
    const auto bytesOf = [&](const char* name) {
        QFile file(QDir(exportFolder).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray leftover = bytesOf("nuv2pvs.001");
    ASSERT_FALSE(leftover.isEmpty());
    LogCapture logs;
    f.history = "Schnupfen";
    run(page, f);
    EXPECT_EQ(bytesOf("nuv2pvs.001"), leftover) << "the leftover stays as it was";
    EXPECT_TRUE(bytesOf("nuv2pvs.002").contains("Schnupfen"));
    // Number 001 is occupied, so the three new files take 002 to 004. The first of them holds the
    // history, as the log line below confirms.
    EXPECT_EQ(filesIn(exportFolder), (QStringList{"nuv2pvs.001", "nuv2pvs.002", "nuv2pvs.003", "nuv2pvs.004"}));
    EXPECT_TRUE(logs.contains("tomedo export: wrote ANA -> " + QDir(exportFolder).filePath("nuv2pvs.002") + " (1/3)"));
    EXPECT_EQ(pickup->value().value("patient-1"), ExportPickupStatus::waiting);
}

TEST_F(ExportServiceTest, TomedoRefusesPastTheLastNumber)
{
    QDir().mkpath(exportFolder);
    // Occupies every three-digit number from 001 to 999 with an empty file, so no number is left
    // for the export.
    for (int n = 1; n <= 999; ++n) {
        QFile f(QDir(exportFolder).filePath(QStringLiteral("nuv2pvs.%1").arg(n, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    configure("tomedo", json::Object{{"nativeBilling", false}}, "cp1252", "nuv2pvs", "");
    PatientFormData f;
    f.history = "Husten";
    TestPage page;
    run(page, f);
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].text, errorText("Too many export files exist. Please clean up export folder."));
    // Still exactly 999 files: none was added, and no temporary stayed behind.
    EXPECT_EQ(filesIn(exportFolder).size(), 999);
}

TEST_F(ExportServiceTest, WithoutBookingTheWrittenFilesCountAsSentAndNameTheCodesToBook)
{
    // Booking is not switched off here and no host is set, so the files can be written but the
    // codes cannot be booked.
    configure("tomedo", {}, "cp1252", "nuv2pvs", "");
    TestPage page;
    PatientFormData f = form();
    f.icd = R"([{"code":"J06.9"}])";
    run(page, f);
    // A failure here made doctors send again, and tomedo took the files twice.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(finishedMode, QStringLiteral("file_transfer"));
    EXPECT_TRUE(page.messages.empty());
    ASSERT_TRUE(successHook);
    successHook();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::warning);
    // The two codes are the statutory fee and the diagnosis, to which the export has added a G.
    // The private fee in the form does not count for this patient.
    EXPECT_EQ(page.messages[0].text,
              AppTranslator::of().translateWith("export.tomedo.codesNotBooked", {{"booked", "0"}, {"total", "2"}, {"codes", "03000, J06.9G"}}));
    EXPECT_EQ(page.messages[0].duration, 8000ms);
    EXPECT_EQ(filesIn(exportFolder), QStringList{"nuv2pvs.001"}) << "the findings still reach tomedo";
    EXPECT_TRUE(pickup->value().contains(QStringLiteral("patient-1")));
}

TEST_F(ExportServiceTest, BookedCodesAreToldAsASuccess)
{
    configure("tomedo", {}, "cp1252", "nuv2pvs", "");
    channels::ChannelBridge bridge;
    QList<channels::EncodableValue> bookings;
    // The handler answers on the host's side of the bridge, while the exporter talks to the app's
    // side, so the calls take the same channel as with a real host.
    channels::MethodChannel(&bridge.hostMessenger(), "nuvra/tomedo_command_bar")
        .setMethodCallHandler([&bookings](const channels::MethodCall& call, channels::MethodResultSink sink) {
            // Other calls are answered with a plain true, so that only bookings are recorded and
            // counted.
            if (call.method != u"bookCodes") {
                sink.success(true);
                return;
            }
            bookings << call.arguments;
            sink.success(everyCodeBooked(call));
        });
    tomedo = std::make_shared<TomedoNativeBridge>(&bridge.appMessenger());
    TestPage page;
    PatientFormData f = form();
    f.icd = R"([{"code":"J06.9"}])";
    run(page, f);
    EXPECT_EQ(finished, 1);
    // One call carries both the fee and the diagnosis; there is no separate booking per code.
    ASSERT_EQ(bookings.size(), 1);
    EXPECT_EQ(bookings[0].find(u"patientNr")->toString(), u"4711");
    EXPECT_EQ(bookings[0].find(u"tab")->toString(), u"kv");
    ASSERT_TRUE(successHook);
    successHook();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::success);
    EXPECT_EQ(page.messages[0].text, AppTranslator::of().translateWith("export.tomedo.codesBooked", {{"count", "2"}}));
    EXPECT_EQ(filesIn(exportFolder), QStringList{"nuv2pvs.001"});
    EXPECT_TRUE(pickup->value().contains(QStringLiteral("patient-1")));
}

// A full export folder fails the files after the codes went into tomedo: the page tells which,
// stays, and its resend writes the files without booking the codes again.
TEST_F(ExportServiceTest, FilesFailingAfterTheBookingNameTheCodesAndTheResendDoesNotRebook)
{
    QDir().mkpath(exportFolder);
    for (int n = 1; n <= 999; ++n) {
        QFile f(QDir(exportFolder).filePath(QStringLiteral("nuv2pvs.%1").arg(n, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    configure("tomedo", {}, "cp1252", "nuv2pvs", "");
    channels::ChannelBridge bridge;
    int bookings = 0;
    channels::MethodChannel(&bridge.hostMessenger(), "nuvra/tomedo_command_bar")
        .setMethodCallHandler([&bookings](const channels::MethodCall& call, channels::MethodResultSink sink) {
            if (call.method != u"bookCodes") {
                sink.success(true);
                return;
            }
            ++bookings;
            sink.success(everyCodeBooked(call));
        });
    tomedo = std::make_shared<TomedoNativeBridge>(&bridge.appMessenger());
    PatientFormData f = form();
    f.icd = R"([{"code":"J06.9"}])";
    // One service serves both sends. The helper run would make a new one each time, and this test
    // is about a second send that knows what the first has booked.
    DocumentationExportService exporter = service();
    const FinishAfterSend finish = [this](std::chrono::minutes, QString mode, std::function<void()> onSuccess) {
        return finishTask(this, mode, std::move(onSuccess));
    };

    TestPage page;
    test::await(exporter.exportViaFileTransfer(&page, f, std::chrono::minutes(720), finish));
    EXPECT_EQ(bookings, 1);
    EXPECT_EQ(finished, 0) << "no file went out: the page stays for a resend";
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::error);
    EXPECT_EQ(page.messages[0].titleKey, u"export.failed");
    // The message names the codes that did go in, followed by the cause of the failure, so the
    // doctor knows that only the files are missing.
    EXPECT_EQ(page.messages[0].text,
              AppTranslator::of().translateWith("export.tomedo.filesNotWritten",
                                                {{"codes", "03000, J06.9G"},
                                                 {"error", "Too many export files exist. Please clean up export folder."}}));
    EXPECT_EQ(filesIn(exportFolder).size(), 999);

    // Frees exactly one number, which is enough, because the findings are the only section that
    // becomes a file.
    ASSERT_TRUE(QFile::remove(QDir(exportFolder).filePath("nuv2pvs.999")));
    TestPage again;
    test::await(exporter.exportViaFileTransfer(&again, f, std::chrono::minutes(720), finish));
    EXPECT_EQ(bookings, 1) << "the codes were booked a second time";
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(successHook);
    successHook();
    ASSERT_EQ(again.messages.size(), 1u);
    EXPECT_EQ(again.messages[0].kind, ExportMessageKind::success);
    // Nothing was booked during this send, yet the message counts the two codes from the first
    // one, as they are in the system.
    EXPECT_EQ(again.messages[0].text, AppTranslator::of().translateWith("export.tomedo.codesBooked", {{"count", "2"}}));
    EXPECT_EQ(filesIn(exportFolder).size(), 999) << "the files are written";
}

TEST_F(ExportServiceTest, AfterFirstFileRunsBetweenTheFirstAndTheSecond)
{
    QDir().mkpath(exportFolder);
    DocumentationExportService exporter = service();
    FileTransferConfiguration configuration;
    configuration.exportFolder = exportFolder;
    configuration.exportPrefix = "nuv2pvs";
    QStringList seen;
    auto written = test::await(exporter.writeTomedoFiles(
        textCodecForEncoding(u"cp1252"), configuration, {{"a", "ANA"}, {"b", "BEF"}},
        [&](QString first) -> QCoro::Task<void> {
            // Lists the folder at the moment of the call. A single name in it shows that the
            // second file has not been started and that no temporary is lying around.
            seen << QFileInfo(first).fileName() << filesIn(exportFolder).join(',');
            // The outer lambda does its work at once and is not a coroutine itself. It returns a
            // task without captures, so nothing refers to the lambda after it has returned.
            return []() -> QCoro::Task<void> { co_return; }();
        }));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(seen, (QStringList{"nuv2pvs.001", "nuv2pvs.001"}));
    EXPECT_EQ(written->size(), 2);
}

TEST(ExportResultMessagesTest, BaseNamesAndRefusalTexts)
{
    // Both kinds of slash count as separators on every platform, so a Windows path is also
    // shortened when the tests run elsewhere.
    EXPECT_EQ(fileBaseName("C:\\PVS\\export\\NUVRA.gdt"), u"NUVRA.gdt");
    EXPECT_EQ(fileBaseName("/var/pvs/NUVRA(1).gdt"), u"NUVRA(1).gdt");
    EXPECT_EQ(fileBaseName("NUVRA.gdt"), u"NUVRA.gdt");
    EXPECT_EQ(fileBaseName(""), u"");
    const AppTranslator translator("en");
    EXPECT_EQ(exportRefusalMessage(translator, FileExportResult::refused("plain")), u"plain");
    EXPECT_EQ(exportRefusalMessage(translator, FileExportResult{false, "/x", {}, {}, {}}), u"/x");
    EXPECT_EQ(exportRefusalMessage(translator, FileExportResult{}), std::nullopt);
    // A translation key wins over the plain text given with it, and the values in the next case
    // fill the placeholders of the translated sentence.
    EXPECT_EQ(exportRefusalMessage(translator, FileExportResult::refused("x", "export.invalidPatient")),
              translator.translate("export.invalidPatient"));
    EXPECT_EQ(exportRefusalMessage(translator, FileExportResult::refused("x", "export.fhir.contextMissing", {{"patientId", "4711"}})),
              translator.translateWith("export.fhir.contextMissing", {{"patientId", "4711"}}));
}

TEST_F(ExportServiceTest, SplitsTheClearIdentifier)
{
    struct Case {
        const char* clear;
        ExportPatientIdentity identity;
    };
    // The last three parts are first name, birth date and number, and whatever comes before them
    // is the last name. Five parts therefore give von | Berg as the last name, and spaces around a
    // part are trimmed.
    const Case cases[] = {
        {"M\u00FCller|Anna|01.02.1980|4711", {QStringLiteral("M\u00FCller"), "Anna", "01.02.1980", "4711"}},
        {"von|Berg|Anna|01.02.1980|4711", {"von | Berg", "Anna", "01.02.1980", "4711"}},
        {" Meier | Jo |01.02.1980| 42 ", {"Meier", "Jo", "01.02.1980", "42"}},
    };
    for (const Case& c : cases) {
        TestPage page;
        page.encrypted = encrypt(QString::fromUtf8(c.clear));
        DocumentationExportService exporter = service();
        auto identity = test::await(exporter.parsePatientIdentifier(&page));
        // There are two levels: the outer value says that no error occurred, the inner one that
        // the identifier could be split into its parts.
        ASSERT_TRUE(identity.has_value());
        ASSERT_TRUE(identity->has_value()) << c.clear;
        EXPECT_EQ(**identity, c.identity);
    }
}

TEST_F(ExportServiceTest, PvsPeerReadsEveryFileWholeTheMomentItAppearsIntegrationTest)
{
    QDir().mkpath(exportFolder);
    // Has to be watching before the first export, so that it meets each file at the moment its
    // final name appears.
    test::FakePvsPeer peer(exportFolder);
    ASSERT_TRUE(peer.isWatching());
    configure("gdt", json::Object{{"multilineMode", "separate_fields"}}, "iso-8859-1");
    PatientFormData big;
    QStringList lines;
    // Each line has about 60 characters, so 40000 of them make roughly 2.4 million bytes in
    // Latin-1. A file of that size would be caught half written if it ever appeared under its
    // final name too early.
    for (int i = 0; i < 40000; ++i) lines << QStringLiteral("Befundzeile %1: Schleimhaut ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert").arg(i);
    big.findings = lines.join('\n');
    TestPage page;
    run(page, big);
    run(page, big);
    ASSERT_TRUE(test::waitUntil([&] { return peer.received().size() == 2; }, 20s));
    // The status changes only after a polling round notices that the files are gone, so it is
    // waited for separately from their receipt.
    ASSERT_TRUE(test::waitUntil([&] { return pickup->value().value("patient-1") == ExportPickupStatus::pickedUp; }, 20s));
    for (const auto& received : peer.received()) {
        EXPECT_GT(received.bytes.size(), 2'000'000) << received.name.toStdString();
        const auto record = GdtParser::parseBytes(received.bytes, "iso-8859-1");
        ASSERT_TRUE(record.has_value()) << received.name.toStdString() << ": " << record.error().message.toStdString();
        // Every line of the findings is a field of its own because of separate_fields, and seven
        // more belong to the rest of the record. The last field is compared as well, since a cut
        // file would lose its end first.
        EXPECT_EQ(record->fields.size(), 7 + 40000);
        EXPECT_EQ(record->fields.back().content, QStringLiteral("Befundzeile 39999: Schleimhaut ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert"));
    }
    // The peer has taken both files away, and no temporary remains.
    EXPECT_TRUE(filesIn(exportFolder).isEmpty());
}

}  // namespace
