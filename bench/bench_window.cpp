#include "support/samplemaps.h"
#include "windowfixture.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const samples::Pair &typicalPair(QSize size)
{
    static const samples::Pair made = samples::makePair(samples::Content::Typical, size, 2021);
    return made;
}

// "Save as BG" through the window, as a player waits for it: the capture
// written to "background.png" over the older one, and read back.
void saveAsBackground(benchmark::State &state, QSize size)
{
    const samples::Pair &pair = typicalPair(size);
    WorkFolder folder;
    pair.background.save(QStringLiteral("background.png"));
    WindowUnderTest finder;
    finder.setCapture(pair.screen);
    finder.click("takescreenButton");
    for (auto _ : state)
        finder.click("savebgButton");
    if (!finder.status().isEmpty())
        state.SkipWithError(finder.status().toStdString().c_str());
    state.counters["MB"] = double(QFileInfo(QStringLiteral("background.png")).size()) / 1e6;
}

// "Find Objects" in debug mode: the run, and the difference and the marked
// capture written beside it. Every iteration starts from a fresh capture.
void debugFind(benchmark::State &state, QSize size)
{
    const samples::Pair &pair = typicalPair(size);
    WorkFolder folder;
    pair.background.save(QStringLiteral("background.png"));
    WindowUnderTest finder({QStringLiteral("-d")});
    finder.setCapture(pair.screen);
    for (auto _ : state) {
        state.PauseTiming();
        finder.click("takescreenButton");
        state.ResumeTiming();
        finder.click("findButton");
    }
    if (!finder.status().isEmpty())
        state.SkipWithError(finder.status().toStdString().c_str());
}

} // namespace

// BM_Window/<command>/<size>: window commands whose time is mostly files.
void registerWindowCommands()
{
    const QSize size(3840, 2160);
    const std::string at = "/3840x2160";
    benchmark::RegisterBenchmark(("BM_Window/saveAsBG" + at).c_str(), saveAsBackground, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Window/debugFind" + at).c_str(), debugFind, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
