#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <memory>

class FindsPicture;
class FindsModel;
class QBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QScreen;
class QScrollArea;
class RingOverlay;

// The "Finds" window: the marked capture at full size next to the list of
// finds, and the rings on the desktop. It holds the capture the window
// already has (shared, never copied) and the same finds the results file was
// written from.
class FindsView : public QWidget
{
    Q_OBJECT

public:
    explicit FindsView(QWidget *parent = nullptr);
    ~FindsView() override;

    // Finds are the top-left positions the scan returned, in pixels of a
    // capture of `desktop` (the primary screen when null).
    void showFinds(const QImage &marked, const QList<QPoint> &finds, QScreen *desktop = nullptr);
    // Lets go of the capture and the finds and removes the rings.
    void clear();

    // While the rings are up the view steps off the desktop, so that it hides
    // no find, and comes back where it was when they go.
    void setRingsShown(bool shown);
    // True when there were rings, so the screen below them is being repainted.
    bool removeRings();
    bool ringsShown() const;
    // Off the desktop while it is grabbed, rings and all; back after, unless
    // rings have come up meanwhile.
    void setAside(bool aside);
    // Points on the rings, in device pixels of the capture, a few per find
    // for up to `most` of them.
    QList<QPoint> ringSamples(int most) const;
    // The screen the finds and the rings are on.
    QScreen *desktopScreen() const;
    // A line shown with the rings, its bottom-left corner at `corner` on the
    // desktop.
    void setRingsNote(const QString &text, QPoint corner);
    // The note alone, without rings, for a round with nothing to ring: it
    // goes as the rings do, and the view stays away meanwhile.
    void showNote(const QString &text, QPoint corner);
    // The rings taken away from the game: the view stays off the desktop
    // until the player opens it, so that nothing comes over the game.
    void dismissRings();
    // Off the desktop, rings or not, until the player opens it.
    void stayAway();

    // Pixels of a capture of `capture`'s size per device-independent pixel
    // of `screen`. Where the desktop's portal takes the shot, its width over
    // the screen's: Qt's ratio may be the output scale rounded up (2 for 1.25
    // on Wayland), the shot's is not. Elsewhere Qt's ratio.
    static qreal captureRatio(QSize capture, const QScreen *screen);

    // The frame `frame` moved, and shrunk only where it must, to stay inside
    // `available` without overlapping `avoid`, as little as it can.
    static QRect clearOf(const QRect &frame, const QRect &avoid, const QRect &available);
    // Where a view of client size `size` with window frame `margins` opens:
    // clear of `avoid` where a room beside it holds at least `smallest` (and
    // a useful view), shrunk to it if need be, and over it otherwise; always
    // inside `available`, at any scale.
    static QRect openingFrame(QSize size, QSize smallest, const QMargins &margins,
                              const QRect &avoid, const QRect &available);
    // Device pixels per capture pixel; fit picks one that shows it all.
    void setZoom(qreal zoom);
    void zoomToFit();
    qreal zoom() const;
    // The capture pixel in the middle of the visible part of the picture.
    QPointF visibleCentre() const;

    // The next or the previous find not collected yet, after the current one
    // and round again, centred and ringed in yellow; nothing when all are
    // collected.
    void selectNext();
    void selectPrevious();
    // The current find collected, or not any more: dimmed in the list, its
    // ring off the desktop; then the next find.
    void toggleCollected();
    int currentFind() const;
    // Finds not collected yet.
    int findsLeft() const;
    int findsCount() const { return int(finds.size()); }

    // What the Copy button puts on the clipboard: the results lines.
    QString resultsText() const;
    const QImage &shownPicture() const;

signals:
    void ringsShownChanged(bool shown);
    // The pointer was moved to a find, at this desktop position.
    void pointedAt(QPoint position);
    // A find was marked collected or not: `left` of them are still to get.
    void findsLeftChanged(int left);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QBoxLayout *makeButtons();
    QWidget *makePanes();
    void selectFind(int row);
    void step(int direction);
    QList<QPoint> ringedFinds() const;
    void pointAt(int row);
    void copyResults();
    void applyZoom(qreal newZoom, QPointF anchor);
    qreal fitZoom() const;
    void stepOff();
    void comeBackIfFree();
    // Whether the rings on the desktop would be a window that takes the
    // player's clicks.
    bool ringsTakeClicks() const;

    QList<QPoint> finds;
    QPointer<QScreen> desktop;
    // Hidden by the view itself, for the rings or a grab, at `placeBefore`.
    bool steppedOff = false;
    bool aside = false;
    QPoint placeBefore;
    bool fitting = true;
    FindsPicture *picture = nullptr;
    QScrollArea *scrollArea = nullptr;
    FindsModel *model = nullptr;
    QListView *list = nullptr;
    QPushButton *ringsButton = nullptr;
    QPushButton *copyButton = nullptr;
    QPushButton *collectedButton = nullptr;
    QPushButton *previous = nullptr;
    QPushButton *next = nullptr;
    // What the desktop does not allow and the view does instead: moving the
    // pointer, rings that let clicks through.
    QLabel *desktopNote = nullptr;
    bool pointerMoves = true;
    // Made when the rings are first asked for.
    std::unique_ptr<RingOverlay> overlay;
};
