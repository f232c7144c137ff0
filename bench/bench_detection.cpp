#include "app/findsview.h"
#include "app/mainwindow.h"
#include "app/ringoverlay.h"
#include "core/detection.h"
#include "core/mapview.h"
#include "reference/reference.h"
#include "support/samplemaps.h"
#include "windowfixture.h"
#include "windowtimings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

using samples::Content;

namespace {

const QSize sizes[] = {{1920, 1080}, {3840, 2160}};
const std::pair<Content, const char *> contents[] = {{Content::Equal, "equal"},
                                                     {Content::Typical, "typical"},
                                                     {Content::AllGreen, "allgreen"},
                                                     {Content::NeverBright, "neverbright"}};

const samples::Pair &pairFor(Content content, QSize size)
{
    static std::map<std::pair<int, int>, samples::Pair> made;
    const auto key = std::pair{int(content), size.width()};
    auto found = made.find(key);
    if (found == made.end())
        found = made.emplace(key, samples::makePair(content, size, 2021)).first;
    return found->second;
}

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Puts the pristine capture back without allocating, so every iteration
// starts from a capture without circles.
void restore(QImage &screen, const QImage &pristine)
{
    std::memcpy(screen.bits(), pristine.constBits(), size_t(pristine.sizeInBytes()));
}

// Reads two 32-bit pictures and writes a third: the memory traffic any pass
// 1 must pay.
void floorPass(benchmark::State &state, QSize size)
{
    const samples::Pair &pair = pairFor(Content::Typical, size);
    QImage out(size, QImage::Format_RGB32);
    for (auto _ : state) {
        const qsizetype count = qsizetype(size.width()) * size.height();
        const auto *a = reinterpret_cast<const quint32 *>(pair.screen.constBits());
        const auto *b = reinterpret_cast<const quint32 *>(pair.background.constBits());
        auto *o = reinterpret_cast<quint32 *>(out.bits());
        for (qsizetype i = 0; i < count; ++i)
            o[i] = a[i] ^ b[i];
        benchmark::DoNotOptimize(out.constBits());
        benchmark::ClobberMemory();
    }
}

void fastDetect(benchmark::State &state, Content content, QSize size)
{
    const samples::Pair &pair = pairFor(content, size);
    QImage screen = pair.screen.copy();
    QImage difference;
    detection::ScanWorkspace workspace;
    qsizetype finds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restore(screen, pair.screen);
        state.ResumeTiming();
        finds = detection::detect(screen, pair.background, difference, workspace).size();
    }
    state.counters["finds"] = double(finds);
}

void referenceDetect(benchmark::State &state, Content content, QSize size)
{
    const samples::Pair &pair = pairFor(content, size);
    QImage screen = pair.screen.copy();
    QImage difference(size, QImage::Format_RGB32);
    qsizetype finds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restore(screen, pair.screen);
        state.ResumeTiming();
        reference::differencePass(screen, pair.background, difference);
        finds = reference::scanPass(difference, screen, detection::greenThreshold,
                                    detection::brightThreshold)
                    .size();
    }
    state.counters["finds"] = double(finds);
}

// The whole "Find Objects" run of the window: conversion, both passes,
// results file, count, pixmaps and preview. Every iteration starts from a
// fresh capture, as a player's Find does; circles of an earlier run would
// turn "all green" into one find. A first run also gets a new window, so
// every buffer it fills is fresh memory, as on the first Find of a session.
void windowFind(benchmark::State &state, Content content, QSize size, bool firstRun)
{
    const samples::Pair &pair = pairFor(content, size);
    WorkFolder folder;
    pair.background.save(QStringLiteral("background.png"));
    std::unique_ptr<WindowUnderTest> finder;
    for (auto _ : state) {
        state.PauseTiming();
        if (firstRun || !finder) {
            finder.reset();
            finder = std::make_unique<WindowUnderTest>();
            finder->setOwnCapture(pair.screen);
        }
        finder->click("takescreenButton");
        state.ResumeTiming();
        finder->click("findButton");
    }
}

void waitExposed(const std::function<QWindow *()> &window);

// First Finds of 20 starts of the finder against warm Finds, each start
// with a background of the screen's size, so that its memory is warmed up
// as at a player's start. `pauseMs` after the window shows, the capture is
// taken, untimed, and the first Find timed: at once, sooner than any player
// clicks, or after a quick player's reaction. Each start's second Find is a
// warm one.
// Reports the medians and the first's median and largest ratio to the warm
// median. Run it under Xvfb with a screen of the size to measure.
void windowStarts(benchmark::State &state, int pauseMs)
{
    constexpr int starts = 20;
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    const samples::Pair &pair = pairFor(Content::Typical, size);
    WorkFolder folder;
    pair.background.save(QStringLiteral("background.png"));
    std::vector<double> first, warm;
    for (auto _ : state) {
        first.clear();
        warm.clear();
        for (int start = 0; start < starts; ++start) {
            auto finder = std::make_unique<WindowUnderTest>();
            finder->setOwnCapture(pair.screen);
            finder->window->show();
            waitExposed([&] { return finder->window->windowHandle(); });
            QTest::qWait(pauseMs);
            for (std::vector<double> *times : {&first, &warm}) {
                finder->click("takescreenButton");
                QElapsedTimer timer;
                timer.start();
                finder->click("findButton");
                times->push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            if (!finder->status().isEmpty())
                return state.SkipWithError(finder->status().toStdString().c_str());
        }
    }
    const double warmMedian = median(warm);
    state.counters["firstMs"] = median(first);
    state.counters["warmMs"] = warmMedian;
    state.counters["firstRatio"] = median(first) / warmMedian;
    state.counters["worstRatio"] = *std::max_element(first.begin(), first.end()) / warmMedian;
}

// Waits, within reason, until the window system shows the window; a widget
// or window paints when it is exposed.
void waitExposed(const std::function<QWindow *()> &window)
{
    QElapsedTimer waited;
    waited.start();
    while (!(window() && window()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Returns when the window system has carried out every request sent so far,
// so its share of the drawing is timed too: a one-pixel grab is a round trip.
void waitDrawn()
{
    QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1, 1);
}

// The rings are the one window that lets clicks through.
QWindow *visibleRings()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->flags().testFlag(Qt::WindowTransparentForInput))
            return window;
    }
    return nullptr;
}

void showAndPaint(QWidget *widget)
{
    widget->show();
    waitExposed([widget] { return widget->windowHandle(); });
    waitDrawn();
}

enum class ViewStep {
    Open, // a new finds view, shown and painted
    FirstRings, // a new finds view and its rings, the first time
    Rings, // the rings again on an open view
};

// What the user asks for after a Find, on a 4K capture. Run it on a screen
// of the capture's size (Xvfb) for rings across the whole capture.
void findsView(benchmark::State &state, Content content, QSize size, ViewStep step)
{
    const samples::Pair &pair = pairFor(content, size);
    QImage marked = pair.screen.copy();
    QImage difference;
    detection::ScanWorkspace workspace;
    const QList<QPoint> finds = detection::detect(marked, pair.background, difference, workspace);
    std::unique_ptr<FindsView> view;
    if (step == ViewStep::Rings) {
        view = std::make_unique<FindsView>();
        view->showFinds(marked, finds);
        showAndPaint(view.get());
    }
    for (auto _ : state) {
        if (step != ViewStep::Rings) {
            view = std::make_unique<FindsView>();
            view->showFinds(marked, finds);
            showAndPaint(view.get());
        }
        if (step != ViewStep::Open) {
            view->setRingsShown(true);
            waitExposed(visibleRings);
            waitDrawn();
        }
        state.PauseTiming();
        if (step == ViewStep::Rings)
            view->setRingsShown(false);
        else
            view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["finds"] = double(finds.size());
}

// The rings' shape alone, for the finds of a 4K capture.
void ringsShape(benchmark::State &state, Content content, QSize size)
{
    const samples::Pair &pair = pairFor(content, size);
    QImage marked = pair.screen.copy();
    QImage difference;
    detection::ScanWorkspace workspace;
    const QList<QPoint> finds = detection::detect(marked, pair.background, difference, workspace);
    qsizetype rectangles = 0;
    for (auto _ : state)
        rectangles = RingOverlay::ringsRegion(finds, 1).rectCount();
    state.counters["rectangles"] = double(rectangles);
}

// What the window does around the passes, one step at a time.
void pixmapFromImage(benchmark::State &state, QSize size)
{
    const QImage image = pairFor(Content::Typical, size).screen;
    for (auto _ : state)
        benchmark::DoNotOptimize(QPixmap::fromImage(image).cacheKey());
}

void previewScaling(benchmark::State &state, QSize size)
{
    const QPixmap pixmap = QPixmap::fromImage(pairFor(Content::Typical, size).screen);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pixmap.scaled(QSize(640, 480), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .cacheKey());
}

// The moved-map check a Find makes: on the same view its sample alone, on a
// moved map the whole search.
void mapShift(benchmark::State &state, QSize size, Content content, QPoint moved)
{
    const samples::Pair pair = moved.isNull() ? pairFor(content, size)
                                              : samples::makeMovedPair(content, size, 2021, moved);
    for (auto _ : state)
        benchmark::DoNotOptimize(detection::findMapShift(pair.screen, pair.background));
}

void registerAll()
{
    for (QSize size : sizes) {
        const std::string at = sizeName(size).toStdString();
        benchmark::RegisterBenchmark(("BM_Floor/" + at).c_str(), floorPass, size)
            ->Unit(benchmark::kMillisecond);
        for (const auto &[content, name] : contents) {
            benchmark::RegisterBenchmark(("BM_Detect/fast/" + std::string(name) + "/" + at).c_str(),
                                         fastDetect, content, size)
                ->Unit(benchmark::kMillisecond);
        }
        for (const auto &[content, name] : contents) {
            // A 4K never-bright run takes seconds.
            benchmark::RegisterBenchmark(
                ("BM_Detect/reference/" + std::string(name) + "/" + at).c_str(), referenceDetect,
                content, size)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    const QSize large = sizes[1];
    const std::string at = sizeName(large).toStdString();
    // The same view, a map moved by (-3, 2), and one that changed all over
    // (every shift differs): the sample alone, the whole search, the coarse
    // pass alone.
    for (const auto &[content, moved, name] : {std::tuple{Content::Typical, QPoint(), "unmoved"},
                                               std::tuple{Content::Typical, QPoint(-3, 2), "moved"},
                                               std::tuple{Content::AllGreen, QPoint(), "changed"}})
        benchmark::RegisterBenchmark(("BM_MapShift/" + std::string(name) + "/" + at).c_str(),
                                     mapShift, large, content, moved)
            ->Unit(benchmark::kMicrosecond);
    for (const auto &[content, name] : contents) {
        for (const bool firstRun : {false, true}) {
            const std::string kind = firstRun ? "window-first/" : "window/";
            benchmark::RegisterBenchmark(
                ("BM_FindObjects/" + kind + std::string(name) + "/" + at).c_str(), windowFind,
                content, large, firstRun)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // The quickest reaction to a window that appears: a quarter of a second.
    for (const auto &[pauseMs, pace] : {std::pair{0, "atOnce"}, std::pair{250, "playersPace"}}) {
        benchmark::RegisterBenchmark(
            ("BM_FindObjects/window-starts/" + std::string(pace) + "/typical/screen").c_str(),
            windowStarts, pauseMs)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (Content content : {Content::Typical, Content::AllGreen}) {
        const char *name = content == Content::Typical ? "typical" : "allgreen";
        for (const auto &[step, stepName] :
             {std::pair{ViewStep::Open, "open"}, std::pair{ViewStep::FirstRings, "openWithRings"},
              std::pair{ViewStep::Rings, "ringsAgain"}}) {
            benchmark::RegisterBenchmark(
                ("BM_FindsView/" + std::string(stepName) + "/" + name + "/" + at).c_str(),
                findsView, content, large, step)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(
            ("BM_FindsView/ringsShape/" + std::string(name) + "/" + at).c_str(), ringsShape,
            content, large)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("BM_WindowStep/pixmapFromImage/" + at).c_str(), pixmapFromImage,
                                 large)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_WindowStep/previewScaling/" + at).c_str(), previewScaling,
                                 large)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

void registerPngCodec(); // bench_pngcodec.cpp
void registerWindowCommands(); // bench_window.cpp
#ifdef OSTREL_BENCH_PORTAL
void registerPortalBench(); // bench_portal.cpp
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerAll();
    registerPngCodec();
    registerWindowCommands();
#ifdef OSTREL_BENCH_PORTAL
    registerPortalBench();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
