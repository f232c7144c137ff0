// Take Screen in a Wayland session against the desktop portal's own shot,
// interleaved: what reading the shot, removing it, the preview and the large
// window add to the portal's answer; and through the compositor's copies,
// against the portal's shot and grim's.
#include "capture/portalrequest.h"
#include "support/samplemaps.h"
#include "windowfixture.h"
#include "windowtimings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QProcess>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Waits for a request's Response, as any client of the portal must.
class Answer : public QObject
{
    Q_OBJECT

public:
    bool answered = false;
    QString uri;

public slots:
    void respond(uint code, const QVariantMap &results)
    {
        answered = true;
        if (code == 0)
            uri = results.value(QStringLiteral("uri")).toString();
    }
};

// One non-interactive Screenshot call until the portal names its file (the
// wlr portal's is grim's), in milliseconds; the file is removed untimed.
double portalShotMs()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = portal::uniqueToken();
    const QString path = portal::pathOf(bus, QStringLiteral("request"), token);
    Answer answer;
    portal::listenForResponse(bus, path, &answer, SLOT(respond(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        portal::service, portal::path, QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false}};
    QElapsedTimer timer;
    timer.start();
    bus.asyncCall(call);
    while (!answer.answered && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    portal::stopListeningForResponse(bus, path, &answer, SLOT(respond(uint, QVariantMap)));
    if (answer.uri.isEmpty())
        return -1;
    QFile::remove(QUrl(answer.uri).toLocalFile());
    return ms;
}

// grim's own shot of the output, a process of its own from start to end,
// in milliseconds; PPM, which it writes without compressing.
double grimShotMs()
{
    QProcess grim;
    QElapsedTimer timer;
    timer.start();
    grim.start(QStringLiteral("grim"),
               {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("/dev/null")});
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// How the finder under test captures, and what its presses are timed with.
enum class Capture { Portal, ScreenCopy };

// "Take Screen" pressed in the compact window until the preview shows in
// the large one, in turns with the portal's own shot and, beside the
// compositor's copies, grim's. Run it in the headless sway of the tests at
// 4K (the README says how); the map is painted by swaybg.
void takeScreenInSway(benchmark::State &state, Capture capture)
{
    constexpr int presses = 15;
    const QString output = qEnvironmentVariable("OSTREL_SWAY_OUTPUT");
    // Or the GNOME session that tests/with-gnome.sh starts by hand.
    const QString gnomeTools = qEnvironmentVariable("OSTREL_GNOME_TOOLS");
    if (QGuiApplication::platformName() != QLatin1String("wayland")
        || (output.isEmpty() && gnomeTools.isEmpty()))
        return state.SkipWithError(
            "needs the sway session of the tests (tests/with-sway.sh) or tests/with-gnome.sh");
    QScreen *screen = QGuiApplication::primaryScreen();
    // Qt's ratio may be rounded; the map fills the output's own pixels.
    const QSize size = screen->geometry().size()
        * qEnvironmentVariable("OSTREL_SWAY_SCALE", QStringLiteral("1")).toDouble();
    const samples::Pair &pair = samples::makePair(samples::Content::Typical, size, 1);
    WorkFolder folder;
    pair.background.save(QStringLiteral("background.png"));
    pair.screen.save(QStringLiteral("map.png"));
    const QString map = QDir::current().filePath(QStringLiteral("map.png"));
    const int painted = output.isEmpty()
        ? QProcess::execute(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("source \"$0\" && allow_screenshots && paint_map \"$1\""), gnomeTools,
             map})
        : QProcess::execute(QStringLiteral("swaymsg"),
                            {QStringLiteral("output"), output, QStringLiteral("bg"), map,
                             QStringLiteral("stretch")});
    if (painted != 0)
        return state.SkipWithError("could not paint the map");
    // The finder picks its source as it starts.
    const QByteArray setting = qgetenv("OSTREL_CAPTURE");
    qputenv("OSTREL_CAPTURE", capture == Capture::Portal ? "portal" : "");
    WindowUnderTest finder;
    qputenv("OSTREL_CAPTURE", setting);
    finder.window->show();
    if (!QTest::qWaitForWindowExposed(finder.window.get()))
        return state.SkipWithError("the finder did not show");
    QSignalSpy captured(&finder.window->round(), &Round::captureFinished);
    auto press = [&] {
        QElapsedTimer timer;
        timer.start();
        takeScreenMs(finder, captured);
        // Until the preview is drawn in the large window.
        QCoreApplication::processEvents();
        return double(timer.nsecsElapsed()) / 1e6;
    };
    // The portal and its backends start on first use, and the finder's
    // copies make their memory.
    press();
    std::vector<double> take, portal, grim;
    for (auto _ : state) {
        for (int i = 0; i < presses; ++i) {
            finder.click("resizeButton");
            QTest::qWait(100);
            take.push_back(press());
            QTest::qWait(100);
            portal.push_back(portalShotMs());
            if (capture == Capture::ScreenCopy) {
                QTest::qWait(100);
                grim.push_back(grimShotMs());
            }
        }
    }
    if (!finder.status().isEmpty() || *std::min_element(portal.begin(), portal.end()) < 0
        || (!grim.empty() && *std::min_element(grim.begin(), grim.end()) < 0))
        return state.SkipWithError(("no capture: " + finder.status().toStdString()).c_str());
    state.counters["takeScreenMs"] = median(take);
    state.counters["portalMs"] = median(portal);
    state.counters["ratio"] = median(take) / median(portal);
    if (!grim.empty()) {
        state.counters["grimMs"] = median(grim);
        state.counters["grimRatio"] = median(take) / median(grim);
    }
}

} // namespace

void registerPortalBench()
{
    benchmark::RegisterBenchmark("BM_TakeScreen/portal", takeScreenInSway, Capture::Portal)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_TakeScreen/screencopy", takeScreenInSway, Capture::ScreenCopy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

#include "bench_portal.moc"
