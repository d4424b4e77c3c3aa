/*
 * Tests how catalogue titles are cleaned and named, how ICD notation is split, and how catalogues
 * load, search and fail. Apart from one test of the shipped schedules, the loading tests use
 * fixture bytes or a path that does not exist. A test passes its own reader to a catalogue to
 * count the reads, or holds the reader closed to look at the state halfway through a load; small
 * coroutines then stand for the callers that wait. The reader has a signal and is declared in a
 * source file, so its moc output is included at the very end.
 */
#include "content/code_catalog_naming.h"
#include "content/code_catalogs.h"
#include "content/icd_code_notation.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

namespace nuvra {
namespace {

QStringList codesOf(const QList<CodeEntry>& entries)
{
    QStringList codes;
    for (const CodeEntry& e : entries)
        codes << e.code;
    return codes;
}

// Serves fixture bytes, counts the reads and, while closed, holds each read open until `open`.
class FixtureReader : public QObject {
    Q_OBJECT
public:
    explicit FixtureReader(QByteArray bytes, bool closed = false) : bytes_(std::move(bytes)), closed_(closed) {}

    // The returned function keeps a pointer to this object, so the reader has to outlive the
    // catalogue. The tests declare it first for that reason.
    CatalogFileReader reader() { return [this](QString path) { return read(this, std::move(path)); }; }
    int reads() const { return reads_; }
    void open()
    {
        // Cleared before the signal, so a read that starts from now on does not wait for a signal
        // that has already passed.
        closed_ = false;
        emit opened();
    }

signals:
    void opened();

private:
    // A function with `self` as a parameter and not a coroutine lambda: parameters are kept in the
    // coroutine's frame while it is suspended, the captures of a lambda are not.
    static QCoro::Task<CatalogFileBytes> read(FixtureReader* self, QString)
    {
        // Counted before the wait, so a read that is still held open already shows in reads().
        ++self->reads_;
        if (self->closed_)
            co_await qCoro(self, &FixtureReader::opened);
        co_return CatalogFileBytes{self->bytes_, {}};
    }

    QByteArray bytes_;
    bool closed_;
    int reads_ = 0;
};

TEST(CodeCatalogNamingTest, LowerCasingEqualsQtsOwn)
{
    // The samples aim at the places where a short cut for common letters goes wrong: × and ÷ lie
    // among the letters but have no case, and the lower case of İ is longer than one character.
    QStringList samples = {QString(), "", "abc", "ABC xyz 123 .,-", "Hörsturz ÄÖÜ äöü ß", "×÷ØÞßÿµ",
                           QStringLiteral("ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞ"), QStringLiteral("İstanbul"),
                           QStringLiteral("ΣΩ Straße"), QStringLiteral("ǄŁŒ"), QStringLiteral("ẞ grosses")};
    // Every Latin-1 character, one by one.
    for (char16_t c = 1; c < 0x100; ++c)
        samples << QString(QChar(c)) + QStringLiteral("Xy");
    for (const QString& sample : samples)
        EXPECT_EQ(lowerCased(sample), sample.toLower()) << sample.toStdString();
}

TEST(CodeCatalogNamingTest, CleansClassTitles)
{
    struct Case {
        QString title;
        QString cleaned;
    };
    // A closing phrase goes together with the comma before it, in any case and in both spellings
    // of the umlaut. A parenthesis that holds a reference goes whole, so "Otitis (bei Grippe
    // J10.8) media" closes up to "Otitis media". Runs of blanks and tabs become one blank.
    const QList<Case> cases = {
        {"", ""},
        {"Hörsturz", "Hörsturz"},
        {"Otitis externa, nicht näher bezeichnet", "Otitis externa"},
        {"Otitis externa, nicht naeher bezeichnet", "Otitis externa"},
        {"Otitis externa NICHT NÄHER BEZEICHNET", "Otitis externa"},
        {"Krankheit der Nase n.n.b.", "Krankheit der Nase"},
        {"Krankheit der Nase, o.n.A.", "Krankheit der Nase"},
        {"Schwindel, ohne nähere Angabe  ", "Schwindel"},
        {"Schwindel ohne naehere Angabe", "Schwindel"},
        // The phrase alone has nothing before it, so it stays.
        {"nicht näher bezeichnet", "nicht näher bezeichnet"},
        {"Otitis externa bei Mykose B35.2*", "Otitis externa bei Mykose"},
        {"Otitis externa bei Mykose B35-", "Otitis externa bei Mykose"},
        // A dot needs digits after it to make a reference.
        {"Otitis externa bei Mykose B35.-", "Otitis externa bei Mykose B35.-"},
        {"Zoster oticus (B02.2)", "Zoster oticus"},
        {"Otitis (bei Grippe J10.8) media", "Otitis media"},
        // Lower-case letters and an inner code are no references; a plain parenthesis stays.
        {"Typ h91.2 selten", "Typ h91.2 selten"},
        {"Tinnitus (Ohrgeräusch)", "Tinnitus (Ohrgeräusch)"},
        {"  viel   Raum \t hier ", "viel Raum hier"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanDiagnosisTitle(c.title), c.cleaned) << c.title.toStdString();
}

TEST(CodeCatalogNamingTest, ACodeIsNamedByItsOwnTitle)
{
    struct Case {
        QString own, parent, expected;
    };
    // Child titles are complete diagnoses: neither a title without a shared word nor a short one
    // takes the parent's words any more.
    const QList<Case> cases = {
        {"", "Parent", "Parent"},
        {"Own", "", "Own"},
        {"Same", "Same", "Same"},
        {"Otitis externa maligna", "Otitis externa", "Otitis externa maligna"},
        {"Phlegmone", "Otitis externa", "Phlegmone"},
        {"Tinnitus aurium", "Sonstige Krankheiten des Ohres, anderenorts nicht klassifiziert", "Tinnitus aurium"},
        {"Chronische Pansinusitis", "Chronische Sinusitis", "Chronische Pansinusitis"},
        {"otitis", "Otitis media", "otitis"},
    };
    // The parent's title is used only when the code has none of its own, as in the first case.
    for (const Case& c : cases)
        EXPECT_EQ(relativeDiagnosisName(c.own, c.parent), c.expected) << c.own.toStdString();
}

TEST(CodeCatalogNamingTest, FixtureCoversEveryNamingRule)
{
    const auto data = parseIcdCatalog(test::readFixture("content/icd_naming.json"));
    ASSERT_TRUE(data.has_value()) << data.error().toStdString();
    // A later entry replaces an earlier one with the same code here. That loses nothing, as
    // repeats share one name.
    QHash<QString, QString> names;
    for (const CodeEntry& e : data->entries)
        names.insert(e.code, e.description);
    // The added "o.n.A." keeps a code such as H60.9 apart from its category H60, which would
    // otherwise have the same name. R04 keeps the bare phrase, since cleaning would leave it with
    // nothing.
    const QList<std::pair<QString, QString>> expected = {
        {"H60", "Otitis externa"},
        {"H60.0", "Abszess des äußeren Ohres"},
        {"H60.1", "Phlegmone"},
        {"H60.2", "Otitis externa maligna"},
        {"H60.9", "Otitis externa o.n.A."},
        // Two siblings with one title keep it: nothing tells them apart.
        {"H61.0", "Perichondritis"},
        {"H61.1", "Nichtinfektiöse Krankheiten"},
        {"H61.2", "Zeruminalpfropf"},
        {"H61.3", "Zeruminalpfropf"},
        {"H62.0", "Otitis externa bei bakteriellen Krankheiten"},
        {"H62.1", "Ohr Mykose"},
        {"H62.2", "Otitis externa bei Mykose"},
        {"J34.8", "Sonstige näher bezeichnete Krankheiten der Nase o.n.A."},
        {"J34.9", "Krankheit der Nase o.n.A."},
        {"R42", "Schwindel und Taumel o.n.A."},
        {"R04", "nicht näher bezeichnet"},
        {"R04.0", "Epistaxis"},
        {"H91.2", "Idiopathischer Hörsturz"},
        {"Z99.9", ""},
    };
    for (const auto& [code, name] : expected)
        EXPECT_EQ(names.value(code), name) << code.toStdString();

    // Repeats stay entries of their own, both named from the later title.
    EXPECT_EQ(data->entries.size(), 23);
    // The terms stay with the entry they came from: one at index 20 and two at index 21. Looked up
    // by code they are joined in file order, which gives three, repeats included.
    EXPECT_EQ(data->entries[20], (CodeEntry{"H91.2", "Idiopathischer Hörsturz"}));
    EXPECT_EQ(data->searchTerms[20], QStringList{"Idiopathischer Hörsturz"});
    EXPECT_EQ(data->searchTerms[21], (QStringList{"Idiopathischer Hörsturz", "Hörsturz"}));
    EXPECT_EQ(data->termsByCode.value("H91.2"),
              (QStringList{"Idiopathischer Hörsturz", "Idiopathischer Hörsturz", "Hörsturz"}));
    // Non-text synonyms are skipped, a synonym value that is no list is ignored.
    EXPECT_EQ(data->searchTerms[1], (QStringList{"Abszess des äußeren Ohres", "Gehörgangsfurunkel", "Ohrfurunkel"}));
    EXPECT_EQ(data->searchTerms[2], QStringList{"Phlegmone"});
    // The code is known but has an empty name, so it has a list with one empty term, not an empty
    // list.
    EXPECT_EQ(data->termsByCode.value("Z99.9"), QStringList{""});
}

TEST(CodeCatalogNamingTest, StripsTrailingDotAndSplitsNotation)
{
    // Only one dot is taken off, after the blanks, and the case stays as it is: "H91.2.." keeps
    // its first dot.
    EXPECT_EQ(stripTrailingDot("  h91.2. "), "H91.2");
    EXPECT_EQ(stripTrailingDot("H91.2.."), "H91.2.");
    EXPECT_EQ(stripTrailingDot(""), "");

    struct Case {
        QString text;
        IcdCodeNotation notation;
    };
    // The side is split off the end first, then one closing letter with or without a plus:
    // "H91.2+G+L" gives "+L", then "G", and leaves "H91.2". The letter counts only in upper case
    // and after a digit, a dot or a plus, so "JXV" and "V" stay whole. Only one side is taken, so
    // "H90.3+R+L" keeps its "+R" in the code. What is left need not be a valid code.
    const QList<Case> cases = {
        {"H91.2G+R", {"H91.2", "G", "+R"}},
        {"H91.2+G", {"H91.2", "G", ""}},
        {"H91.2+G+L", {"H91.2", "G", "+L"}},
        {"H91.2", {"H91.2", "", ""}},
        {"H91.2g", {"H91.2g", "", ""}},
        {"H91.Z", {"H91.", "Z", ""}},
        {"J3A", {"J3", "A", ""}},
        {"JXV", {"JXV", "", ""}},
        {"V", {"V", "", ""}},
        {"+B", {"", "", "+B"}},
        {"H90.3V+B", {"H90.3", "V", "+B"}},
        {"H90.3+R+L", {"H90.3+R", "", "+L"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIcdCodeNotation(c.text), c.notation) << c.text.toStdString();
    // The key joins all the steps: the blanks, "G" and "+R" go, then the dot left behind, and the
    // rest is put into upper case.
    EXPECT_EQ(icdCodeKey(" h91.2.G+R "), "H91.2");
}

TEST(CodeCatalogTest, BillingKeepsFileOrderAndReadsOnlyNames)
{
    const BillingRuleCodes codes = parseBillingRuleCodes(test::readFixture("content/billing_rules.json"));
    EXPECT_FALSE(codes.warning.has_value());
    // Codes are neither sorted nor trimmed nor made unique here, so "  3 " keeps its blanks and
    // "2" comes twice.
    EXPECT_EQ(codesOf(codes.entries), (QStringList{"2", "10", "1", "09360", "500", "501", "7", "  3 ", "2", "1."}));
    // An entry with an empty name still stays in the list, as its code can be looked up.
    EXPECT_EQ(codes.entries[3].description, "");
    EXPECT_EQ(codes.entries[4].description, "42");
    EXPECT_EQ(codes.entries[5].description, "1.5");
    EXPECT_EQ(codes.entries[6].description, "");

    // A file of the wrong shape gives no entries and a warning. This is milder than for the ICD
    // file, where such a fault is an error.
    for (const QByteArray& broken : {QByteArray("[1, 2]"), QByteArray("{\"codes\": [\"1\"]}"), QByteArray("{}"),
                                     QByteArray("{\"codes\": ")}) {
        const BillingRuleCodes none = parseBillingRuleCodes(broken);
        EXPECT_TRUE(none.entries.isEmpty()) << broken.constData();
        EXPECT_TRUE(none.warning.has_value()) << broken.constData();
    }
}

TEST(CodeCatalogTest, BillingCatalogueAnswersAfterLoadOnly)
{
    FixtureReader reader(test::readFixture("content/billing_rules.json"));
    BillingCodeCatalog catalog("fixture-billing.json", reader.reader());
    // Before the load every query answers as if the catalogue were empty. None of them starts a
    // load, which the single read counted at the end confirms.
    EXPECT_TRUE(catalog.search("Position").isEmpty());
    EXPECT_FALSE(catalog.lookup("2").has_value());
    EXPECT_FALSE(catalog.nameFor("2").has_value());
    EXPECT_FALSE(catalog.containsName("Erste Position"));

    ASSERT_TRUE(test::await(catalog.ensureLoaded()).has_value());
    EXPECT_TRUE(catalog.isLoaded());
    // File order decides ties; the repeated "2" comes once.
    EXPECT_EQ(codesOf(catalog.search("position")), (QStringList{"2", "10", "1"}));
    // Three entries match, so the limit of 2 cuts the last one.
    EXPECT_EQ(catalog.search("position", 2).size(), 2);
    // The first entry of a code wins the look-up; the later name wins nameFor.
    EXPECT_EQ(catalog.lookup(" 2. ")->description, "Zweite Position");
    EXPECT_EQ(catalog.nameFor("2"), "Zweite Position, neu");
    EXPECT_EQ(catalog.nameFor(" 10 "), "Zehnte Position");
    // An empty name counts as no name, although the look-up below still finds the entry.
    EXPECT_FALSE(catalog.nameFor("09360").has_value());
    EXPECT_EQ(catalog.lookup("09360")->description, "");
    // A closing dot is ignored, so "1" and "1." share one key, and the entry that comes first in
    // the file answers for both.
    EXPECT_EQ(catalog.lookup("1.")->description, "Erste Position");
    // The whole name has to match, apart from blanks and case. The earlier name of "2" is still
    // known although nameFor gives the later one.
    EXPECT_TRUE(catalog.containsName("  zweite position "));
    EXPECT_FALSE(catalog.containsName("Zweite"));
    // The exact code comes first, then the codes that begin with the query in file order, and last
    // "501", which only contains it.
    EXPECT_EQ(codesOf(catalog.searchCodeFirst("1")), (QStringList{"1", "10", "1.", "501"}));
    EXPECT_EQ(reader.reads(), 1);
}

// Stands for one caller. It counts itself only after the load has ended, and by then the catalogue
// must already say that it is loaded. Fatal assertions return from the function, which a coroutine
// does not allow, so only EXPECT is used.
QCoro::Task<void> awaitLoad(CodeMatcher* catalog, int* completed)
{
    const auto result = co_await catalog->ensureLoaded();
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(catalog->isLoaded());
    ++*completed;
}

TEST(CodeCatalogTest, ConcurrentCallersShareOneLoadAndOneRead)
{
    FixtureReader reader(test::readFixture("content/icd_naming.json"), /*closed=*/true);
    AssetIcdCatalog catalog("fixture-icd.json", reader.reader());
    int completed = 0;
    // Both tasks are started but not awaited, and are kept in variables while they run. The second
    // caller arrives while the first one's read is still held open.
    auto first = awaitLoad(&catalog, &completed);
    auto second = awaitLoad(&catalog, &completed);
    // Gives the event loop time to finish a caller too early, so that the zero below means
    // something.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(completed, 0);
    EXPECT_FALSE(catalog.isLoaded());
    EXPECT_TRUE(catalog.search("otitis").isEmpty());
    reader.open();
    ASSERT_TRUE(test::waitUntil([&] { return completed == 2; }));
    // A call after the load succeeds at once from the result already there, without a second read.
    EXPECT_TRUE(test::await(catalog.ensureLoaded()).has_value());
    EXPECT_EQ(reader.reads(), 1);
}

// The result stays empty until the joint load has ended, so the test can tell "still running" from
// "failed".
QCoro::Task<void> awaitSchedules(BillingCodeCatalog* ebm, BillingCodeCatalog* goae,
                                 std::optional<CodeMatcher::LoadResult>* result)
{
    *result = co_await BillingCodeCatalog::ensureSchedulesLoaded(*ebm, *goae);
}

TEST(CodeCatalogTest, BothSchedulesLoadSideBySideAndOnce)
{
    FixtureReader ebmReader(test::readFixture("content/billing_rules.json"), /*closed=*/true);
    FixtureReader goaeReader(test::readFixture("content/billing_rules.json"), /*closed=*/true);
    BillingCodeCatalog ebm("fixture-ebm.json", ebmReader.reader());
    BillingCodeCatalog goae("fixture-goae.json", goaeReader.reader());
    std::optional<CodeMatcher::LoadResult> result;
    auto running = awaitSchedules(&ebm, &goae, &result);
    test::spinFor(std::chrono::milliseconds(20));
    // The second file is read while the first is still held open.
    EXPECT_EQ(ebmReader.reads(), 1);
    EXPECT_EQ(goaeReader.reads(), 1);
    EXPECT_FALSE(result.has_value());
    // The second file is released first, to show that one finished schedule does not end the joint
    // load.
    goaeReader.open();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(goae.isLoaded());
    EXPECT_FALSE(result.has_value()) << "ends only when both are loaded";
    ebmReader.open();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    // The outer value only says that the load has ended. This one says that it succeeded.
    EXPECT_TRUE(result->has_value());
    EXPECT_TRUE(ebm.isLoaded());
    EXPECT_TRUE(test::await(BillingCodeCatalog::ensureSchedulesLoaded(ebm, goae)).has_value());
    EXPECT_EQ(ebmReader.reads(), 1);
    EXPECT_EQ(goaeReader.reads(), 1);
}

TEST(CodeCatalogTest, AnUnreadableScheduleFailsTheJointLoadButNotTheOther)
{
    LogCapture logs;
    FixtureReader goaeReader(test::readFixture("content/billing_rules.json"));
    // No reader is given, so the catalogue turns to the application's resources, where this path
    // does not exist.
    BillingCodeCatalog ebm(QStringLiteral(":/assets/data/no_such_ebm.json"));
    BillingCodeCatalog goae("fixture-goae.json", goaeReader.reader());
    const auto result = test::await(BillingCodeCatalog::ensureSchedulesLoaded(ebm, goae));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.contains("no_such_ebm.json")) << result.error().message.toStdString();
    EXPECT_FALSE(ebm.isLoaded());
    // The failure of the first schedule does not stop the second, which loads fully and answers
    // queries.
    EXPECT_TRUE(goae.isLoaded());
    EXPECT_EQ(goae.lookup("10")->description, "Zehnte Position");
}

TEST(CodeCatalogTest, TheShippedSchedulesLoadTogether)
{
    // Called without arguments, this loads the shared catalogues, so they stay loaded for whatever
    // runs later in the same process.
    ASSERT_TRUE(test::await(BillingCodeCatalog::ensureSchedulesLoaded()).has_value());
    EXPECT_TRUE(BillingCodeCatalog::ebm().isLoaded());
    EXPECT_TRUE(BillingCodeCatalog::goae().isLoaded());
}

TEST(CodeCatalogTest, IcdLookUpIgnoresCaseBlanksDotsAndNotation)
{
    FixtureReader reader(test::readFixture("content/icd_naming.json"));
    AssetIcdCatalog catalog("fixture-icd.json", reader.reader());
    EXPECT_TRUE(catalog.termsFor("R04.0").isEmpty());
    ASSERT_TRUE(test::await(catalog.ensureLoaded()).has_value());
    // The case, the blanks, the closing dot and any G or +R are ignored, so all seven spellings
    // lead to the same entry.
    for (const char* written : {"H60.9", " h60.9 ", "H60.9.", "H60.9G", "H60.9+R", "H60.9G+R", "H60.9+G"})
        EXPECT_EQ(catalog.lookup(written), (CodeEntry{"H60.9", "Otitis externa o.n.A."})) << written;
    // A lower-case "g" is no notation. It stays part of the code, and no entry has that code.
    EXPECT_FALSE(catalog.lookup("H60.9g").has_value());
    EXPECT_FALSE(catalog.lookup("").has_value());
    // The display name, the cleaned title and the synonym.
    EXPECT_EQ(catalog.termsFor("r04.0."), (QStringList{"Epistaxis", "Epistaxis", "Nasenbluten"}));
    // Synonyms and cleaned titles find a code whose display name says otherwise.
    EXPECT_EQ(codesOf(catalog.search("nasenbl")), QStringList{"R04.0"});
    EXPECT_EQ(codesOf(catalog.search("epistax")), QStringList{"R04.0"});
    // No folding in the catalogue: the written-out umlaut finds nothing.
    EXPECT_TRUE(catalog.search("hoersturz").isEmpty());
    EXPECT_EQ(codesOf(catalog.search("hörsturz")), QStringList{"H91.2"});
    // The display name is known, but the file's longer title is not, as its closing phrase was
    // cleaned away.
    EXPECT_TRUE(catalog.containsName("otitis externa o.n.a."));
    EXPECT_FALSE(catalog.containsName("Otitis externa, nicht näher bezeichnet"));
}

TEST(CodeCatalogTest, BrokenIcdFileFailsOnceAndStaysFailed)
{
    struct Case {
        QByteArray bytes;
        QString fault;
    };
    // One bad element refuses the whole file, even when the ones before it are sound. The message
    // counts elements from 0 and adds the code if it could be read, as in "element 1 (H61)".
    const QList<Case> cases = {
        {"not json", "not valid JSON"},
        {"[]", "not an object"},
        {"{\"codes\": {}}", "\"codes\" is not an array"},
        {"{\"codes\": [1]}", "element 0 is not an object"},
        {"{\"codes\": [{\"code\": 5, \"klassentitel\": \"x\"}]}", "element 0: \"code\" is not text"},
        {"{\"codes\": [{\"code\": \"H60\", \"klassentitel\": \"x\"}, {\"code\": \"H61\"}]}",
         "element 1 (H61): \"klassentitel\" is not text"},
    };
    for (const Case& c : cases) {
        LogCapture logs;
        FixtureReader reader(c.bytes);
        AssetIcdCatalog catalog("broken-icd.json", reader.reader());
        const auto first = test::await(catalog.ensureLoaded());
        ASSERT_FALSE(first.has_value()) << c.bytes.constData();
        EXPECT_TRUE(first.error().message.contains("broken-icd.json")) << first.error().message.toStdString();
        EXPECT_TRUE(first.error().message.contains(c.fault)) << first.error().message.toStdString();
        // The failure is remembered: the second call gives an equal error without reading or
        // logging again.
        const auto again = test::await(catalog.ensureLoaded());
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), first.error());
        EXPECT_EQ(reader.reads(), 1);
        EXPECT_EQ(logs.count("[CODE_CATALOG] "), 1);
        EXPECT_FALSE(catalog.isLoaded());
        EXPECT_TRUE(catalog.search("x").isEmpty());
        // H60 was sound in the last case, yet it must not be found, because nothing of a broken
        // file is kept.
        EXPECT_FALSE(catalog.lookup("H60").has_value());
    }
}

TEST(CodeCatalogTest, UnreadableFileFailsAndMisshapenBillingFileLoadsEmpty)
{
    LogCapture logs;
    BillingCodeCatalog missing(QStringLiteral(":/assets/data/no_such_file.json"));
    const auto result = test::await(missing.ensureLoaded());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.contains("no_such_file.json"));

    // Here "codes" is an array, the shape wanted of an ICD file but not of a billing file. The
    // load still succeeds with no entries, and only the log tells of it.
    FixtureReader reader("{\"codes\": [\"01\"]}");
    BillingCodeCatalog misshapen("misshapen.json", reader.reader());
    EXPECT_TRUE(test::await(misshapen.ensureLoaded()).has_value());
    EXPECT_TRUE(misshapen.isLoaded());
    EXPECT_TRUE(misshapen.search("01").isEmpty());
    EXPECT_TRUE(logs.contains("[CODE_CATALOG] WARNING - misshapen.json holds no codes"));
}

TEST(CodeCatalogTest, EntriesHaveTheirTextForm)
{
    // The text begins with "BillingCodeEntry", although the type is called CodeEntry.
    EXPECT_EQ((CodeEntry{"H91.2", "Hörsturz"}).toString(), "BillingCodeEntry(code: H91.2, description: Hörsturz)");
}

}  // namespace
}  // namespace nuvra

#include "code_catalog_test.moc"
