#pragma once

#include "capture/windowsync.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>

class Finds;
class QScreen;
class QWidget;
class ScreenSource;

// A capture and what goes with it: the finder's windows step off the
// desktop, the grab waits until what they uncovered is drawn again, and a
// round from the game goes on to Find Objects and the rings, keeping the
// window compact. The rings send the window compact while they are up.
class Round : public QObject
{
    Q_OBJECT

public:
    enum class State {
        // No capture under way; rings that go leave the window as it is.
        Idle,
        // Rings are up, and the window was large before they came: it grows
        // again when they go.
        RingsOverReview,
        // Take Screen pressed in the compact window: waiting for the screen,
        // then the grab.
        Capture,
        // Take Screen pressed in the large window, or over rings that came
        // from it: as Capture, and a failed grab gives the large window back.
        CaptureFromReview,
        // The player's round from the game: waiting for the screen, then the
        // grab.
        RoundCapture,
        // The round's capture is in: Find Objects, then the rings.
        RoundFind,
    };
    Q_ENUM(State)

    // The finder's window as a capture begins, and the map it should show.
    struct Scene
    {
        // The window is in its large (review) state.
        bool large = false;
        // Where the compact window's frame comes, on the desktop.
        QRect compactFrame;
        // The map without collectibles, null when none fits the screen.
        QImage background;
    };

    // Captures the screen `finder` is on; `scene` says how the finder stands.
    Round(QWidget &finder, Finds &finds, std::function<Scene()> scene,
          std::unique_ptr<ScreenSource> source, std::unique_ptr<WindowSync> sync);
    ~Round() override;

    void setScreenSource(std::unique_ptr<ScreenSource> source);
    void setWindowSync(std::unique_ptr<WindowSync> sync);
    State state() const { return current; }

    // The rings came or went; `large` is whether the window is in its large
    // state as they come.
    void ringsShownChanged(bool shown, bool large);

public slots:
    // "Take Screen": a capture, then the large window with it.
    void takeScreen();
    // The key's round: a capture in the compact state, Find Objects, and the
    // rings on the desktop, without taking the focus.
    void play();
    // Rings off the desktop, and the finder's windows back where they were:
    // Esc at the finder.
    void removeRings();
    // The key's second action: rings off the desktop, and nothing of the
    // finder comes over the game or takes its focus; the view waits for the
    // player to open it.
    void clearFromGame();

signals:
    // The window's states, as the capture and the rings ask for them.
    void compactWanted();
    void reviewWanted();
    // A capture of `screen` to take in; in RoundFind the window stays compact.
    void captured(const QPixmap &picture, QScreen *screen);
    // The round's Find Objects; it leaves finds when it could run.
    void findWanted();
    // A problem the player should read.
    void problem(const QString &text);
    // A line the player may read, which asks nothing of them: the status
    // line alone, never a box.
    void notice(const QString &text);
    // A capture has ended, with a new picture or with a problem reported; the
    // grab itself may wait for the screen to repaint.
    void captureFinished();
    // A round has ended: rings are up, or there was nothing to ring, or a
    // problem was reported.
    void roundFinished();

private:
    // A point of the screen and what it showed before the windows left.
    struct ScreenSample
    {
        QPoint at;
        QRgb shown;
    };

    void begin(bool round);
    void sampleLeavingScreen(QScreen *screen, const QList<QRect> &leaving, const QRect &staying);
    void captureOnceRepainted();
    bool screenRepainted();
    void captureScreen();
    void finishRound();
    bool nearBackground(QPoint at, qreal ratio, QRgb shown) const;
    QScreen *standingScreen(const QRect &compactFrame) const;

    QWidget &finder;
    Finds &finds;
    // The screen the capture under way takes, chosen as it began.
    QPointer<QScreen> grabbing;
    std::function<Scene()> scene;
    std::unique_ptr<ScreenSource> screenSource;
    std::unique_ptr<WindowSync> windowSync;
    State current = State::Idle;

    QTimer captureTimer;
    QElapsedTimer repaintWait;
    // What the grab waits for: the window system to have moved or hidden
    // the finder's windows, and the screen to show something else than they
    // and the rings did at these points (in device-independent pixels of
    // the screen), or the map.
    QList<WindowSync::Expected> expectedWindows;
    QList<ScreenSample> leavingSamples;
    QImage background;
};
