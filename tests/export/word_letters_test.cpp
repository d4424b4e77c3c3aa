/*
 * Runs the Word fill and the Word import against an in-memory Word loaded from a fixture and
 * checks the JSON answers, the letter's text and the log of calls. Small helpers build the request
 * bytes and parse the answer bytes, so requests and answers pass through their serialised form.
 * Faults come from a script set on the in-memory Word, or from closing, adding and rebuilding its
 * documents. Separate tests cover which transport the command line selects and how a map with ten
 * thousand gaps is handled.
 */
#include "export/word_letters.h"
#include "export/word_records.h"
#include "export/word_startup.h"
#include "platform/log.h"
#include "platform/word_worker.h"
#include "platform/in_memory_word.h"
#include "platform/json_values.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

namespace nuvra {
namespace {

// A load failure is recorded with EXPECT, which does not stop the caller; the test then goes on
// with a default-constructed InMemoryWord.
std::unique_ptr<InMemoryWord> letters()
{
    auto word = InMemoryWord::fromFile(QStringLiteral(NUVRA_FIXTURES_DIR "/word/letters.json"));
    EXPECT_TRUE(word) << (word ? std::string() : word.error().toStdString());
    return word ? std::move(*word) : std::make_unique<InMemoryWord>();
}

// Takes the first open document as the letter under test, so at least one must be open and the
// fixture's letter has to stay at the front.
int letterId(InMemoryWord& word)
{
    return word.openDocuments().first().id;
}

// Fits the fixture letter. The history body is a bare gap, the findings body has the fixed word
// "Ohren:" before its gap, and diagnosis has no recorded body and a gap of kind bookmark with
// empty text. Tests alter their own copy to create mismatches.
DocumentMap hnoMap()
{
    DocumentMap map;
    map.sourceTemplateFingerprint = QStringLiteral("fp-hno-1");
    map.sections = {{"history", "Anamnese"}, {"findings", "Befund"}, {"diagnosis", "Diagnose"}};
    map.sectionBodies = {{"history", "[Anamnese]"}, {"findings", "Ohren: [Befund]"}};
    map.autorecognition = DocumentSignature{{QStringLiteral("Praxis Dr. Beispiel")}, {QStringLiteral("Befund")}};
    map.gaps = {{"history", 1, 10, "[Anamnese]", "text"},
                {"findings", 2, 14, "[Befund]", "text"},
                {"diagnosis", 3, 20, "", "bookmark"}};
    return map;
}

// The guard and deselected keys are written only when they are set, so a default call also covers
// a request in which both are absent.
QByteArray payload(const DocumentMap& map, OrderedTextMap raw, bool guard = false, QStringList deselected = {},
                   WordPatientName patient = {"Muster", "Max", QStringLiteral("01.02.1960")})
{
    json::Object fields;
    for (const auto& [k, v] : raw) {
        fields.set(k, v);
    }
    json::Object object{{"patient", patient.toJson()}, {"doc_map", map.toJson()}, {"raw_fields", fields}};
    if (guard) {
        object.append(QStringLiteral("guard"), true);
    }
    if (!deselected.isEmpty()) {
        json::Array keys;
        for (const QString& key : deselected) {
            keys.emplace_back(key);
        }
        object.append(QStringLiteral("deselected"), std::move(keys));
    }
    return json::write(object).value();
}

// Both steps report a failure together with the raw bytes and then fall back to a default value,
// so a bad answer shows up as failed expectations and the test can go on.
WordTemplateApplyResult answerOf(const QByteArray& text)
{
    const auto value = json::parse(text);
    EXPECT_TRUE(value) << text.toStdString();
    const auto result = WordTemplateApplyResult::fromJson(value.value_or(json::Value()));
    EXPECT_TRUE(result) << text.toStdString();
    return result.value_or(WordTemplateApplyResult{});
}

// The line break in the findings matters: paragraphs in the letter end with \r, so this one value
// has to come out as two of them, "Trommelfell gerötet" and "links".
const OrderedTextMap kRaw{{"history", "Seit 3 Tagen Ohrenschmerzen"}, {"findings", "Trommelfell gerötet\nlinks"},
                          {"diagnosis", "Otitis media"}};

TEST(WordLettersTest, FillsEveryGapAsOneUndoRecord)
{
    auto word = letters();
    const int id = letterId(*word);
    const auto answer = answerOf(runWordApply(*word, payload(hnoMap(), kRaw)));
    EXPECT_EQ(answer.disposition, WordComSendDisposition::sent);
    EXPECT_EQ(answer.filledCount, 3);
    EXPECT_EQ(answer.skippedCount, 0);
    EXPECT_EQ(*word->text(id),
              QStringLiteral("Praxis Dr. Beispiel · HNO\rPatient: Muster | Max | 01.02.1960\rAnamnese\r"
                             "Seit 3 Tagen Ohrenschmerzen\rBefund\rOhren: Trommelfell gerötet\rlinks\rDiagnose\r"
                             "Otitis media\rMit freundlichen Grüßen\r"));
    // The logged call carries the document id, so the counts also show that the record belongs to
    // this letter. One begin and one end for three filled gaps mean that they share a record.
    EXPECT_EQ(word->calls().count(QStringLiteral("beginUndoRecord %1").arg(id)), 1);
    EXPECT_EQ(word->calls().count(QStringLiteral("endUndoRecord %1").arg(id)), 1);
    // Word's own undo takes the whole fill back in one step.
    ASSERT_TRUE(word->undoRecord(id));
    EXPECT_TRUE(word->text(id)->contains(QStringLiteral("Ohren: [Befund]")));
}

TEST(WordLettersTest, GuardedPassAsksAboutEditedSectionsAndChangesNothing)
{
    auto word = letters();
    const int id = letterId(*word);
    // Plays the part of an edit made in Word: the ten characters of "[Anamnese]" are replaced, so
    // the history section no longer matches its recorded body.
    ASSERT_TRUE(word->replaceRange(id, int(word->text(id)->indexOf(QStringLiteral("[Anamnese]"))),
                                   int(word->text(id)->indexOf(QStringLiteral("[Anamnese]"))) + 10,
                                   QStringLiteral("in Word geschrieben")));
    const QString edited = *word->text(id);
    // Drops the replaceRange call made by the edit above; otherwise the later check that the
    // guarded pass replaced nothing would find it.
    word->clearCalls();
    DocumentMap map = hnoMap();
    // therapy has a gap and a raw text, but the letter has no such heading, which gives the state
    // heading_not_found.
    map.sections.emplace_back("therapy", "Therapie");
    map.gaps.append({"therapy", 4, 30, "[Therapie]", "text"});
    OrderedTextMap raw = kRaw;
    raw.emplace_back("therapy", "Tropfen");
    // Index 1 is findings because kRaw lists it second.
    raw[1].second = QString();  // nothing to send for the findings

    const auto conflict = answerOf(runWordApply(*word, payload(map, raw, true)));
    EXPECT_EQ(conflict.disposition, WordComSendDisposition::conflict);
    // The states describe the letter alone: findings counts as unchanged although there is no text
    // to send for it. That fact is reported apart, in outgoingEmpty.
    const OrderedTextMap states{{"history", "modified"}, {"findings", "unchanged"}, {"diagnosis", "unchanged"},
                                {"therapy", "heading_not_found"}};
    EXPECT_EQ(conflict.sectionStates, states);
    EXPECT_EQ(conflict.outgoingEmpty, QStringList{QStringLiteral("findings")});
    EXPECT_EQ(*word->text(id), edited);
    EXPECT_FALSE(word->calls().join(',').contains(QStringLiteral("replaceRange")));
    // Two of the four sections are left to ask about. findings drops out because it has no
    // outgoing text, therapy because its heading was not found. The flag is false for the modified
    // history and true for the unchanged diagnosis.
    EXPECT_EQ(wordComConflictSections(conflict),
              (QList<WordSectionConflict>{{"history", false}, {"diagnosis", true}}));

    // The doctor keeps the edit: the second pass leaves that section as it is.
    const auto sent = answerOf(runWordApply(*word, payload(map, raw, false, {QStringLiteral("history")})));
    EXPECT_EQ(sent.disposition, WordComSendDisposition::sent);
    // One and three make up the four gaps: diagnosis is filled, while history is deselected,
    // findings has no text and therapy has no place in the letter.
    EXPECT_EQ(sent.filledCount, 1);
    EXPECT_EQ(sent.skippedCount, 3);
    EXPECT_TRUE(word->text(id)->contains(QStringLiteral("in Word geschrieben")));
    EXPECT_TRUE(word->text(id)->contains(QStringLiteral("Diagnose\rOtitis media\r")));
    EXPECT_TRUE(word->text(id)->contains(QStringLiteral("[Befund]")));
}

// Each row alters a setup that could otherwise be filled and names the disposition and error code
// that must come back. The letter's text is compared as well, so a refusal that had already
// written something would fail too.
TEST(WordLettersTest, EveryRefusalAndFaultHasItsCode)
{
    struct Row {
        const char* name;
        std::function<void(InMemoryWord&, DocumentMap&, WordPatientName&)> setUp;
        WordComSendDisposition disposition;
        QString error;
        // Rows that leave this out expect an unchanged letter. It is false just for the failing
        // undo and for the letter closed during the fill.
        bool letterKept = true;  // the letter reads as before
    };
    const auto documentFlag = [](auto change) {
        return [change](InMemoryWord& word, DocumentMap&, WordPatientName&) {
            InMemoryWord::Document copy;
            // Rebuild the letter with the flag set, closing the original.
            const int id = word.openDocuments().first().id;
            // The info has to be copied before the original is closed. The new letter carries the
            // matching fingerprint and patient, so that the changed flag is what the fill refuses.
            copy.info = word.openDocuments().first();
            change(copy.info);
            copy.variables = {{QStringLiteral("nuvra_template_fingerprint"), QStringLiteral("fp-hno-1")}};
            copy.paragraphs = {{QStringLiteral("x")}};
            copy.bookmarks = {{QStringLiteral("nuvra_patient"), 0, QString()}};
            copy.paragraphs[0].text = QStringLiteral("Muster | Max | 01.02.1960");
            word.closeDocument(id);
            word.addDocument(copy);
        };
    };
    // The call that opens the fill's undo record, counted on a dry run.
    int beginAt = 0;
    {
        // The dry run has its own Word, so its calls and its filled text do not reach the rows.
        // Reading the position from the log spares the rows a fixed number that would go stale
        // when the calls before the fill change.
        auto dry = letters();
        runWordApply(*dry, payload(hnoMap(), kRaw));
        const QStringList calls = dry->calls();
        for (qsizetype i = 0; i < calls.size() && beginAt == 0; ++i) {
            // Counted from one: a hit at index 7 gives 8. Zero means not found yet and keeps the
            // loop running, so the first match wins.
            beginAt = calls[i].startsWith(QLatin1String("beginUndoRecord")) ? int(i) + 1 : 0;
        }
        // Zero would mean that no record was opened, and the offsets taken from beginAt would then
        // point at unrelated calls.
        ASSERT_GT(beginAt, 1);
    }
    InMemoryWordScript failingFill;
    // If the record opens at call 8, call 9 is the first replacement and call 10 the failing one,
    // so there is already a change to take back.
    failingFill.failAtCall = beginAt + 2;  // the second replacement
    const std::vector<Row> rows{
        {"Word not running", [](InMemoryWord& w, DocumentMap&, WordPatientName&) { InMemoryWordScript s; s.running = false; w.setScript(s); },
         WordComSendDisposition::failed, "no_word"},
        {"Word busy", [](InMemoryWord& w, DocumentMap&, WordPatientName&) { InMemoryWordScript s; s.busyCalls = 1; w.setScript(s); },
         WordComSendDisposition::failed, "busy"},
        {"other patient", [](InMemoryWord&, DocumentMap&, WordPatientName& p) { p.firstName = QStringLiteral("Moritz"); },
         WordComSendDisposition::failed, "patient_not_found"},
        {"other date of birth", [](InMemoryWord&, DocumentMap&, WordPatientName& p) { p.dateOfBirth = QStringLiteral("1.1.1999"); },
         WordComSendDisposition::failed, "patient_not_found"},
        {"two letters of the patient", [](InMemoryWord& w, DocumentMap&, WordPatientName&) {
             // "MUSTER | max" differs from the fixture's identifier in letter case only and still
             // counts as the same patient, so two letters match and the fill refuses to choose.
             InMemoryWord::Document copy;
             copy.paragraphs = {{QStringLiteral("MUSTER | max | 01.02.1960")}};
             copy.bookmarks = {{QStringLiteral("nuvra_patient"), 0, QString()}};
             w.addDocument(copy);
         }, WordComSendDisposition::failed, "ambiguous_documents"},
        {"protected view", documentFlag([](WordDocumentInfo& i) { i.protectedView = true; }), WordComSendDisposition::failed, "protected_view"},
        {"read-only", documentFlag([](WordDocumentInfo& i) { i.readOnly = true; }), WordComSendDisposition::failed, "read_only"},
        {"protected", documentFlag([](WordDocumentInfo& i) { i.protection = QStringLiteral("readOnlyForms"); }), WordComSendDisposition::failed, "protected"},
        {"tracked revisions", documentFlag([](WordDocumentInfo& i) { i.trackRevisions = true; }), WordComSendDisposition::failed, "track_revisions"},
        {"other template", [](InMemoryWord&, DocumentMap& m, WordPatientName&) { m.sourceTemplateFingerprint = QStringLiteral("fp-2"); },
         WordComSendDisposition::failed, "fingerprint_mismatch"},
        {"no gap found", [](InMemoryWord&, DocumentMap& m, WordPatientName&) {
             // With this kind no gap is located, which is not an error: the disposition is
             // noFills, and an absent error compares equal to the null string of this row.
             for (DocumentMapGap& g : m.gaps) { g.kind = QStringLiteral("wave"); }
         }, WordComSendDisposition::noFills, QString()},
        {"fault in the fill", [failingFill](InMemoryWord& w, DocumentMap&, WordPatientName&) { w.setScript(failingFill); },
         WordComSendDisposition::rolledBack, "unexpected"},
        {"undo failing too", [failingFill](InMemoryWord& w, DocumentMap&, WordPatientName&) {
             // Same fault as in the row before, but the undo fails as well. The answer must then
             // be failed and not rolledBack, since the letter may still hold the first
             // replacement.
             InMemoryWordScript s = failingFill;
             s.undoFails = true;
             w.setScript(s);
         }, WordComSendDisposition::failed, "unexpected", false},
        {"letter closed mid-fill", [beginAt](InMemoryWord& w, DocumentMap&, WordPatientName&) {
             InMemoryWordScript s;
             // The same offset as the fault above, but here the document itself disappears, so the
             // code is doc_not_found and not unexpected.
             s.closeAtCall = beginAt + 2;
             s.closeDocument = w.openDocuments().first().id;
             w.setScript(s);
         }, WordComSendDisposition::failed, "doc_not_found", false},
    };
    for (const Row& row : rows) {
        // New objects for each row keep a script or a changed map from reaching the next one.
        auto word = letters();
        DocumentMap map = hnoMap();
        WordPatientName patient{"Muster", "Max", QStringLiteral("01.02.1960")};
        row.setUp(*word, map, patient);
        // Read after setUp, because a row may replace the letter first. When no document is
        // listed, before stays empty and the text comparison is skipped.
        const auto before = word->openDocuments().isEmpty() ? std::nullopt : word->text(word->openDocuments().first().id);
        const auto answer = answerOf(runWordApply(*word, payload(map, kRaw, false, {}, patient)));
        EXPECT_EQ(answer.disposition, row.disposition) << row.name << ": " << answer.toString().toStdString();
        EXPECT_EQ(answer.error.value_or(QString()), row.error) << row.name;
        if (row.letterKept && before) {
            EXPECT_EQ(word->text(word->openDocuments().first().id), before) << row.name << ": the letter changed";
        }
    }
}

TEST(WordLettersTest, UnreadablePayloadsAndTheMissingTransport)
{
    auto word = letters();
    EXPECT_EQ(answerOf(runWordApply(*word, "{\"doc_map\": {\"doc_map_version\": \"1\"}}")).error,
              QStringLiteral("invalid_doc_map"));
    EXPECT_EQ(answerOf(runWordApply(*word, "not json")).error, QStringLiteral("invalid_doc_map"));
    // Both payloads were turned down before Word was touched, so the log is still empty.
    EXPECT_TRUE(word->calls().isEmpty());
    auto linux = createSystemWordCom();
    // The fill reports the unavailable transport as an ordinary answer with a code, whereas
    // runWordImport hands the same condition out as an error.
    const auto answer = answerOf(runWordApply(*linux, payload(hnoMap(), kRaw)));
    EXPECT_EQ(answer.disposition, WordComSendDisposition::failed);
    EXPECT_EQ(answer.error, QStringLiteral("unexpected"));
}

QByteArray templatesRequest(const QList<WordTemplateInfo>& templates)
{
    json::Array list;
    for (const WordTemplateInfo& info : templates) {
        list.emplace_back(info.toJson());
    }
    return json::write(json::Value(std::move(list))).value();
}

// Meant for imports that return a result. Codes such as no_word are part of that result; a failure
// in place of a result is recorded here, and parsing goes on with "{}".
WordImportResult importOf(const std::expected<QByteArray, WordFailure>& answer)
{
    EXPECT_TRUE(answer);
    const auto value = json::parse(answer.value_or("{}"));
    return WordImportResult::fromJson(value.value_or(json::Value())).value_or(WordImportResult{});
}

TEST(WordLettersTest, ImportRecognisesTheLetterItsTemplateAndPatient)
{
    const WordTemplateInfo hno{QStringLiteral("t-hno"), QStringLiteral("HNO-Brief"), hnoMap().autorecognition};
    const WordTemplateInfo other{QStringLiteral("t-other"), QStringLiteral("Kurzbrief"),
                                 DocumentSignature{{QStringLiteral("Kurzbrief")}, {}}};
    // A fragment that looks like a pattern is plain text.
    const WordTemplateInfo pattern{QStringLiteral("t-re"), QStringLiteral("Muster"),
                                   DocumentSignature{{QStringLiteral("Praxis.*HNO")}, {}}};
    // A heading that stands in body text does not count.
    const WordTemplateInfo bodyHeading{QStringLiteral("t-body"), QStringLiteral("Brief"),
                                       DocumentSignature{{}, {QStringLiteral("Mit freundlichen Grüßen")}}};
    auto word = letters();
    // Read as a regular expression, "Praxis.*HNO" would match the letter's first line, "Praxis Dr.
    // Beispiel · HNO". hno stands last in the request, so its choice cannot come from a place at
    // the front.
    auto found = importOf(runWordImport(*word, templatesRequest({pattern, bodyHeading, other, hno})));
    ASSERT_TRUE(found.candidate) << found.toString().toStdString();
    EXPECT_EQ(found.candidate->patientIdentifier, QStringLiteral("Muster | Max | 01.02.1960"));
    EXPECT_EQ(found.candidate->templateId, QStringLiteral("t-hno"));
    EXPECT_EQ(found.candidate->templateName, QStringLiteral("HNO-Brief"));
    EXPECT_EQ(found.candidate->document.path, QStringLiteral("/praxis/briefe/Brief Muster.docx"));

    auto unmatched = importOf(runWordImport(*word, templatesRequest({other})));
    ASSERT_TRUE(unmatched.candidate);
    // An unrecognised template does not stop the import: the candidate still comes back, just
    // without a templateId.
    EXPECT_FALSE(unmatched.candidate->templateId);

    // A second patient's letter: the one with a recognised template is meant.
    InMemoryWord::Document second;
    // The patient stands in the second paragraph, hence index 1 in the bookmark. "Kurzbrief" in
    // the first is the fragment that the template other looks for.
    second.paragraphs = {{QStringLiteral("Kurzbrief")}, {QStringLiteral("Beispiel | Erika | 3.3.1970")}};
    second.bookmarks = {{QStringLiteral("nuvra_patient"), 1, QString()}};
    const int secondId = word->addDocument(second);
    auto picked = importOf(runWordImport(*word, templatesRequest({hno})));
    ASSERT_TRUE(picked.candidate);
    EXPECT_EQ(picked.candidate->templateId, QStringLiteral("t-hno"));
    auto both = importOf(runWordImport(*word, templatesRequest({hno, other})));
    // With a template recognised for both letters, or for neither, nothing sets one apart, so both
    // are returned as candidates.
    EXPECT_EQ(both.candidates.size(), 2);
    auto neither = importOf(runWordImport(*word, templatesRequest({})));
    EXPECT_EQ(neither.candidates.size(), 2);
    word->closeDocument(secondId);

    // The same letter open twice cannot be told apart.
    auto twice = letters();
    // The identifier equals that of the fixture's letter, so a list of candidates would hold two
    // entries for one patient; an error code comes back instead.
    InMemoryWord::Document copy;
    copy.paragraphs = {{QStringLiteral("Muster | Max | 01.02.1960")}};
    copy.bookmarks = {{QStringLiteral("nuvra_patient"), 0, QString()}};
    twice->addDocument(copy);
    EXPECT_EQ(importOf(runWordImport(*twice, templatesRequest({other}))).error, QStringLiteral("ambiguous_documents"));
}

TEST(WordLettersTest, ImportFailuresOfWordsKindBecomeCodesOthersPassOut)
{
    const WordTemplateInfo hno{QStringLiteral("t-hno"), QStringLiteral("HNO-Brief"), hnoMap().autorecognition};
    InMemoryWord empty;
    // A Word with no document open gives the import the same code that the fill gives when Word is
    // not running.
    EXPECT_EQ(importOf(runWordImport(empty, templatesRequest({hno}))).error, QStringLiteral("no_word"));

    InMemoryWord anonymous;
    InMemoryWord::Document letter;
    // Has the fragment and the heading that hno looks for, but no patient bookmark. With hno in
    // the request the missing patient is reported, without templates the missing template.
    letter.paragraphs = {{QStringLiteral("Praxis Dr. Beispiel")}, {QStringLiteral("Befund"), QStringLiteral("Heading 1"), 1}};
    anonymous.addDocument(letter);
    EXPECT_EQ(importOf(runWordImport(anonymous, templatesRequest({hno}))).error, QStringLiteral("patient_not_found"));
    EXPECT_EQ(importOf(runWordImport(anonymous, templatesRequest({}))).error, QStringLiteral("template_not_found"));

    // The three name parts make the identifier when the whole one is missing.
    InMemoryWord parts;
    InMemoryWord::Document split;
    split.paragraphs = {{QStringLiteral("Name: Muster, Max")}};
    // There is no bookmark for a date of birth, so the identifier is joined from two parts, last
    // name first.
    split.bookmarks = {{QStringLiteral("nuvra_last_name"), 0, QStringLiteral("Muster")},
                       {QStringLiteral("nuvra_first_name"), 0, QStringLiteral("Max")}};
    parts.addDocument(split);
    EXPECT_EQ(importOf(runWordImport(parts, templatesRequest({}))).candidate->patientIdentifier,
              QStringLiteral("Muster | Max"));

    auto busy = letters();
    InMemoryWordScript script;
    script.busyCalls = 1;
    busy->setScript(script);
    EXPECT_EQ(importOf(runWordImport(*busy, templatesRequest({hno}))).error, QStringLiteral("busy"));

    auto linux = createSystemWordCom();
    const auto unsupported = runWordImport(*linux, templatesRequest({hno}));
    // Here there is no result at all: the caller gets the failure and its message, unlike the
    // codes above.
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message, QStringLiteral("Word COM is available on Windows only."));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST(WordStartupTest, TheFlagSelectsTheInMemoryWordElseThisSystemsTransport)
{
    const QString letters = QStringLiteral(NUVRA_FIXTURES_DIR "/word/letters.json");
    // The path may be the next argument or follow an equals sign.
    for (const QStringList& arguments : {QStringList{"nuvra", "--word-documents", letters},
                                         QStringList{"nuvra", "--word-documents=" + letters}}) {
        const auto worker = createWordWorker(arguments);
        auto* word = dynamic_cast<InMemoryWord*>(&worker->word());
        ASSERT_NE(word, nullptr);
        EXPECT_EQ(word->openDocuments().size(), 2);
    }
    // Has to exist before the loop, because the message is logged while a worker is being created.
    LogCapture log;
    // No flag, a file that does not exist and a flag without a path all lead to the system's
    // transport; none of them keeps a worker from being created.
    for (const QStringList& arguments : {QStringList{"nuvra"}, QStringList{"nuvra", "--word-documents", "/nonexistent.json"},
                                         QStringList{"nuvra", "--word-documents"}}) {
        const auto worker = createWordWorker(arguments);
        EXPECT_EQ(dynamic_cast<InMemoryWord*>(&worker->word()), nullptr);
        EXPECT_EQ(worker->word().connect().error().message, kWordComUnsupportedMessage);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Word: the letters file cannot be used: ")));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST(WordLettersTest, AHugeMapReadsAndAnswersWithoutHanging)
{
    // sections and sectionBodies stay empty, so the fill has to work from the gaps alone.
    DocumentMap map;
    map.sourceTemplateFingerprint = QStringLiteral("fp-hno-1");
    for (int i = 0; i < 10000; ++i) {
        // The letter has no such placeholders, so these gaps all end up as skipped.
        map.gaps.append({QStringLiteral("section%1").arg(i), i, i, QStringLiteral("[Lücke %1]").arg(i), "text"});
    }
    // The one gap that can be filled comes last, so a search that gave up early would fill
    // nothing.
    map.gaps.append({QStringLiteral("findings"), 10001, 1, QStringLiteral("[Befund]"), QStringLiteral("text")});
    const QByteArray written = json::write(map.toJson()).value();
    // The bound is 800000 bytes, which over 10001 gaps is about 80 bytes each.
    EXPECT_GT(written.size(), 1000000 - 200000);
    EXPECT_EQ(DocumentMap::fromJson(json::parse(written).value()), map);

    auto loaded = InMemoryWord::fromFile(QStringLiteral(NUVRA_FIXTURES_DIR "/word/letters.json"));
    ASSERT_TRUE(loaded);
    // The patient has no date of birth here, and the letter of "Muster | Max | 01.02.1960" is
    // still found by name. The local variable hides the helper payload() from here on.
    json::Object payload{{"patient", WordPatientName{"Muster", "Max", std::nullopt}.toJson()},
                         {"doc_map", map.toJson()},
                         {"raw_fields", json::Object{{"findings", "Trommelfell reizlos"}}}};
    const auto answer = WordTemplateApplyResult::fromJson(
        json::parse(runWordApply(**loaded, json::write(payload).value())).value());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->disposition, WordComSendDisposition::sent);
    EXPECT_EQ(answer->filledCount, 1);
    EXPECT_EQ(answer->skippedCount, 10000);
}

}  // namespace
}  // namespace nuvra
