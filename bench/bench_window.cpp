#include "app/findsview.h"
#include "capture/desktopsource.h"
#include "picturewindow.h"
#include "support/samplemaps.h"
#include "windowfixture.h"
#include "windowtimings.h"

#include <QElapsedTimer>
#include <QLabel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const samples::Pair &typicalPair(QSize size)
{
    static const samples::Pair made = samples::makePair(samples::Content::Typical, size, 2021);
    return made;
}

// The screen the benches of the real desktop run on: the primary screen of
// an X server, of the map's size. Null, with the bench skipped, elsewhere.
QScreen *realDesktop(benchmark::State &state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server with a screen of the map's size");
        return nullptr;
    }
    return QGuiApplication::primaryScreen();
}

// Shows the finder's small window near the top left of `screen`, over the
// map, where a player keeps it; false when the window system never shows it.
bool showFinder(WindowUnderTest &finder, QScreen *screen)
{
    finder.window->move(screen->geometry().topLeft() + QPoint(20, 20));
    finder.window->show();
    return QTest::qWaitForWindowExposed(finder.window.get());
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
    finder.setOwnCapture(pair.screen);
    for (auto _ : state) {
        state.PauseTiming();
        finder.click("takescreenButton");
        state.ResumeTiming();
        finder.click("findButton");
    }
    if (!finder.status().isEmpty())
        state.SkipWithError(finder.status().toStdString().c_str());
}

// The player's round from the game, as the key starts it: the window's own
// grab of the real desktop (the map in a window over the whole screen), Find
// Objects and the rings, until the window system has drawn them. Warm rounds
// follow one another with the rings up, as a player presses the key again; a
// first round is the first of a new finder. Needs a screen of the map's
// size: run it under Xvfb at 3840x2160 (the README says how).
void playerRound(benchmark::State &state, bool first)
{
    QScreen *screen = realDesktop(state);
    if (!screen)
        return;
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    const samples::Pair &pair = typicalPair(size);
    WorkFolder folder;
    PictureWindow game(pair.background);
    if (!game.showOver(screen)) {
        state.SkipWithError("the map did not show");
        return;
    }
    std::unique_ptr<WindowUnderTest> finder;
    // The background is the map with the finder's small window on it, as a
    // player saves it.
    auto start = [&] {
        finder = std::make_unique<WindowUnderTest>();
        return showFinder(*finder, screen);
    };
    if (!start())
        return state.SkipWithError("the finder did not show");
    finder->click("takescreenButton");
    if (!QTest::qWaitFor([&] { return !finder->window->currentScreenImage().isNull(); })) {
        state.SkipWithError("the finder did not capture");
        return;
    }
    finder->click("savebgButton");
    finder->click("resizeButton");
    game.setPicture(pair.screen);
    if (!QTest::qWaitFor([&] { return game.painted; }))
        return state.SkipWithError("the collectibles did not show");
    auto play = [&] {
        QSignalSpy finished(&finder->window->round(), &Round::roundFinished);
        finder->window->round().play();
        QElapsedTimer waited;
        waited.start();
        while (finished.isEmpty() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        FindsView *view = finder->window->finds().view();
        while (!(view && view->ringsShown()) && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        screen->grabWindow(0, 0, 0, 1, 1);
    };
    if (!first)
        play();
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            finder.reset();
            if (!start())
                return state.SkipWithError("the finder did not show");
            state.ResumeTiming();
        }
        play();
    }
    FindsView *view = finder->window->finds().view();
    if (!view || !view->ringsShown())
        state.SkipWithError(("no rings: " + finder->status().toStdString()).c_str());
    else
        state.counters["finds"] = double(view->resultsText().count(QLatin1Char('\n')));
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

enum class Grab {
    Toolkit, // Qt's grab, the pixels sent through the X server's socket
    Platform, // the window's own source: shared memory on X11
};

// "Take Screen" pressed in the compact window, as the player meets it: the
// grab of the real desktop (the map in a window over the whole screen), the
// preview and the large window, until the X server has drawn the preview.
// Warm presses follow one another, the window made compact between them
// untimed; a first press is the first of a new finder. Needs a screen of the
// map's size: run it under Xvfb at 3840x2160 with a window manager (the
// README says how).
void takeScreen(benchmark::State &state, bool first, Grab grab)
{
    QScreen *screen = realDesktop(state);
    if (!screen)
        return;
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    const samples::Pair &pair = typicalPair(size);
    WorkFolder folder;
    // A background that fits, so that no box interrupts.
    pair.background.save(QStringLiteral("background.png"));
    PictureWindow game(pair.screen);
    if (!game.showOver(screen)) {
        state.SkipWithError("the map did not show");
        return;
    }
    std::unique_ptr<WindowUnderTest> finder;
    auto start = [&] {
        finder = std::make_unique<WindowUnderTest>();
        if (grab == Grab::Toolkit)
            finder->window->setScreenSource(std::make_unique<DesktopSource>());
        const bool shown = showFinder(*finder, screen);
        screen->grabWindow(0, 0, 0, 1, 1);
        return shown;
    };
    auto label = [&] { return finder->widget<QLabel>("screenlabel"); };
    // Until the X server has drawn the preview in the large window.
    auto press = [&] {
        PaintCounter counter(label());
        finder->click("takescreenButton");
        QElapsedTimer waited;
        waited.start();
        while ((counter.paints == 0
                || !finder->window->findChild<QPushButton *>("findButton")->isVisible())
               && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        screen->grabWindow(0, 0, 0, 1, 1);
    };
    if (!start())
        return state.SkipWithError("the finder did not show");
    if (!first)
        press();
    for (auto _ : state) {
        state.PauseTiming();
        if (first) {
            finder.reset();
            if (!start())
                return state.SkipWithError("the finder did not show");
        } else {
            finder->click("resizeButton");
            QTest::qWait(50);
            screen->grabWindow(0, 0, 0, 1, 1);
        }
        state.ResumeTiming();
        press();
    }
    const QImage &capture = finder->window->currentScreenImage();
    if (capture.size() != size || !finder->status().isEmpty())
        state.SkipWithError(("no capture: " + finder->status().toStdString()).c_str());
}

// "Take Screen" pressed in the large window against the same press in the
// compact one, interleaved, on the real desktop (the map in a window over
// the whole screen) with a window manager: the large window shrinks first
// and the grab waits until the map shows again where it was. Each press is
// timed until the capture is in; beyondMs is what the large window adds.
void takeScreenFromLarge(benchmark::State &state)
{
    constexpr int presses = 15;
    QScreen *screen = realDesktop(state);
    if (!screen)
        return;
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    const samples::Pair &pair = typicalPair(size);
    WorkFolder folder;
    PictureWindow game(pair.background);
    if (!game.showOver(screen))
        return state.SkipWithError("the map did not show");
    WindowUnderTest finder;
    if (!showFinder(finder, screen))
        return state.SkipWithError("the finder did not show");
    QSignalSpy captured(&finder.window->round(), &Round::captureFinished);
    auto press = [&] { return takeScreenMs(finder, captured); };
    press();
    finder.click("savebgButton");
    std::vector<double> compact, large;
    for (auto _ : state) {
        for (int i = 0; i < presses; ++i) {
            // Each press leaves the window large; the window manager gets
            // time to carry out every change before the next press.
            finder.click("resizeButton");
            QTest::qWait(150);
            compact.push_back(press());
            QTest::qWait(150);
            large.push_back(press());
        }
    }
    state.counters["compactMs"] = median(compact);
    state.counters["largeMs"] = median(large);
    state.counters["beyondMs"] = median(large) - median(compact);
    state.counters["worstLargeMs"] = *std::max_element(large.begin(), large.end());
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
    for (const bool first : {false, true})
        benchmark::RegisterBenchmark(first ? "BM_Round/first" : "BM_Round/warm", playerRound, first)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (const Grab grab : {Grab::Toolkit, Grab::Platform}) {
        for (const bool first : {false, true}) {
            const std::string name = std::string("BM_TakeScreen/")
                + (grab == Grab::Toolkit ? "toolkit/" : "platform/") + (first ? "first" : "warm");
            benchmark::RegisterBenchmark(name.c_str(), takeScreen, first, grab)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("BM_TakeScreen/fromLarge", takeScreenFromLarge)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}
