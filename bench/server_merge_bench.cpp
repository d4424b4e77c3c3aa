// One full sections frame of the live session through the dispatch and the merge into the record,
// against Qt's JSON parse of the same text. Prints the ratio and the time per frame with PASS/FAIL
// after the table and exits non-zero when a goal is missed.
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"

#include "bench_goals.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace nuvra;

namespace {

// Distinct frames, so that the de-duplication lets every one through.
constexpr int kFrames = 1024;

// Variants differ only in the number after "Teil" near the end of the transcript, so the length
// and the mix of keys stay practically constant from frame to frame.
QString sectionsFrame(int variant)
{
    const QString sentence =
        QStringLiteral("Die Patientin berichtet über seit drei Tagen bestehende Halsschmerzen mit Schluckbeschwerden, "
                       "kein Fieber, keine Atemnot, keine Vorerkrankungen. ");
    // The JSON is put together as text without escaping, so a quote or backslash added to the
    // sentence would break the frame.
    QString frame = QStringLiteral("{\"transcript\":\"");
    for (int i = 0; i < 8; ++i) {
        frame += sentence;
    }
    // The call to arg binds before +=, so it fills only this literal and not the text gathered so
    // far; variant 7 ends the transcript with "Teil 7".
    frame += QStringLiteral("Teil %1\",\"temporarytranscript\":\"und dann\"").arg(variant);
    for (const char* key : {"history", "findings", "procedures", "recommendation", "diagnosis", "rezept", "therapy",
                            "ultrasound", "op_indikation", "roentgen", "allergies", "vorderabschnitt", "augenhintergrund"}) {
        frame += QStringLiteral(",\"%1\":\"%2\"").arg(QString::fromLatin1(key), sentence + sentence);
    }
    // The lists travel as JSON text inside JSON strings, hence the escaped quotes: parsing the
    // frame once yields strings, not arrays. Only icd_provenance is a real nested object.
    frame += QStringLiteral(
        R"(,"icd":"[{\"code\":\"J03.9\",\"description\":\"Akute Tonsillitis, nicht näher bezeichnet\"},{\"code\":\"R07.0\",\"description\":\"Halsschmerzen\"}]")"
        R"(,"ebmleistung":"[{\"code\":\"03230\",\"description\":\"Problemorientiertes ärztliches Gespräch\"}]")"
        R"(,"privatleistung":"[{\"code\":\"1\",\"description\":\"Beratung\"},{\"code\":\"5\",\"description\":\"Symptombezogene Untersuchung\"}]")"
        R"(,"billing_messages":"[\"03230 setzt mindestens 10 Minuten voraus.\"]")"
        R"(,"icd_provenance":{"J03.9":{"rule":"symptom_match","source":"validator"},"R07.0":{"rule":"transcript"}}})");
    return frame;
}

const std::vector<QString>& frames()
{
    // Built once on the first call and then shared. Both benchmarks call this before their timed
    // loop, so building the texts is not measured.
    static const std::vector<QString> all = [] {
        std::vector<QString> out;
        for (int i = 0; i < kFrames; ++i) {
            out.push_back(sectionsFrame(i));
        }
        return out;
    }();
    return all;
}

void BM_QtParseFrame(benchmark::State& state)
{
    const std::vector<QString>& texts = frames();
    size_t i = 0;
    for (auto _ : state) {
        // The conversion to UTF-8 is timed with the parse and so belongs to the baseline. The
        // index wraps, so iteration 1024 takes frame 0 again.
        const QJsonDocument document = QJsonDocument::fromJson(texts[i++ % texts.size()].toUtf8());
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_QtParseFrame)->Repetitions(5);

void BM_DispatchAndMergeFrame(benchmark::State& state)
{
    // The library enters this function anew for each repetition, and each entry starts again at
    // frame 0, so state kept for the whole process is reset first.
    WebSocketCoordinator::resetProcessStateForTesting();
    // Declared before the objects that take their addresses, so that they are destroyed after
    // them.
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    // Saves are debounced; none runs within the benchmark.
    PatientFormNotifier form(&protection, &icd, &voice,
                             PatientFormNotifierOptions{.saveDebounce = std::chrono::hours(1),
                                                        .maxSaveWait = std::chrono::hours(1),
                                                        .updateRow = {}});
    form.setPatientId(QStringLiteral("42"));
    RecordingSessionController controller(&form, &protection, &voice, &phase, &translation);
    controller.onPatientChanged(QStringLiteral("42"));
    WebSocketCoordinator coordinator(&controller, &form, &voice, &phase, &translation);
    // Carries the same patient id as the form and the controller above; change the three together.
    const SessionStamp stamp{1, QStringLiteral("42")};
    const std::vector<QString>& texts = frames();
    size_t i = 0;
    for (auto _ : state) {
        coordinator.handleMessage(texts[i++ % texts.size()], stamp);
    }
    // Every frame carries a history text, so an empty one means that nothing reached the form and
    // the time would not be that of a merge.
    if (form.state().history.isEmpty()) {
        state.SkipWithError("the frame did not merge");
    }
}
BENCHMARK(BM_DispatchAndMergeFrame)->Repetitions(5);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nuvra::bench::CollectingReporter reporter;
    if (!nuvra::bench::runBenchmarks(argc, argv, reporter)) {
        return 1;
    }

    // Looked up by text: renaming a benchmark function needs the same change here, and the
    // compiler won't notice.
    const double merge = reporter.secondsPerIteration("BM_DispatchAndMergeFrame");
    const double parse = reporter.secondsPerIteration("BM_QtParseFrame");
    std::printf("\n");
    // Without both figures no goal is judged and the exit code is 0; this also keeps a zero parse
    // time out of the division.
    if (merge < 0 || parse <= 0) {
        std::printf("dispatch and merge of a sections frame       not run  SKIP\n");
        return 0;
    }
    const double ratio = merge / parse;
    // Judged on the unrounded ratio: 10.004 prints as 10.00x and still fails. With 1.2 ms against
    // 0.2 ms the ratio of 6 passes, but the time goal fails, and so does the run.
    const bool ratioPass = ratio <= 10.0;
    const bool timePass = merge < 1e-3;
    std::printf("dispatch+merge / Qt parse of the same frame  %5.2fx (goal <= 10x)    %s\n", ratio,
                ratioPass ? "PASS" : "FAIL");
    // The size is that of frame 0 in UTF-8, where an umlaut takes two bytes; frames with a
    // four-digit number are three bytes longer.
    std::printf("dispatch+merge per frame (%lld bytes)       %7.1f us (goal < 1000)  %s\n",
                static_cast<long long>(frames().front().toUtf8().size()), merge * 1e6, timePass ? "PASS" : "FAIL");
    return ratioPass && timePass ? 0 : 1;
}
