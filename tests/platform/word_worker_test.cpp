/*
 * Checks an in-memory Word, the worker that runs jobs against a Word connection, and the answer of
 * the system's own transport. The in-memory tests call the object directly and read back results,
 * call logs and texts. The worker tests pass lambdas to run() and wait on the test thread for a
 * WordWorkerOutcome. letter() supplies the document whose character offsets several tests write
 * out as plain numbers, so changing its texts shifts those numbers too. Two worker tests park a
 * job on a semaphore, which has to be released before the next job can get its turn.
 */
#include "platform/in_memory_word.h"
#include "platform/pending_work.h"
#include "platform/word_worker.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>

#include <atomic>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

InMemoryWord::Document letter()
{
    // Each paragraph's text is followed by one \r, so the paragraphs start at offsets 0, 7 and 21
    // and the whole text has 26 characters.
    InMemoryWord::Document document;
    document.info.name = QStringLiteral("Brief.docx");
    document.paragraphs = {{QStringLiteral("Befund"), QStringLiteral("Heading 1"), 1},
                           {QStringLiteral("[Befund hier]"), QStringLiteral("Normal"), 0},
                           {QStringLiteral("Gruß"), QStringLiteral("Normal"), 0}};
    // The number is a zero-based paragraph index. "hier" sits 8 characters into paragraph 1, so
    // the first bookmark spans 15 to 19; the replacing test expects the second to read as the
    // whole of paragraph 2.
    document.bookmarks = {{QStringLiteral("gap"), 1, QStringLiteral("hier")},
                          {QStringLiteral("end"), 2, QString()}};
    return document;
}

// The task is taken by value so that it lives in the coroutine's frame while suspended. The
// pointer is written once the task completes, so its target must outlive that moment; until then
// the optional stays empty, which is what the cancelling test watches.
QCoro::Task<void> collect(QCoro::Task<WordWorkerOutcome> task, std::optional<WordWorkerOutcome>* out)
{
    *out = co_await std::move(task);
}

TEST(WordComTest, ThisSystemsTransportFailsEveryCallAsUnsupported)
{
    auto word = createSystemWordCom();
    const auto connected = word->connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, QStringLiteral("Word COM is available on Windows only."));
    EXPECT_EQ(connected.error().type, QStringLiteral("UnsupportedOperationError"));
    // The code in this error must not count as one of Word's own, or callers could not tell a
    // missing platform from a Word failure.
    EXPECT_FALSE(connected.error().isWordCode());
    EXPECT_FALSE(word->documents());
    EXPECT_FALSE(word->replaceRange(1, 0, 0, QStringLiteral("x")));
}

TEST(InMemoryWordTest, ScriptedFaultsAnswerTheirCodeAtTheirCall)
{
    struct Row {
        const char* name;
        InMemoryWordScript script;
        int failingCall;  // 0: none of the first three fails
        QString code;
    };
    // Each script changes one thing, so a row's code can be traced to a single cause.
    InMemoryWordScript notRunning;
    notRunning.running = false;
    InMemoryWordScript busy;
    busy.busyCalls = 2;
    InMemoryWordScript failing;
    failing.failAtCall = 3;
    failing.failure = WordFailure::word(QStringLiteral("protected"));
    InMemoryWordScript closing;
    closing.closeAtCall = 3;
    const std::vector<Row> rows{
        {"not running", notRunning, 1, QStringLiteral("no_word")},
        {"busy twice", busy, 1, QStringLiteral("busy")},
        {"failure at call 3", failing, 3, QStringLiteral("protected")},
        {"letter closed before call 3", closing, 3, QStringLiteral("doc_not_found")},
    };
    for (const Row& row : rows) {
        // A new object per row keeps the call count starting at 1. The document goes in before the
        // script is set, and adding it does not show up in calls().
        InMemoryWord fresh;
        const int freshId = fresh.addDocument(letter());
        fresh.setScript(row.script);
        std::vector<std::optional<QString>> codes;
        const auto codeOf = [](const auto& result) -> std::optional<QString> {
            return result ? std::nullopt : std::optional<QString>(result.error().code);
        };
        codes.push_back(codeOf(fresh.connect()));
        codes.push_back(codeOf(fresh.documents()));
        codes.push_back(codeOf(fresh.paragraphs(freshId)));
        for (int call = 1; call <= 3; ++call) {
            // failingCall alone covers the rows that fail at call 3. With busyCalls = 2, calls 1
            // and 2 fail and call 3 succeeds; without a running Word all three fail.
            const bool fails = call == row.failingCall || (row.script.busyCalls >= call) || !row.script.running;
            if (fails) {
                EXPECT_EQ(codes[std::size_t(call - 1)], row.code) << row.name << " call " << call;
            } else {
                EXPECT_FALSE(codes[std::size_t(call - 1)].has_value()) << row.name << " call " << call;
            }
        }
        // Refused calls are logged as well, so the list is the same for every row.
        EXPECT_EQ(fresh.calls(), (QStringList{QStringLiteral("connect"), QStringLiteral("documents"),
                                              QStringLiteral("paragraphs %1").arg(freshId)}))
            << row.name;
    }
}

TEST(InMemoryWordTest, ReplacingMovesRangesAndParagraphsAndTheUndoRecordRestoresAll)
{
    InMemoryWord word;
    const int id = word.addDocument(letter());
    const QString before = *word.text(id);
    EXPECT_EQ(before, QStringLiteral("Befund\r[Befund hier]\rGruß\r"));
    const auto marks = *word.bookmarks(id);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(word.rangeText(id, marks[0].start, marks[0].end).value(), QStringLiteral("hier"));

    ASSERT_TRUE(word.beginUndoRecord(id, QStringLiteral("fill")));
    // Offsets 7 to 20 are exactly the 13 characters of "[Befund hier]", without the \r that ends
    // the paragraph. The 21 new characters contain a \r of their own, so three paragraphs become
    // four and "Gruß" moves by 8, from 21 to 29.
    ASSERT_TRUE(word.replaceRange(id, 7, 20, QStringLiteral("Zeile eins\rZeile zwei")));
    ASSERT_TRUE(word.endUndoRecord(id));

    EXPECT_EQ(*word.text(id), QStringLiteral("Befund\rZeile eins\rZeile zwei\rGruß\r"));
    const auto paragraphs = *word.paragraphs(id);
    ASSERT_EQ(paragraphs.size(), 4);
    EXPECT_EQ(paragraphs[2].text, QStringLiteral("Zeile zwei"));
    // The paragraph created by the inserted \r takes the style of the one that was replaced.
    EXPECT_EQ(paragraphs[2].style, QStringLiteral("Normal"));
    EXPECT_EQ(paragraphs[0].outlineLevel, 1);
    const auto moved = *word.bookmarks(id);
    EXPECT_EQ(word.rangeText(id, moved[1].start, moved[1].end).value(), QStringLiteral("Gruß"));

    ASSERT_TRUE(word.undoRecord(id));
    EXPECT_EQ(*word.text(id), before);
    EXPECT_EQ(*word.bookmarks(id), marks);
    // The text ends at 26, so an end of 400 has to be refused rather than cut down to fit.
    EXPECT_FALSE(word.replaceRange(id, 5, 400, QString()));
}

TEST(InMemoryWordTest, LettersFileReadsOrNamesWhatDoesNot)
{
    // A paragraph may be a bare string or an object; level 2 without a style is expected to give
    // the style "Heading 2".
    const auto word = InMemoryWord::fromJson(R"({"documents": [{"name": "A.docx", "path": "/tmp/A.docx",
        "read_only": true, "variables": {"v": "1"},
        "paragraphs": ["Text", {"text": "Titel", "level": 2}],
        "bookmarks": [{"name": "b", "paragraph": 1}]}]})");
    ASSERT_TRUE(word) << word.error().toStdString();
    const auto documents = (*word)->openDocuments();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_TRUE(documents[0].readOnly);
    EXPECT_EQ((*word)->paragraphs(documents[0].id)->at(1).style, QStringLiteral("Heading 2"));
    EXPECT_EQ((*word)->variable(documents[0].id, QStringLiteral("v")).value(), std::optional<QString>(QStringLiteral("1")));

    // In order: a root that is no object, documents that are no list, a document without a name, a
    // paragraph that is a number, and a bookmark on paragraph 4 of a letter with one paragraph.
    for (const char* bad : {"[]", R"({"documents": {}})", R"({"documents": [{"paragraphs": []}]})",
                            R"({"documents": [{"name": "x", "paragraphs": [1]}]})",
                            R"({"documents": [{"name": "x", "paragraphs": ["a"], "bookmarks": [{"name": "b", "paragraph": 4}]}]})"}) {
        const auto read = InMemoryWord::fromJson(bad);
        EXPECT_FALSE(read) << bad;
    }
}

TEST(WordWorkerTest, JobsRunOneAfterAnotherOffTheUiThreadAndAnswerInOrder)
{
    WordWorker worker(std::make_shared<InMemoryWord>());
    QThread* uiThread = QThread::currentThread();
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    QStringList order;
    const auto job = [&](WordCom&, const QByteArray& request) -> std::expected<QByteArray, WordFailure> {
        if (QThread::currentThread() == uiThread) {
            // Returned as a failure instead of asserted here, so it surfaces on the test thread as
            // a wrong kind or answer.
            return std::unexpected(WordFailure::other(QStringLiteral("test"), QStringLiteral("ran on the UI thread")));
        }
        // fetch_add returns the value before the increment, so anything above 0 means another job
        // is inside; the sleep widens the window in which that would show.
        if (running.fetch_add(1) > 0) {
            ++overlap;
        }
        QThread::msleep(5);
        running.fetch_sub(1);
        return request + "!";
    };
    // Both jobs are handed over before the first wait, otherwise they could not overlap at all.
    auto first = worker.run(job, "a", 5s);
    auto second = worker.run(job, "b", 5s);
    const WordWorkerOutcome a = test::await(std::move(first));
    const WordWorkerOutcome b = test::await(std::move(second));
    EXPECT_EQ(a.kind, WordWorkerOutcome::Kind::answered);
    EXPECT_EQ(a.answer, "a!");
    EXPECT_EQ(b.answer, "b!");
    EXPECT_EQ(overlap.load(), 0);
}

TEST(WordWorkerTest, APassedLimitDropsTheAnswerButTheJobRunsToItsEnd)
{
    auto word = std::make_shared<InMemoryWord>();
    const int id = word->addDocument(letter());
    WordWorker worker(word);
    QSemaphore gate;
    const auto slowFill = [&gate, id](WordCom& com, const QByteArray&) -> std::expected<QByteArray, WordFailure> {
        // The semaphore starts at 0, so the job blocks here until the test releases it, well after
        // the 20 ms limit.
        gate.acquire();
        if (auto done = com.replaceRange(id, 0, 6, QStringLiteral("Diagnose")); !done) {
            return std::unexpected(done.error());
        }
        return QByteArray("filled");
    };
    const WordWorkerOutcome late = test::await(worker.run(slowFill, {}, 20ms));
    EXPECT_EQ(late.kind, WordWorkerOutcome::Kind::timedOut);
    EXPECT_TRUE(late.answer.isEmpty());
    gate.release();
    // The next job queues behind the fill, so once it answers the fill has ended.
    const WordWorkerOutcome next = test::await(worker.run(
        [](WordCom&, const QByteArray&) -> std::expected<QByteArray, WordFailure> { return QByteArray("next"); }, {}, 5s));
    EXPECT_EQ(next.answer, "next");
    // The edit reached the document although its outcome was timedOut: a timeout does not mean
    // that nothing was changed.
    EXPECT_TRUE(word->text(id)->startsWith(QStringLiteral("Diagnose\r")));
}

TEST(WordWorkerTest, CancellingPendingWorkEndsTheWaitAndAThrowingJobFails)
{
    WordWorker worker(std::make_shared<InMemoryWord>());
    QSemaphore gate;
    // With a limit of 60 s, the end of the wait can be put down to the cancellation and not to the
    // time limit.
    auto waiting = worker.run(
        [&gate](WordCom&, const QByteArray&) -> std::expected<QByteArray, WordFailure> {
            gate.acquire();
            return QByteArray("late");
        },
        {}, 60s);
    std::optional<WordWorkerOutcome> outcome;
    auto watcher = collect(std::move(waiting), &outcome);
    test::spinFor(10ms);
    EXPECT_FALSE(outcome.has_value());
    PendingWork::cancelAll();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, WordWorkerOutcome::Kind::cancelled);
    // Cancelling ended the wait, but the job still sits in acquire(); the next job would queue
    // behind it until its own limit passed.
    gate.release();

    const WordWorkerOutcome thrown = test::await(worker.run(
        [](WordCom&, const QByteArray&) -> std::expected<QByteArray, WordFailure> { throw std::runtime_error("boom"); },
        {}, 5s));
    EXPECT_EQ(thrown.kind, WordWorkerOutcome::Kind::failed);
    EXPECT_EQ(thrown.failure.message, QStringLiteral("boom"));
}

}  // namespace
}  // namespace nuvra
