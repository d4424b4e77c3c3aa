// Scrubbing one error report: 50 breadcrumbs of 200 characters, every second one holding a patient
// line, an e-mail address, a date and a token. Patterns compiled once against the same patterns
// compiled for every text; prints the speed-up with PASS/FAIL and exits non-zero below 5x.
#include "platform/error_scrubber.h"

#include "bench_goals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kBreadcrumbs = 50;
constexpr int kLength = 200;

QString padded(QString text, int i)
{
    const QString filler = QStringLiteral(" step %1 of the sync ran as planned and nothing unusual happened").arg(i);
    while (text.size() < kLength) {
        text += filler;
    }
    return text.left(kLength);
}

nuvra::ErrorEvent event()
{
    nuvra::ErrorEvent event;
    event.message = QStringLiteral("Save failed");
    for (int i = 0; i < kBreadcrumbs; ++i) {
        nuvra::ErrorBreadcrumb crumb;
        crumb.category = QStringLiteral("http");
        crumb.message = padded(i % 2 == 0 ? QStringLiteral("Opened Müller, Anna, 01.02.1980, %1 for anna.mueller@praxis.de, "
                                                           "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln on 03.04.2025")
                                                .arg(i)
                                          : QStringLiteral("GET /rest/v1/text_modules [200] after %1 ms").arg(i),
                               i);
        event.breadcrumbs.append(crumb);
    }
    return event;
}

void BM_ScrubEventCompiledOnce(benchmark::State& state)
{
    const nuvra::ErrorEvent input = event();
    nuvra::scrubText(QStringLiteral("warm up"));
    for (auto _ : state) {
        auto scrubbed = nuvra::scrubCrashReportEvent(input);
        benchmark::DoNotOptimize(scrubbed->breadcrumbs.constData());
    }
}
BENCHMARK(BM_ScrubEventCompiledOnce)->Unit(benchmark::kMicrosecond);

// The same work with the patterns compiled afresh for every text.
void BM_ScrubEventCompilingPerText(benchmark::State& state)
{
    const nuvra::ErrorEvent input = event();
    for (auto _ : state) {
        nuvra::ErrorEvent scrubbed = input;
        scrubbed.message = nuvra::scrubTextCompilingEachTime(*scrubbed.message);
        for (nuvra::ErrorBreadcrumb& crumb : scrubbed.breadcrumbs) {
            crumb.message = nuvra::scrubTextCompilingEachTime(*crumb.message);
            crumb.data = QJsonObject();
        }
        benchmark::DoNotOptimize(scrubbed.breadcrumbs.constData());
    }
}
BENCHMARK(BM_ScrubEventCompilingPerText)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Both ways must agree, or the comparison would measure different work.
    const nuvra::ErrorEvent input = event();
    for (const nuvra::ErrorBreadcrumb& crumb : input.breadcrumbs) {
        if (nuvra::scrubText(*crumb.message) != nuvra::scrubTextCompilingEachTime(*crumb.message)) {
            std::fprintf(stderr, "scrub results differ\n");
            return 1;
        }
    }
    nuvra::bench::CollectingReporter reporter;
    if (!nuvra::bench::runBenchmarks(argc, argv, reporter)) {
        return 1;
    }

    const double once = reporter.secondsPerIteration("BM_ScrubEventCompiledOnce");
    const double perText = reporter.secondsPerIteration("BM_ScrubEventCompilingPerText");
    std::printf("\n");
    if (once <= 0 || perText < 0) {
        std::printf("%-44s  not run                 SKIP\n", "scrub, compiling per text / compiled once");
        return 0;
    }
    const double speedup = perText / once;
    const bool pass = speedup >= 5.0;
    std::printf("%-44s  %6.1fx (goal >= 5.0x)  %s\n", "scrub, compiling per text / compiled once", speedup,
                pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
