#include "app/round.h"

#include "capture/screenchoice.h"

#include "app/finds.h"
#include "app/findsview.h"
#include "capture/screensource.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// The longest the window manager, a compositor and the programs under the
// finder get to repaint what the shrunken window uncovered before the desktop
// is grabbed, for a window system that never tells.
constexpr int repaintDelayMs = 200;
// How often the window system and the screen are asked meanwhile, at how many
// finds' rings, and at a grid of how many points across each leaving frame.
constexpr int repaintCheckMs = 2;
constexpr int ringsChecked = 8;
// Points of a leaving frame: a grid this many across and down, of which at
// most so many that can tell a repaint are watched.
constexpr int frameGridAcross = 16;
constexpr int framePointsKept = 24;

// A map drawn again differs from its background by a little noise at most;
// the rings' red differs from any green map by far more.
bool nearlyEqual(QRgb a, QRgb b)
{
    constexpr int noise = 16;
    return qAbs(qRed(a) - qRed(b)) <= noise && qAbs(qGreen(a) - qGreen(b)) <= noise
        && qAbs(qBlue(a) - qBlue(b)) <= noise;
}

} // namespace

Round::Round(QWidget &finder, Finds &finds, std::function<Scene()> scene,
             std::unique_ptr<ScreenSource> source, std::unique_ptr<WindowSync> sync)
    : finder(finder),
      finds(finds),
      scene(std::move(scene)),
      screenSource(std::move(source)),
      windowSync(std::move(sync))
{
    // The grab asks on this timer whether what it waits for has happened.
    captureTimer.setInterval(repaintCheckMs);
    connect(&captureTimer, &QTimer::timeout, this, &Round::captureOnceRepainted);
}

Round::~Round() = default;

void Round::setScreenSource(std::unique_ptr<ScreenSource> source)
{
    screenSource = std::move(source);
}

void Round::setWindowSync(std::unique_ptr<WindowSync> sync)
{
    windowSync = std::move(sync);
}

void Round::takeScreen()
{
    begin(false);
}

void Round::play()
{
    begin(true);
}

void Round::removeRings()
{
    finds.removeRings();
}

void Round::clearFromGame()
{
    // The large window would grow over the game.
    if (current == State::RingsOverReview)
        current = State::Idle;
    finds.dismissRings();
}

// The screen a capture takes, judged by the compact window's place every
// time, so that overlapping or mirrored monitors give the last one again.
QScreen *Round::standingScreen(const QRect &compactFrame) const
{
    QScreen *chosen = capture::standingScreen(compactFrame, finds.screen());
    return chosen ? chosen : finder.screen();
}

void Round::begin(bool round)
{
    const Scene now = scene();
    switch (current) {
    case State::Idle:
        current = round ? State::RoundCapture
            : now.large ? State::CaptureFromReview
                        : State::Capture;
        break;
    case State::RingsOverReview:
        current = round ? State::RoundCapture : State::CaptureFromReview;
        break;
    case State::Capture:
    case State::CaptureFromReview:
    case State::RoundCapture:
    case State::RoundFind:
        // One capture at a time.
        return;
    }
    // Every capture, and so every background, is taken with the same small
    // footprint; the large window would hide part of the map from the grab
    // and leave its own picture in it.
    // Rings on the desktop must never enter a capture either, nor what they
    // leave behind until the windows below have repainted. The finds view
    // steps aside for the grab as well, and comes back after it.
    const bool ringsRemoved = finds.ringsShown();
    const FindsView *view = finds.view();
    const bool viewMoved = view && view->isVisible();
    const bool windowShrinks = now.large && finder.isVisible();
    QScreen *grabbed = standingScreen(now.compactFrame);
    grabbing = grabbed;
    QList<QRect> leaving;
    if (windowShrinks)
        leaving << finder.frameGeometry();
    if (viewMoved)
        leaving << view->frameGeometry();
    QList<QWindow *> shownBefore;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            shownBefore << window;
    background = now.background;
    leavingSamples.clear();
    if (grabbed)
        sampleLeavingScreen(grabbed, leaving, now.compactFrame);
    finds.setAside(true);
    emit compactWanted();

    expectedWindows.clear();
    for (QWindow *window : std::as_const(shownBefore))
        if (!window->isVisible())
            expectedWindows << WindowSync::Expected{window, QRect()};
    if (windowShrinks)
        expectedWindows << WindowSync::Expected{finder.windowHandle(), now.compactFrame};
    if (windowShrinks || ringsRemoved || viewMoved) {
        repaintWait.start();
        captureTimer.start();
    } else {
        captureScreen();
    }
}

// Whether the background shows much the same at `at` (device-independent
// pixels of a screen of `ratio`) as `shown`.
bool Round::nearBackground(QPoint at, qreal ratio, QRgb shown) const
{
    const QPoint pixel = (QPointF(at) * ratio).toPoint();
    return background.rect().contains(pixel) && nearlyEqual(shown, background.pixel(pixel));
}

// Notes what `screen` shows now at points of the rings and of the frames
// about to leave it. A point where the background shows the same could not
// tell a repaint, nor can one where the compact window comes.
void Round::sampleLeavingScreen(QScreen *screen, const QList<QRect> &leaving, const QRect &staying)
{
    const QRect area = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    auto telling = [&](QPoint at, QRgb shown) {
        return !staying.contains(at + area.topLeft()) && !nearBackground(at, ratio, shown);
    };
    for (const QRect &frame : leaving) {
        // One grab of the whole frame, then a grid over it.
        const QRect seen = frame.intersected(area).translated(-area.topLeft());
        if (seen.isEmpty())
            continue;
        const QImage shot
            = screen->grabWindow(0, seen.x(), seen.y(), seen.width(), seen.height()).toImage();
        if (shot.isNull())
            continue;
        QList<ScreenSample> candidates;
        for (int i = 0; i < frameGridAcross; ++i) {
            for (int j = 0; j < frameGridAcross; ++j) {
                const QPoint offset(seen.width() * (2 * i + 1) / (2 * frameGridAcross),
                                    seen.height() * (2 * j + 1) / (2 * frameGridAcross));
                const QPoint inShot = (QPointF(offset) * ratio).toPoint();
                if (!shot.rect().contains(inShot))
                    continue;
                const QRgb shown = shot.pixel(inShot);
                if (telling(seen.topLeft() + offset, shown))
                    candidates << ScreenSample{seen.topLeft() + offset, shown};
            }
        }
        const qsizetype step = qMax<qsizetype>(1, candidates.size() / framePointsKept);
        for (qsizetype k = 0; k < candidates.size(); k += step)
            leavingSamples << candidates[k];
    }
    const FindsView *view = finds.view();
    if (view && view->ringsShown() && finds.screen() == screen) {
        for (const QPoint &point : view->ringSamples(ringsChecked)) {
            const QPoint at = (QPointF(point) / ratio).toPoint();
            if (!QRect(QPoint(), area.size()).contains(at))
                continue;
            const QImage shown = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
            if (!shown.isNull() && telling(at, shown.pixel(0, 0)))
                leavingSamples << ScreenSample{at, shown.pixel(0, 0)};
        }
    }
}

void Round::captureOnceRepainted()
{
    // A window system that never says so still gets the grab, after the bound.
    if (repaintWait.elapsed() < repaintDelayMs
        && !(windowSync->caughtUp(expectedWindows) && screenRepainted()))
        return;
    captureTimer.stop();
    expectedWindows.clear();
    leavingSamples.clear();
    captureScreen();
}

// Whether the screen shows, at every point sampled, something else than
// before or the background: what was below has been drawn again there.
bool Round::screenRepainted()
{
    QScreen *screen = grabbing ? grabbing.data() : finder.screen();
    if (!screen)
        return true;
    const qreal ratio = screen->devicePixelRatio();
    leavingSamples.removeIf([&](const ScreenSample &sample) {
        const QImage shown = screen->grabWindow(0, sample.at.x(), sample.at.y(), 1, 1).toImage();
        if (shown.isNull())
            return false;
        const QRgb now = shown.pixel(0, 0);
        return !nearlyEqual(now, sample.shown) || nearBackground(sample.at, ratio, now);
    });
    return leavingSamples.isEmpty();
}

void Round::captureScreen()
{
    // The screen the player put the finder on is the one with the game.
    QScreen *screen = grabbing ? grabbing.data() : finder.screen();
    const QPixmap picture = screenSource ? screenSource->grab(screen) : QPixmap();
    // The source's own words where it has them: what the player can do about it.
    const QString why = screenSource ? screenSource->problem() : QString();
    const QString failed = why.isEmpty() ? tr("Could not capture the screen") : why;
    background = QImage();
    const State asked = std::exchange(current, State::Idle);
    switch (asked) {
    case State::Capture:
    case State::CaptureFromReview:
        if (picture.isNull()) {
            // Keep the previous capture rather than comparing against nothing.
            if (asked == State::CaptureFromReview)
                emit reviewWanted();
            finds.setAside(false);
            emit problem(failed);
        } else {
            emit captured(picture, screen);
            finds.setAside(false);
        }
        emit captureFinished();
        break;
    case State::RoundCapture:
        if (picture.isNull()) {
            // Not back over the game: the view waits for the player. The
            // problem is the round's, said without a box.
            finds.stayAway();
            current = asked;
            emit problem(failed);
            current = State::Idle;
            emit captureFinished();
            emit roundFinished();
        } else {
            // A round keeps the view aside until its rings are up.
            current = State::RoundFind;
            emit captured(picture, screen);
            emit captureFinished();
            finishRound();
        }
        break;
    case State::Idle:
    case State::RingsOverReview:
    case State::RoundFind:
        // Nothing asked for a grab.
        current = asked;
        break;
    }
}

void Round::finishRound()
{
    emit findWanted();
    // The finder is not raised over the game: a window manager may hand a
    // raised window the focus (xfwm4 does). The rings' note says the count
    // at the compact window's place.
    if (finds.ready())
        finds.showRings();
    // The view comes back when the rings go at the finder; without rings it
    // waits for the player, as it would come up over the game.
    if (finds.ringsShown())
        finds.setAside(false);
    else
        finds.stayAway();
    current = State::Idle;
    emit roundFinished();
}

void Round::ringsShownChanged(bool shown, bool large)
{
    // No window of the finder may hide a find the rings point at; the compact
    // one stays, at the place the player chose over water.
    switch (current) {
    case State::Idle:
        if (shown && large)
            current = State::RingsOverReview;
        break;
    case State::RingsOverReview:
        if (!shown) {
            current = State::Idle;
            emit reviewWanted();
        }
        break;
    case State::Capture:
    case State::CaptureFromReview:
    case State::RoundCapture:
    case State::RoundFind:
        // The capture puts the windows where it wants them.
        break;
    }
    if (shown)
        emit compactWanted();
}
