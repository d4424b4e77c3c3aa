// The fingerprint of a 2 MB native document against writing it compactly with Qt and hashing it
// (goal: at most 3x); listing 300 windows of a private Xvfb in one batch against one round trip per
// property (goal: at least 4x faster); reading the patient from 10,000 window titles with the patterns compiled once
// against compiling them per title (goal: at least 10x faster). Exits non-zero when a goal is missed.
#include "integration/config_privacy_sanitizer.h"
#include "integration/window_title_patterns.h"
#include "platform/ui_automation/desktop_windows.h"

#include "bench_goals.h"
#include "x11/private_xvfb.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace nuvra;

// Also the exact count that BM_ListWindowsBatched accepts, and the goal's label in main spells the
// number out.
constexpr int kWindows = 300;

// Owns the private X server, the client connection that made the windows, and the lister under
// test, which connects on its own. The client stays open for the whole run because X destroys a
// client's windows when it disconnects.
struct Desktop {
    test::PrivateXvfb xvfb;
    xcb_connection_t* client = nullptr;
    std::unique_ptr<X11DesktopWindows> windows;

    Desktop()
    {
        // Without a server, client and windows stay null, and both listing benchmarks skip with an
        // error.
        if (xvfb.display().isEmpty()) {
            std::fprintf(stderr, "no Xvfb: %s\n", qPrintable(xvfb.error()));
            return;
        }
        client = xcb_connect(xvfb.display().constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
        const char* name = "_NET_WM_NAME";
        const char* utf8 = "UTF8_STRING";
        // The 0 (only_if_exists) lets the server create an atom it does not know yet. Each reply
        // is heap memory that the caller must free, as happens after the loop.
        auto* nameAtom = xcb_intern_atom_reply(client, xcb_intern_atom(client, 0, uint16_t(std::strlen(name)), name), nullptr);
        auto* utf8Atom = xcb_intern_atom_reply(client, xcb_intern_atom(client, 0, uint16_t(std::strlen(utf8)), utf8), nullptr);
        for (int i = 0; i < kWindows; ++i) {
            const xcb_window_t id = xcb_generate_id(client);
            xcb_create_window(client, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const QByteArray title = QStringLiteral("Medistar - Müller, Hans %1").arg(i).toUtf8();
            xcb_change_property(client, XCB_PROP_MODE_REPLACE, id, nameAtom->atom, utf8Atom->atom, 8,
                                uint32_t(title.size()), title.constData());
            // WM_CLASS holds two strings, each with its own terminating zero: 9 + 9 = 18 bytes.
            // The length is given by hand because strlen would stop at the first zero, after 8.
            xcb_change_property(client, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 18,
                                "medistar\0Medistar\0");
            xcb_map_window(client, id);
        }
        std::free(nameAtom);
        std::free(utf8Atom);
        // xcb only queues the requests above. Waiting for this reply flushes them and shows that
        // the server has handled them, so the lister's separate connection finds all 300 windows.
        std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
        if (auto connected = X11DesktopWindows::connect(xvfb.display()))
            windows = std::move(*connected);
    }
    ~Desktop()
    {
        // The lister goes while the server still runs; xvfb, a member, is destroyed only after
        // this body.
        windows.reset();
        if (client)
            xcb_disconnect(client);
    }
};

Desktop& desktop()
{
    static Desktop instance;
    return instance;
}

void BM_ListWindowsBatched(benchmark::State& state)
{
    // The first call of desktop() starts the server and makes the windows, here before the timed
    // loop.
    if (!desktop().windows) {
        state.SkipWithError("no X11 display");
        return;
    }
    for (auto _ : state) {
        auto list = desktop().windows->listWindows();
        // A failed or incomplete listing becomes an error, so that a lister that misses windows
        // cannot pass as a fast one.
        if (!list || list->size() != kWindows)
            state.SkipWithError("wrong window count");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ListWindowsBatched)->Unit(benchmark::kMillisecond);

void BM_ListWindowsOneByOne(benchmark::State& state)
{
    if (!desktop().windows) {
        state.SkipWithError("no X11 display");
        return;
    }
    for (auto _ : state) {
        auto list = desktop().windows->listWindowsOneByOne();
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ListWindowsOneByOne)->Unit(benchmark::kMillisecond);

// About 2 MB: many targets with tree paths and a long sequence, as a large set-up records them.
const json::Object& nativeDocument()
{
    // Built on first use and then shared, so that the fingerprint and the Qt baseline work on the
    // same content.
    static const json::Object document = [] {
        json::Object targets;
        for (int i = 0; i < 4000; ++i) {
            json::Array path;
            for (int step = 0; step < 6; ++step)
                path.push_back(json::Object{{"controlType", 50000 + step}, {"className", "WindowsForms10.Edit.app"}, {"index", step}});
            targets.set(QStringLiteral("target_%1").arg(i),
                        json::Object{{"friendlyName", QStringLiteral("Feld %1").arg(i)}, {"type", "text"},
                                     {"recordedAt", "2026-01-01T09:00:00.000"}, {"status", "valid"},
                                     {"nativeTarget", json::Object{{"automationId", QStringLiteral("field%1").arg(i)}, {"hwnd", 4242},
                                                                   {"x", i}, {"y", i * 2}, {"identificationMethod", 3}, {"treePath", path}}}});
        }
        json::Array sequence;
        // The steps refer to target_0 to target_1999, so the second half of the 4,000 targets is
        // recorded but not used by the sequence.
        for (int i = 0; i < 2000; ++i)
            sequence.push_back(json::Object{{"type", "pasteToTargetSimple"}, {"targetId", QStringLiteral("target_%1").arg(i)},
                                            {"parameters", json::Object{{"text", "{findings}"}}}});
        return json::Object{{"version", "2.0"}, {"lastModified", "2026-01-01T09:00:00.000"},
                            {"emrWindow", json::Object{{"searchCriteria", "Medistar"}}}, {"targets", targets},
                            {"sequence", sequence}};
    }();
    return document;
}

void BM_ConfigFingerprint(benchmark::State& state)
{
    const json::Object& document = nativeDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(configFingerprint(document));
    // Written once more after the timed loop, only to report the document's real size beside the
    // time.
    state.counters["bytes"] = double(json::write(document).value().size());
}
BENCHMARK(BM_ConfigFingerprint)->Unit(benchmark::kMillisecond);

void BM_QtCompactJsonAndSha256(benchmark::State& state)
{
    // Converted before the loop, so the baseline pays for writing and hashing but not for the
    // change of type.
    const QJsonObject document = nativeDocument().toQt();
    for (auto _ : state) {
        const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
}
BENCHMARK(BM_QtCompactJsonAndSha256)->Unit(benchmark::kMillisecond);

std::vector<QString> titles()
{
    static const std::vector<QString> list = [] {
        std::vector<QString> out;
        // The four forms take turns, and %1 runs from 1 to 28, a valid day in any month. For i = 5
        // the form is 5 % 4 = 1 and the number 1 + 5 = 6: "(6) Max Mustermann 12.3.1970 Alter:
        // 54". As 28 is a multiple of 4, the list repeats after 28 different titles.
        const char* forms[] = {"Medistar - Müller-Lüdenscheidt, Hans-Peter %1.4.1975", "(%1) Max Mustermann 12.3.1970 Alter: 54",
                               "Praxis Dr. Weiß - Termin %1", "O’Brien, Seán, *%1.8.2001 (23 J)"};
        for (int i = 0; i < 10000; ++i)
            out.push_back(QString::fromUtf8(forms[i % 4]).arg(1 + i % 28));
        return out;
    }();
    return list;
}

void BM_MatchTitlesCompiledOnce(benchmark::State& state)
{
    // titles() returns a copy of its list; the reference keeps that copy alive, and the copying
    // stays outside the timing.
    const auto& list = titles();
    for (auto _ : state) {
        for (const QString& title : list)
            benchmark::DoNotOptimize(matchPatientInWindowTitle(title, QStringLiteral("C")));
    }
}
BENCHMARK(BM_MatchTitlesCompiledOnce)->Unit(benchmark::kMillisecond);

void BM_MatchTitlesCompiledPerCall(benchmark::State& state)
{
    const auto& list = titles();
    for (auto _ : state) {
        for (const QString& title : list)
            benchmark::DoNotOptimize(matchPatientInWindowTitleUncached(title, QStringLiteral("C")));
    }
}
BENCHMARK(BM_MatchTitlesCompiledPerCall)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each row gives a label, the measured benchmark, its baseline and the highest ratio allowed:
    // 0.25 means a quarter of the baseline's time, which is 4x faster. The benchmarks are named by
    // strings, so renaming a function means changing its row too.
    return nuvra::bench::runWithGoals(
        argc, argv,
        {{"fingerprint of 2 MB / Qt compact JSON and SHA-256", "BM_ConfigFingerprint", "BM_QtCompactJsonAndSha256", 3.0},
         {"300 windows, batched / one round trip each", "BM_ListWindowsBatched", "BM_ListWindowsOneByOne", 0.25},
         {"10,000 titles, patterns compiled once / per call", "BM_MatchTitlesCompiledOnce",
          "BM_MatchTitlesCompiledPerCall", 0.1}},
        3);
}
