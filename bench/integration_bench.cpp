// Listing 300 windows of a private Xvfb in one batch against one round trip per property (goal: at
// least 4x faster); reading the patient from 10,000 window titles with the patterns compiled once
// against compiling them per title (goal: at least 10x faster). Exits non-zero when a goal is missed.
#include "integration/window_title_patterns.h"
#include "platform/ui_automation/desktop_windows.h"

#include "bench_goals.h"
#include "x11/private_xvfb.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace nuvra;

constexpr int kWindows = 300;

struct Desktop {
    test::PrivateXvfb xvfb;
    xcb_connection_t* client = nullptr;
    std::unique_ptr<X11DesktopWindows> windows;

    Desktop()
    {
        if (xvfb.display().isEmpty()) {
            std::fprintf(stderr, "no Xvfb: %s\n", qPrintable(xvfb.error()));
            return;
        }
        client = xcb_connect(xvfb.display().constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
        const char* name = "_NET_WM_NAME";
        const char* utf8 = "UTF8_STRING";
        auto* nameAtom = xcb_intern_atom_reply(client, xcb_intern_atom(client, 0, uint16_t(std::strlen(name)), name), nullptr);
        auto* utf8Atom = xcb_intern_atom_reply(client, xcb_intern_atom(client, 0, uint16_t(std::strlen(utf8)), utf8), nullptr);
        for (int i = 0; i < kWindows; ++i) {
            const xcb_window_t id = xcb_generate_id(client);
            xcb_create_window(client, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const QByteArray title = QStringLiteral("Medistar - Müller, Hans %1").arg(i).toUtf8();
            xcb_change_property(client, XCB_PROP_MODE_REPLACE, id, nameAtom->atom, utf8Atom->atom, 8,
                                uint32_t(title.size()), title.constData());
            xcb_change_property(client, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 18,
                                "medistar\0Medistar\0");
            xcb_map_window(client, id);
        }
        std::free(nameAtom);
        std::free(utf8Atom);
        std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
        if (auto connected = X11DesktopWindows::connect(xvfb.display()))
            windows = std::move(*connected);
    }
    ~Desktop()
    {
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
    if (!desktop().windows) {
        state.SkipWithError("no X11 display");
        return;
    }
    for (auto _ : state) {
        auto list = desktop().windows->listWindows();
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

std::vector<QString> titles()
{
    static const std::vector<QString> list = [] {
        std::vector<QString> out;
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
    return nuvra::bench::runWithGoals(
        argc, argv,
        {{"300 windows, batched / one round trip each", "BM_ListWindowsBatched", "BM_ListWindowsOneByOne", 0.25},
         {"10,000 titles, patterns compiled once / per call", "BM_MatchTitlesCompiledOnce",
          "BM_MatchTitlesCompiledPerCall", 0.1}},
        3);
}
