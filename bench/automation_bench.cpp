// A sequence run of 500 actions on the in-memory desktop against appending the same execution-log
// lines alone (goal: at most 2x), and joining or splitting a list of 100 codes against reading the
// list alone (goal: at most 2x, and under 1 ms). Exits non-zero when a goal is missed.
#include "automation/sequence_executor.h"
#include "automation/transformation_service.h"
#include "platform/automation_log.h"
#include "platform/ordered_json.h"
#include "platform/ui_automation/in_memory_desktop.h"

#include "bench_goals.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace nuvra;

constexpr int kActions = 500;

QByteArray desktopJson()
{
    return R"({"windows":[{"handle":7,"title":"PVS - Test","process":"pvs.exe","root":{"controlType":50032,"rect":[0,0,800,600],
        "children":[{"controlType":50004,"automationId":"a","rect":[0,0,100,20],"focusable":true},
                    {"controlType":50004,"automationId":"b","rect":[0,30,100,20],"focusable":true}]}}]})";
}

SetupData setupData()
{
    QJsonObject targets;
    for (const char* id : {"a", "b"})
        targets.insert(id, QJsonObject{{"status", "valid"},
                                       {"nativeTarget", QJsonObject{{"automationId", id}, {"identificationMethod", 0}}}});
    return SetupData::fromJson(QJsonObject{{"targets", targets}});
}

std::vector<SequenceAction> actions()
{
    std::vector<SequenceAction> out;
    for (int i = 0; i < kActions; ++i) {
        SequenceAction action{i % 2 ? "pasteToTargetSimple" : "clickTarget", QString(i % 4 < 2 ? "a" : "b"), {}, {}};
        if (i % 2) action.parameters.set("text", QStringLiteral("{findings}"));
        out.push_back(action);
    }
    return out;
}

template <typename T>
T runNow(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await task); };
    auto started = runner();
    while (!result) QCoreApplication::processEvents();
    return std::move(*result);
}

QString logPath(const QTemporaryDir& dir)
{
    return dir.filePath("automation_execution.log");
}

void BM_Run500Actions(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::vector<SequenceAction> sequence = actions();
    PatientFormData form;
    form.findings = QStringLiteral("Trommelfell beidseits reizlos, Geh\u00F6rgang frei");
    const SetupData setup = setupData();
    for (auto _ : state) {
        auto desktop = InMemoryDesktop::fromJson(desktopJson()).value();
        SequenceExecutorOptions options;
        options.backend = desktop;
        options.logFilePath = logPath(dir);
        options.loadSetup = [&setup]() -> QCoro::Task<std::optional<SetupData>> { co_return std::optional<SetupData>(setup); };
        SequenceExecutor executor(options);
        const ExecutionResult result = runNow(executor.executeSequence(sequence, 7, false, form, {}, PatientType::gkv));
        if (!result.success) state.SkipWithError("run failed");
        benchmark::DoNotOptimize(result.success);
    }
}
BENCHMARK(BM_Run500Actions)->Unit(benchmark::kMillisecond);

// The log lines of the same run, appended one by one.
void BM_Append500LogLines(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::vector<SequenceAction> sequence = actions();
    QStringList lines;
    for (int i = 0; i < kActions; ++i)
        lines << QStringLiteral("EXECUTED Action %1: %2").arg(i + 1).arg(describeAction(sequence[std::size_t(i)]));
    lines << QStringLiteral("EXECUTION SUMMARY: Total actions: 500, Executed: 500, Skipped: 0");
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state) {
        for (const QString& line : lines) appendExecutionLogLine(logPath(dir), line, now);
    }
}
BENCHMARK(BM_Append500LogLines)->Unit(benchmark::kMillisecond);

QString codeList()
{
    QStringList codes;
    for (int i = 0; i < 100; ++i) codes << QStringLiteral(R"({"code":"J%1.9G","description":"Beschreibung %1"})").arg(i, 2, 10, QChar('0'));
    return QLatin1Char('[') + codes.join(',') + QLatin1Char(']');
}

void BM_JoinJsonKeys100(benchmark::State& state)
{
    const QString content = codeList();
    const JoinJsonKeysConfig config{", ", IcdSuffixMode::addPlus, "", ""};
    for (auto _ : state) benchmark::DoNotOptimize(TransformationService::joinJsonKeys(content, config));
}
BENCHMARK(BM_JoinJsonKeys100)->Unit(benchmark::kMicrosecond);

void BM_SplitJsonKeys100(benchmark::State& state)
{
    const QString content = codeList();
    for (auto _ : state) benchmark::DoNotOptimize(splitJsonKeys(content, true, false, false));
}
BENCHMARK(BM_SplitJsonKeys100)->Unit(benchmark::kMicrosecond);

// The reader alone on the same text.
void BM_ReadCodeList100(benchmark::State& state)
{
    const QString content = codeList();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(content.toUtf8()));
}
BENCHMARK(BM_ReadCodeList100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nuvra::bench::CollectingReporter reporter;
    // Three rounds in turn, so that each measurement and its baseline meet the same load.
    if (!nuvra::bench::runBenchmarks(argc, argv, reporter, 3)) {
        return 1;
    }
    struct Ratio {
        const char* what;
        const char* measured;
        const char* baseline;
    };
    const Ratio ratios[] = {
        {"500-action run / appending its log lines", "BM_Run500Actions", "BM_Append500LogLines"},
        {"joinJsonKeys, 100 codes / reading them", "BM_JoinJsonKeys100", "BM_ReadCodeList100"},
        {"splitJsonKeys, 100 codes / reading them", "BM_SplitJsonKeys100", "BM_ReadCodeList100"},
    };
    bool failed = false;
    std::printf("\n");
    for (const Ratio& r : ratios) {
        const double measured = reporter.secondsPerIteration(r.measured);
        const double baseline = reporter.secondsPerIteration(r.baseline);
        if (measured < 0 || baseline <= 0) {
            std::printf("%-48s  not run                 SKIP\n", r.what);
            continue;
        }
        const bool pass = measured / baseline <= 2.0;
        failed = failed || !pass;
        std::printf("%-48s  %5.2fx (goal <= 2.0x)  %s\n", r.what, measured / baseline, pass ? "PASS" : "FAIL");
    }
    for (const char* name : {"BM_JoinJsonKeys100", "BM_SplitJsonKeys100"}) {
        const double seconds = reporter.secondsPerIteration(name);
        if (seconds < 0) continue;
        const bool pass = seconds < 0.001;
        failed = failed || !pass;
        std::printf("%-48s  %5.0f us (goal < 1000 us)  %s\n", name, seconds * 1e6, pass ? "PASS" : "FAIL");
    }
    return failed ? 1 : 0;
}
