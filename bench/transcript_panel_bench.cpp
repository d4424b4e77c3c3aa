// The side panel under a long consultation. A transcript of 60,000 characters with a three-letter
// search (about 200 matches) arrives in the transcript panel, against the same text set into a plain
// QPlainTextEdit of the same size. One turn appended to a chat of 500 turns, against building that
// chat afresh.
// Goals: the panel's update <= 3x setPlainText; one appended turn <= 0.2x a fresh 500-turn chat.
// Judge the figures from a Release build (preset "bench"), offscreen.
#include "bench_goals.h"
#include "recording/translation_notifier.h"
#include "conversation/live_translation_views.h"
#include "conversation/transcript_panel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <memory>

using namespace nuvra;

namespace {

// Delivers the posted layout events at once, so a benchmark can include layout without running an
// event loop. Passing the event type leaves all other posted events in the queue.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// About 60,000 characters of consultation with "Hal" about every 300 characters.
QString transcript(int variant)
{
    QString text;
    int n = 0;
    // Whole blocks are appended, so the text ends a little above 60,000 characters and never in
    // the middle of a sentence.
    while (text.size() < 60000) {
        text += QStringLiteral("Doc: Seit wann haben Sie die Beschwerden im Hals, Frau Berger (%1.%2)? "
                               "Pat: Seit drei Tagen, vor allem morgens beim Schlucken, und nachts wache ich davon auf. "
                               "Doc: Haben Sie Fieber gemessen oder Medikamente genommen? Pat: Nein, nur Tee. "
                               "Doc: Dann schaue ich mir das jetzt einmal genauer an. ")
                    .arg(variant)
                    .arg(n++);
    }
    return text;
}

// Builds turn i from its index alone, so the same index gives the same turn in every session. Even
// turns are the doctor's, from German to Turkish; odd ones go the other way. Turn 3, for example,
// is Turkish to German and starts at 12,000 ms.
TranslationTurn turn(int i)
{
    const bool doctor = i % 2 == 0;
    return TranslationTurn{.source = doctor ? QStringLiteral("de") : QStringLiteral("tr"),
                           .target = doctor ? QStringLiteral("tr") : QStringLiteral("de"),
                           .original = doctor ? QStringLiteral("Wie lange haben Sie die Schmerzen schon, Satz %1?").arg(i)
                                              : QStringLiteral("Üç gündür boğazım ağrıyor, cümle %1.").arg(i),
                           .originalPartial = {},
                           .text = doctor ? QStringLiteral("Ne zamandan beri ağrınız var, cümle %1?").arg(i)
                                          : QStringLiteral("Ich habe seit drei Tagen Halsschmerzen, Satz %1.").arg(i),
                           .partial = {},
                           .startMs = qint64(i) * 4000};
}

// Sessions of different length share their beginning: chat(501) is chat(500) with turn(500) added
// at the end.
TranslationSession chat(int turns)
{
    TranslationSession session;
    session.active = true;
    session.targetLanguage = QStringLiteral("tr");
    for (int i = 0; i < turns; ++i)
        session.turns.append(turn(i));
    return session;
}

void BM_TranscriptPanelUpdate(benchmark::State& state)
{
    TranscriptPanel panel;
    panel.resize(450, 800);
    panel.show();
    const QString texts[] = {transcript(1), transcript(2)};
    panel.setInputs({.transcript = texts[0], .isRecording = true});
    // The search is set before the timed loop, so every measured update happens with a search in
    // place.
    panel.searchField()->setText(QStringLiteral("Hal"));
    settle();
    const auto matches = panel.matchPositions().size();
    int i = 0;
    for (auto _ : state) {
        // The index is raised first, so the first round sets texts[1] over the texts[0] already
        // shown, and no round sets the text that is there.
        panel.setInputs({.transcript = texts[++i % 2], .isRecording = true});
        settle();
    }
    state.counters["matches"] = double(matches);
    // The count was taken before the loop. Outside this range the update would be measured with a
    // different search load from the one the goal is meant for, so the run is reported as an
    // error.
    if (matches < 150 || matches > 260)
        state.SkipWithError("the search should find about 200 matches");
}
BENCHMARK(BM_TranscriptPanelUpdate)->Unit(benchmark::kMillisecond);

// The baseline uses the same size, the same two texts and the same settle() as the panel, so the
// ratio compares only the widgets. Keep both set-ups alike when changing one.
void BM_PlainTextEditSetPlainText(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(450, 800);
    edit.show();
    const QString texts[] = {transcript(1), transcript(2)};
    int i = 0;
    for (auto _ : state) {
        edit.setPlainText(texts[++i % 2]);
        settle();
    }
}
BENCHMARK(BM_PlainTextEditSetPlainText)->Unit(benchmark::kMillisecond);

void BM_ChatAppendOneTurn(benchmark::State& state)
{
    TranslationChatView view;
    view.resize(520, 800);
    view.show();
    const TranslationSession before = chat(500);
    const TranslationSession after = chat(501);
    view.setSession(before, true);
    // Done before timing, and also in BM_ChatFreshBuild, so both benchmarks work on a view asked
    // to show the same 500 turns.
    view.showEarlierTurns(500);
    settle();
    for (auto _ : state) {
        view.setSession(after, true);
        settle();
        // Going back to 500 turns is not timed. Each round thus measures the same step, from 500
        // to 501, and the chat does not grow with the number of rounds.
        state.PauseTiming();
        view.setSession(before, true);
        settle();
        state.ResumeTiming();
    }
    // The loop ends on the 500-turn session, so 500 bubbles are expected here, not 501.
    if (view.bubbleCount() != 500)
        state.SkipWithError("the chat lost its turns");
}
BENCHMARK(BM_ChatAppendOneTurn)->Unit(benchmark::kMillisecond);

void BM_ChatFreshBuild(benchmark::State& state)
{
    const TranslationSession session = chat(500);
    for (auto _ : state) {
        auto view = std::make_unique<TranslationChatView>();
        view->resize(520, 800);
        view->show();
        view->setSession(session, true);
        view->showEarlierTurns(500);
        settle();
        state.PauseTiming();
        // The view is destroyed while the clock is stopped. Left to the end of the scope, its
        // destruction would count as building time.
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatFreshBuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when it is constructed. It
    // also replaces a value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each row holds a label, the measured benchmark, its baseline and the highest allowed ratio.
    // The names are plain strings, so they must follow when a benchmark function is renamed.
    return nuvra::bench::runWithGoals(
        argc, argv,
        {{"panel update with search / setPlainText", "BM_TranscriptPanelUpdate", "BM_PlainTextEditSetPlainText", 3.0},
         {"one chat turn appended / fresh 500 turns", "BM_ChatAppendOneTurn", "BM_ChatFreshBuild", 0.2}},
        3);
}
