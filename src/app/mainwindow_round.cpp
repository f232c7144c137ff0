// The round of a capture: the finder's windows step off the desktop, the
// grab waits until what they uncovered is drawn again, and after a round
// from the game the rings go up.
#include "app/mainwindow.h"

#include "app/findsview.h"
#include "app/mainwindowform.h"
#include "capture/screensource.h"
#include "files/imagefiles.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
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

// The grab asks on this timer whether what it waits for has happened.
void MainWindow::setUpCaptureTimer()
{
    captureTimer.setInterval(repaintCheckMs);
    connect(&captureTimer, &QTimer::timeout, this, &MainWindow::captureOnceRepainted);
}

void MainWindow::playRound()
{
    if (captureTimer.isActive() || roundPending)
        return;
    roundPending = true;
    on_takescreenButton_clicked();
}

void MainWindow::on_takescreenButton_clicked()
{
    if (captureTimer.isActive())
        return;
    // Every capture, and so every background, is taken with the same small
    // footprint; the large window would hide part of the map from the grab
    // and leave its own picture in it.
    captureFromReview = reviewState || reviewBeforeRings;
    reviewBeforeRings = false;
    // Rings on the desktop must never enter a capture either, nor what they
    // leave behind until the windows below have repainted. The finds view
    // steps aside for the grab as well, and comes back after it.
    const bool ringsRemoved = findsView && findsView->ringsShown();
    const bool viewMoved = findsView && findsView->isVisible();
    const bool windowShrinks = reviewState && isVisible();
    QScreen *grabbed = screen();
    QList<QRect> leaving;
    if (windowShrinks)
        leaving << frameGeometry();
    if (viewMoved)
        leaving << findsView->frameGeometry();
    QList<QWindow *> shownBefore;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            shownBefore << window;
    // Where the compact window comes, the screen shows the finder anyway.
    const QRect compact(
        windowShrinks ? compactAt : pos(),
        compactSize.grownBy(windowHandle() ? windowHandle()->frameMargins() : QMargins()));
    leavingSamples.clear();
    if (grabbed)
        sampleLeavingScreen(grabbed, leaving, compact);
    if (findsView)
        findsView->setAside(true);
    enterCompactState();

    expectedWindows.clear();
    for (QWindow *window : std::as_const(shownBefore))
        if (!window->isVisible())
            expectedWindows << WindowSync::Expected{window, QRect()};
    if (windowShrinks)
        expectedWindows << WindowSync::Expected{windowHandle(), compact};
    if (windowShrinks || ringsRemoved || viewMoved) {
        repaintWait.start();
        captureTimer.start();
    } else {
        captureScreen();
    }
}

// Notes what `screen` shows now at points of the rings and of the frames
// about to leave it. A point where the background shows the same could not
// tell a repaint, nor can one where the compact window comes.
void MainWindow::sampleLeavingScreen(QScreen *screen, const QList<QRect> &leaving,
                                     const QRect &staying)
{
    const QRect area = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    auto telling = [&](QPoint at, QRgb shown) {
        const QPoint pixel = (QPointF(at) * ratio).toPoint();
        return !staying.contains(at + area.topLeft())
            && (!backgroundReady || !backgroundImage.rect().contains(pixel)
                || !nearlyEqual(shown, backgroundImage.pixel(pixel)));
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
    if (findsView && findsView->ringsShown() && capturedScreen == screen) {
        for (const QPoint &point : findsView->ringSamples(ringsChecked)) {
            const QPoint at = (QPointF(point) / ratio).toPoint();
            if (!QRect(QPoint(), area.size()).contains(at))
                continue;
            const QImage shown = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
            if (!shown.isNull() && telling(at, shown.pixel(0, 0)))
                leavingSamples << ScreenSample{at, shown.pixel(0, 0)};
        }
    }
}

void MainWindow::captureOnceRepainted()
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
bool MainWindow::screenRepainted()
{
    QScreen *screen = this->screen();
    if (!screen)
        return true;
    const qreal ratio = screen->devicePixelRatio();
    leavingSamples.removeIf([&](const ScreenSample &sample) {
        const QImage shown = screen->grabWindow(0, sample.at.x(), sample.at.y(), 1, 1).toImage();
        if (shown.isNull())
            return false;
        const QRgb now = shown.pixel(0, 0);
        const QPoint pixel = (QPointF(sample.at) * ratio).toPoint();
        return !nearlyEqual(now, sample.shown)
            || (backgroundReady && backgroundImage.rect().contains(pixel)
                && nearlyEqual(now, backgroundImage.pixel(pixel)));
    });
    return leavingSamples.isEmpty();
}

void MainWindow::captureScreen()
{
    // The screen the player put the finder on is the one with the game.
    QScreen *screen = this->screen();
    QPixmap grabbed = screenSource ? screenSource->grab(screen) : QPixmap();
    const bool round = std::exchange(roundPending, false);
    inRound = round;
    if (grabbed.isNull()) {
        // Keep the previous capture rather than comparing against nothing.
        if (captureFromReview && !round)
            enterReviewState();
        if (findsView)
            findsView->setAside(false);
        const QString why = screenSource ? screenSource->problem() : QString();
        reportProblem(why.isEmpty() ? tr("Could not capture the screen") : why);
        emit captureFinished();
        inRound = false;
        if (round)
            emit roundFinished();
        return;
    }
    clearFinds();
    screenPixmap = grabbed;
    capturedScreen = screen;
    screenImage = screenPixmap.toImage();
    showInPreview(screenPixmap);
    if (round)
        form->screenlabel->show();
    else
        enterReviewState();
    showCount(QString());
    statusBar()->clearMessage();

    if (backgroundReady && backgroundImage.size() != screenImage.size()) {
        showMessage(
            QStringLiteral("Background file has wrong resolution!"),
            tr("The background is %1, the capture %2.\n"
               "Press Save as BG to use this capture as the new background.")
                .arg(files::sizeText(backgroundImage.size()), files::sizeText(screenImage.size())));
        backgroundReady = false;
    }
    // A round keeps the view aside until its rings are up.
    if (findsView && !round)
        findsView->setAside(false);
    emit captureFinished();
    if (round)
        finishRound();
}

void MainWindow::finishRound()
{
    if (findObjects()) {
        // Where the player looks from the game: the compact window, above the
        // game again where the window manager allows it, without the focus.
        if (statusBar()->currentMessage().isEmpty())
            statusBar()->showMessage(tr("%n found", nullptr, int(lastFinds.size())));
        makeFindsView()->setRingsShown(true);
        raise();
    }
    if (findsView)
        findsView->setAside(false);
    inRound = false;
    emit roundFinished();
}

void MainWindow::removeRings()
{
    if (findsView)
        findsView->removeRings();
}

void MainWindow::ringsShownChanged(bool shown)
{
    // No window of the finder may hide a find the rings point at; the compact
    // one stays, at the place the player chose over water.
    if (shown) {
        reviewBeforeRings = reviewBeforeRings || reviewState;
        enterCompactState();
    } else if (std::exchange(reviewBeforeRings, false)) {
        enterReviewState();
    }
    if (shown)
        showCountWithRings();
}

void MainWindow::showCountWithRings()
{
    // Also over the compact window's place, along its bottom edge, where its
    // status line is: a window manager may keep the finder under the game.
    const QPoint clientOffset = geometry().topLeft() - frameGeometry().topLeft();
    const QPoint corner = compactAt + clientOffset + QPoint(0, compactSize.height() - 1);
    findsView->setRingsNote(tr("%n found", nullptr, int(lastFinds.size())), corner);
}

void MainWindow::pointedAt(QPoint position)
{
    if (reviewState && frameGeometry().contains(position))
        enterCompactState();
}
