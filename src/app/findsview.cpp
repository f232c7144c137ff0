/*
 * Shows the finds as a list beside a zoomable capture, and puts their rings on the desktop through
 * an overlay made at first need. A row made current in the list, by hand or by the step buttons,
 * reaches selectFind, which highlights and centres it. setRingsShown hides the window before rings
 * go up on the desktop and lets it return once they are gone; steppedOff, aside and placeBefore
 * carry that state between calls. Static helpers work out where a window fits beside something it
 * must not cover.
 */
#include "app/findsview.h"

#include "app/findsmodel.h"
#include "app/findspicture.h"
#include "app/ringoverlay.h"
#include "capture/session.h"
#include "core/detection.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal minimumZoom = 0.05;
constexpr qreal maximumZoom = 16;
constexpr qreal wheelStep = 1.25; // zoom factor per notch of the wheel
// Below this the list and a useful part of the capture no longer show side by side.
constexpr QSize smallestUsefulView(480, 360);

} // namespace

FindsView::FindsView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Finds"));
    // Comes before makePanes, which lays out the previous, next and collected buttons made here.
    QBoxLayout *buttons = makeButtons();
    QWidget *panes = makePanes();
    desktopNote = new QLabel;
    desktopNote->setObjectName(QStringLiteral("desktopNote"));
    desktopNote->setWordWrap(true);
    desktopNote->hide();
    pointerMoves = pointerMovable(currentSession());
    if (!pointerMoves)
        list->setToolTip(tr("Select a find to centre and ring it in the picture"));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(panes, 1);
    layout->addWidget(desktopNote);

    // Reacts to every change of the checked state, by click or by shortcut. setRingsShown blocks
    // this signal when it writes the state back.
    connect(ringsButton, &QPushButton::toggled, this, &FindsView::setRingsShown);
    connect(copyButton, &QPushButton::clicked, this, &FindsView::copyResults);
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { selectFind(current.row()); });
    connect(list, &QListView::doubleClicked, this,
            [this](const QModelIndex &index) { pointAt(index.row()); });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this] { setRingsShown(false); });

    resize(900, 620);
    // Last, because it writes to the picture, the model and the buttons, which must all exist. It
    // leaves the buttons that need finds disabled.
    clear();
}

// The row of zoom, rings and copy buttons above the panes.
QBoxLayout *FindsView::makeButtons()
{
    auto *fit = new QPushButton(tr("Fit"));
    auto *actual = new QPushButton(tr("100 %"));
    auto *doubled = new QPushButton(tr("200 %"));
    ringsButton = new QPushButton(tr("Show on desktop"));
    ringsButton->setObjectName(QStringLiteral("ringsButton"));
    ringsButton->setCheckable(true);
    // A shortcut of its own rather than the button's, which would animate a
    // click for a tenth of a second before the rings come.
    const QKeySequence ringsKey(Qt::CTRL | Qt::Key_D);
    // toggle() works on a disabled button too; with nothing left to ring, setRingsShown unchecks
    // it again.
    connect(new QShortcut(ringsKey, this), &QShortcut::activated, ringsButton,
            &QPushButton::toggle);
    ringsButton->setToolTip(
        tr("Rings every find on the desktop itself (%1) and steps aside until they go; "
           "%1 or Esc in the finder removes them")
            .arg(ringsKey.toString(QKeySequence::NativeText)));
    previous = new QPushButton(tr("Previous"));
    previous->setObjectName(QStringLiteral("previousButton"));
    next = new QPushButton(tr("Next"));
    next->setObjectName(QStringLiteral("nextButton"));
    collectedButton = new QPushButton(tr("Collected"));
    collectedButton->setObjectName(QStringLiteral("collectedButton"));
    // Keys that work wherever the focus is in the view, the list's own arrows
    // besides.
    const QKeySequence previousKey(Qt::Key_P), nextKey(Qt::Key_N), collectedKey(Qt::Key_C);
    previous->setToolTip(tr("The previous find not collected yet (%1)")
                             .arg(previousKey.toString(QKeySequence::NativeText)));
    next->setToolTip(
        tr("The next find not collected yet (%1)").arg(nextKey.toString(QKeySequence::NativeText)));
    collectedButton->setToolTip(
        tr("Marks the find collected, or not any more, and takes its ring off the desktop (%1)")
            .arg(collectedKey.toString(QKeySequence::NativeText)));
    connect(previous, &QPushButton::clicked, this, &FindsView::selectPrevious);
    connect(next, &QPushButton::clicked, this, &FindsView::selectNext);
    connect(collectedButton, &QPushButton::clicked, this, &FindsView::toggleCollected);
    connect(new QShortcut(previousKey, this), &QShortcut::activated, this,
            &FindsView::selectPrevious);
    connect(new QShortcut(nextKey, this), &QShortcut::activated, this, &FindsView::selectNext);
    connect(new QShortcut(collectedKey, this), &QShortcut::activated, this,
            &FindsView::toggleCollected);
    copyButton = new QPushButton(tr("Copy"));
    copyButton->setObjectName(QStringLiteral("copyButton"));
    copyButton->setToolTip(tr("Puts the results lines on the clipboard"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(fit);
    buttons->addWidget(actual);
    buttons->addWidget(doubled);
    buttons->addStretch();
    buttons->addWidget(ringsButton);
    buttons->addWidget(copyButton);
    connect(fit, &QPushButton::clicked, this, &FindsView::zoomToFit);
    connect(actual, &QPushButton::clicked, this, [this] { setZoom(1); });
    connect(doubled, &QPushButton::clicked, this, [this] { setZoom(2); });
    return buttons;
}

// The list of finds beside the capture, in a splitter.
QWidget *FindsView::makePanes()
{
    // A list view does not own its model, so the window does. The constructor connects to the
    // list's selection model, which exists for this model only after setModel below.
    model = new FindsModel(this);
    list = new QListView;
    list->setObjectName(QStringLiteral("findsList"));
    list->setModel(model);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Thousands of finds must not each be measured.
    list->setUniformItemSizes(true);
    list->setToolTip(tr("Double click to move the mouse pointer to the find"));
    picture = new FindsPicture(this);
    scrollArea = new QScrollArea;
    scrollArea->setAlignment(Qt::AlignCenter);
    scrollArea->setWidget(picture);
    // Wheel and resize events go to the viewport rather than to this window, so eventFilter picks
    // them up there.
    scrollArea->viewport()->installEventFilter(this);

    // The steps from find to find under the list, so that the row above stays
    // narrow enough for a scaled screen.
    auto *listPane = new QWidget;
    auto *listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(list, 1);
    auto *steps = new QHBoxLayout;
    steps->addWidget(previous);
    steps->addWidget(next);
    listLayout->addLayout(steps);
    listLayout->addWidget(collectedButton);

    auto *splitter = new QSplitter;
    splitter->addWidget(listPane);
    splitter->addWidget(scrollArea);
    // Extra width goes to the capture; the list keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({160, 640});
    return splitter;
}

// Defined where RingOverlay is a complete type, as std::unique_ptr needs to delete it.
FindsView::~FindsView() = default;

void FindsView::showFinds(const QImage &marked, const QList<QPoint> &places, QScreen *screen)
{
    finds = places;
    desktop = screen;
    picture->setPicture(marked, finds);
    // The reset drops the collected marks and the current row, so the next step starts from
    // nothing selected.
    model->setFinds(finds);
    copyButton->setEnabled(!finds.isEmpty());
    ringsButton->setEnabled(!finds.isEmpty());
    collectedButton->setEnabled(!finds.isEmpty());
    previous->setEnabled(!finds.isEmpty());
    next->setEnabled(!finds.isEmpty());
    if (fitting)
        zoomToFit();
    // Rings still up belong to the old finds. This draws the new ones, or takes the rings away if
    // there are none.
    if (ringsShown())
        setRingsShown(true);
}

void FindsView::clear()
{
    setRingsShown(false);
    showFinds(QImage(), {});
}

// The answer is read before the removal, so it tells whether there was anything to remove.
bool FindsView::removeRings()
{
    const bool hadRings = ringsShown();
    setRingsShown(false);
    return hadRings;
}

// Asking for rings that are already up draws them afresh, which showFinds relies on. With no finds
// left to ring, the same request removes them.
void FindsView::setRingsShown(bool shown)
{
    const bool before = ringsShown();
    if (shown && findsLeft() > 0) {
        // ringsTakeClicks answers false without an overlay, so the overlay must exist before it is
        // asked.
        if (!overlay)
            overlay = std::make_unique<RingOverlay>();
        if (ringsTakeClicks()) {
            // The view shows the rings instead.
            desktopNote->setText(tr("This desktop cannot show rings that let clicks through: "
                                    "the finds are ringed in this picture"));
            desktopNote->show();
            show();
            raise();
        } else {
            // Off the desktop first, so no ring is ever drawn over the view.
            stepOff();
            overlay->showRings(desktopScreen(), ringedFinds(),
                               captureRatio(shownPicture().size(), desktopScreen()));
        }
    } else if (overlay) {
        overlay->removeRings();
    }
    // Must follow the change to the overlay: the window returns only if no rings are up by now.
    comeBackIfFree();
    // Without the blocker, setChecked would emit toggled and call this method again.
    const QSignalBlocker blocker(ringsButton);
    // The button shows what came of the request, not the request itself: it stays unchecked when
    // the finds are ringed in the picture instead.
    ringsButton->setChecked(ringsShown());
    if (ringsShown() != before)
        emit ringsShownChanged(ringsShown());
}

bool FindsView::ringsTakeClicks() const
{
    // Without the compositor's overlay layer a Wayland window of rings gets
    // every click, whatever its input shape (GNOME).
    return overlay && !grabsDirectly(currentSession()) && !overlay->onLayer();
}

bool FindsView::ringsShown() const
{
    return overlay && overlay->shown();
}

void FindsView::setAside(bool putAside)
{
    // Set before the rings go, because setRingsShown ends in comeBackIfFree, which would otherwise
    // show the window again at once. When `aside` is lifted only the window returns; rings removed
    // here stay off.
    aside = putAside;
    if (aside) {
        setRingsShown(false);
        stepOff();
    }
    comeBackIfFree();
}

QList<QPoint> FindsView::ringSamples(int most) const
{
    QList<QPoint> samples;
    const int radius = detection::circleSize / 2;
    const QList<QPoint> ringed = ringedFinds();
    // Spreads the samples over the ringed finds, with four points for each one taken. For 10 finds
    // and `most` 4 the step is 2, so finds 0, 2, 4 and 6 give 16 points and the loop ends. For 3
    // finds the step is raised to 1 and gives 12 points.
    const qsizetype step = qMax<qsizetype>(1, ringed.size() / qMax(1, most));
    for (qsizetype i = 0; i < ringed.size() && samples.size() < 4 * most; i += step) {
        const QPoint centre = RingOverlay::ringCentre(ringed[i]);
        for (const QPoint &out :
             {QPoint(radius, 0), QPoint(-radius, 0), QPoint(0, radius), QPoint(0, -radius)})
            samples << centre + out;
    }
    return samples;
}

// Without an overlay the text is dropped, not kept for one made later.
void FindsView::setRingsNote(const QString &text, QPoint corner)
{
    if (overlay)
        overlay->setNote(text, corner);
}

// Puts a note up by itself, through the same overlay as the rings but with an empty list of finds.
void FindsView::showNote(const QString &text, QPoint corner)
{
    if (!overlay)
        overlay = std::make_unique<RingOverlay>();
    // The note would be a window over the game that takes its clicks; the
    // finder's status line says it already.
    if (ringsTakeClicks())
        return;
    stepOff();
    overlay->setNote(text, corner);
    // No ringsShownChanged: nothing is ringed that the finder's windows
    // could hide.
    overlay->showRings(desktopScreen(), {}, captureRatio(shownPicture().size(), desktopScreen()));
}

void FindsView::dismissRings()
{
    // Goes first: with steppedOff cleared, the comeBackIfFree at the end of setRingsShown leaves
    // the window hidden.
    stayAway();
    setRingsShown(false);
}

// Cancels a pending return and nothing more; a window in view stays in view.
void FindsView::stayAway()
{
    steppedOff = false;
    aside = false;
}

void FindsView::stepOff()
{
    // A window that is already hidden leaves the state alone. One that was not open is therefore
    // not brought up later, and a second call does not overwrite the remembered place.
    if (!isVisible())
        return;
    // pos() and the later move() both count the window frame, so the window returns to exactly
    // this place.
    placeBefore = pos();
    steppedOff = true;
    hide();
}

void FindsView::comeBackIfFree()
{
    // Both reasons for being away must have ended, whichever ends first. A window that never
    // stepped off is not shown.
    if (!steppedOff || aside || ringsShown())
        return;
    steppedOff = false;
    // Where it was, even where the window manager would place it anew, and
    // without taking the focus from the game or the finder.
    move(placeBefore);
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    // Reset, so that a later show() on the player's request can take the focus as usual.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

// Finds without a screen count as being on the primary one. The result is null only when there is
// no screen at all, which pointAt and captureRatio check for.
QScreen *FindsView::desktopScreen() const
{
    return desktop ? desktop.data() : QGuiApplication::primaryScreen();
}

// Moves `frame` off `avoid` by the shortest way that keeps it within `available`. Take a 300x200
// frame at 100,100, avoiding 200x200 at 200,150 on a 1000x800 screen. The rooms to the left (200
// wide) and above (150 high) are too small; to the right it lands at 400,100 for a cost of 300,
// and below at 100,350 for 250, so below wins.
QRect FindsView::clearOf(const QRect &frame, const QRect &avoid, const QRect &available)
{
    if (!frame.intersects(avoid))
        return frame;
    // The room on each side of `avoid`, and the frame moved into it.
    const QRect rooms[] = {
        QRect(QPoint(available.left(), available.top()),
              QPoint(avoid.left() - 1, available.bottom())),
        QRect(QPoint(avoid.right() + 1, available.top()), available.bottomRight()),
        QRect(available.topLeft(), QPoint(available.right(), avoid.top() - 1)),
        QRect(QPoint(available.left(), avoid.bottom() + 1), available.bottomRight()),
    };
    QRect best;
    qint64 bestCost = -1;
    qint64 bestArea = -1;
    QRect largest;
    for (const QRect &room : rooms) {
        // Where `avoid` reaches the edge of the screen, that side has no room.
        if (room.isEmpty())
            continue;
        // Measured before the fit is tested, since the largest room matters just when the frame
        // fits in none.
        if (qint64(room.width()) * room.height() > bestArea) {
            bestArea = qint64(room.width()) * room.height();
            largest = room;
        }
        if (frame.width() > room.width() || frame.height() > room.height())
            continue;
        QRect moved = frame;
        // QRect's right() is left + width - 1, hence the + 1: in a room from 0 to 199, a frame 50
        // wide can start at 150 at most. The size test above keeps the lower bound from passing
        // the upper one, which std::clamp requires.
        moved.moveLeft(std::clamp(frame.left(), room.left(), room.right() - frame.width() + 1));
        moved.moveTop(std::clamp(frame.top(), room.top(), room.bottom() - frame.height() + 1));
        const qint64 cost = (moved.topLeft() - frame.topLeft()).manhattanLength();
        // On equal cost the earlier room stays, in the order left, right, above, below.
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            best = moved;
        }
    }
    if (bestCost >= 0)
        return best;
    // `avoid` covers everything available, so the frame stays where it is and overlaps.
    if (largest.isEmpty())
        return frame;
    // Nowhere whole: as large as the largest room allows, as near as it can be.
    QRect shrunk(frame.topLeft(), frame.size().boundedTo(largest.size()));
    // Cut to the room in each dimension where it is larger, so the result can be smaller than
    // `frame`; callers have to apply the size as well as the position.
    shrunk.moveLeft(
        std::clamp(shrunk.left(), largest.left(), largest.right() - shrunk.width() + 1));
    shrunk.moveTop(std::clamp(shrunk.top(), largest.top(), largest.bottom() - shrunk.height() + 1));
    return shrunk;
}

// Takes the size of the contents but returns a frame with the margins included. With 1000x800
// available and margins of 10 on each side, contents of 1200x600 are cut to 980x600, and the whole
// frame is 1000x620.
QRect FindsView::openingFrame(QSize size, QSize smallest, const QMargins &margins,
                              const QRect &avoid, const QRect &available)
{
    const QSize room = available.size().shrunkBy(margins);
    const QRect whole(available.topLeft(), size.boundedTo(room).grownBy(margins));
    const QRect clear = clearOf(whole, avoid, available);
    // The larger of the two in each dimension: a smallest size of 500x300 gives 500x360.
    const QSize useful = smallest.expandedTo(smallestUsefulView);
    const QSize inside = clear.size().shrunkBy(margins);
    // clearOf may have shrunk the frame. If too little is left to be useful, the whole frame is
    // returned at the top left, even over `avoid`.
    if (inside.width() >= useful.width() && inside.height() >= useful.height())
        return clear;
    return whole;
}

void FindsView::setZoom(qreal zoom)
{
    // An explicit zoom ends fitting, so later resizes leave it alone.
    fitting = false;
    const QPointF middle
        = QPointF(scrollArea->viewport()->width(), scrollArea->viewport()->height()) / 2;
    applyZoom(zoom, middle);
}

void FindsView::zoomToFit()
{
    // Stays in force after this call: each resize of the viewport fits the picture again until
    // setZoom or Ctrl with the wheel ends it.
    fitting = true;
    applyZoom(fitZoom(), {});
}

qreal FindsView::zoom() const
{
    return picture->zoom;
}

// In capture pixels. The picture's position turns negative as it is scrolled: in a viewport 600
// wide, with the picture at -200 and scale 2, the centre is (300 + 200) / 2 = 250.
QPointF FindsView::visibleCentre() const
{
    const QPointF middle
        = QPointF(scrollArea->viewport()->width(), scrollArea->viewport()->height()) / 2;
    return (middle - QPointF(picture->pos())) / picture->scale();
}

QString FindsView::resultsText() const
{
    QByteArray text;
    // Collected finds are included, as the marks concern only the list and the rings.
    for (const QPoint &find : finds)
        text += detection::resultsLine(find);
    return QString::fromLatin1(text);
}

const QImage &FindsView::shownPicture() const
{
    return picture->image;
}

void FindsView::closeEvent(QCloseEvent *event)
{
    // Closed by the player: it stays away.
    steppedOff = false;
    // With the flag still set, this could show the window again in the middle of closing.
    setRingsShown(false);
    QWidget::closeEvent(event);
}

bool FindsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == scrollArea->viewport()) {
        // Not swallowed, since the scroll area needs the resize as well.
        if (event->type() == QEvent::Resize && fitting) {
            applyZoom(fitZoom(), {});
        } else if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                fitting = false;
                // A notch is 120 units. One notch back multiplies the zoom by 1 / 1.25 = 0.8, and
                // a fine wheel's half notch of 60 by about 1.118.
                const qreal notches = wheel->angleDelta().y() / 120.0;
                applyZoom(zoom() * std::pow(wheelStep, notches), wheel->position());
                // Keeps the scroll area from scrolling on the same turn; without Ctrl the wheel
                // scrolls as usual.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindsView::selectFind(int row)
{
    // Comes before the range check, so that row -1, when nothing is current, takes the highlight
    // away.
    picture->setHighlighted(row);
    if (row < 0 || row >= finds.size())
        return;
    // At fit a 4K capture shrinks a find to a few pixels: show it pixel for pixel.
    if (fitting)
        setZoom(1);
    // Computed after the possible setZoom, which changes the scale.
    const QPointF centre = QPointF(RingOverlay::ringCentre(finds[row])) * picture->scale();
    // The scroll value is the picture's left edge in view: a centre at 1000 in a viewport 600 wide
    // gives 700. The bar limits it to its range, so a find near the border is shown off centre.
    scrollArea->horizontalScrollBar()->setValue(
        qRound(centre.x() - scrollArea->viewport()->width() / 2.0));
    scrollArea->verticalScrollBar()->setValue(
        qRound(centre.y() - scrollArea->viewport()->height() / 2.0));
}

// -1 when nothing is selected, from the invalid index.
int FindsView::currentFind() const
{
    return list->currentIndex().row();
}

int FindsView::findsLeft() const
{
    return int(finds.size()) - model->collectedCount();
}

void FindsView::selectNext()
{
    step(1);
}

void FindsView::selectPrevious()
{
    step(-1);
}

void FindsView::step(int direction)
{
    const int count = int(finds.size());
    const int from = currentFind();
    // From nothing selected, forward starts at the first find, back at the last.
    int row = from < 0 ? (direction > 0 ? -1 : count) : from;
    // Tries each row once, the current one last. If all are collected, the selection stays as it
    // is.
    for (int tried = 0; tried < count; ++tried) {
        // Wraps at both ends. The remainder of a negative number is negative in C++, hence the
        // added count: back from row 0 of 5 gives (-1 + 5) % 5 = 4.
        row = ((row + direction) % count + count) % count;
        if (!model->isCollected(row)) {
            // The change of current row is what calls selectFind, so the picture follows without a
            // call here.
            list->setCurrentIndex(model->index(row));
            return;
        }
    }
}

void FindsView::toggleCollected()
{
    const int row = currentFind();
    if (row < 0)
        return;
    const bool collected = !model->isCollected(row);
    // Before the rings are drawn, because ringedFinds and findsLeft read the model.
    model->setCollected(row, collected);
    if (ringsShown()) {
        // With finds left, the overlay is redrawn directly, as the window is already out of the
        // way. When the last one is collected, setRingsShown also resets the button and lets the
        // window return.
        if (findsLeft() > 0)
            overlay->showRings(desktopScreen(), ringedFinds(),
                               captureRatio(shownPicture().size(), desktopScreen()));
        else
            setRingsShown(false);
    }
    emit findsLeftChanged(findsLeft());
    // Collecting moves on to the next find; taking the mark back stays on this one.
    if (collected)
        selectNext();
}

QList<QPoint> FindsView::ringedFinds() const
{
    // The usual case hands out the list itself, which Qt shares without copying the points.
    if (model->collectedCount() == 0)
        return finds;
    QList<QPoint> left;
    left.reserve(findsLeft());
    for (int row = 0; row < finds.size(); ++row)
        if (!model->isCollected(row))
            left << finds[row];
    return left;
}

void FindsView::pointAt(int row)
{
    QScreen *screen = desktopScreen();
    if (!screen || row < 0 || row >= finds.size())
        return;
    if (!pointerMoves) {
        selectFind(row);
        desktopNote->setText(tr("This desktop does not let the finder move the pointer: the "
                                "find is centred and ringed in the picture"));
        desktopNote->show();
        return;
    }
    // Only the pointer moves; clicking stays the player's own act.
    const QPointF device = RingOverlay::ringCentre(finds[row]);
    // From capture pixels to desktop coordinates: at a ratio of 1.5, a ring centre of 300,150 is
    // 200,100 on the screen, and 2120,100 on a screen that starts at 1920,0.
    const QPoint target = screen->geometry().topLeft()
        + (device / captureRatio(shownPicture().size(), screen)).toPoint();
    // The find itself must be in sight, not under the view: the view moves
    // off it, ring and all.
    const int reach = detection::circleSize;
    // A square reaching one circle size to each side of the target, so the surroundings of the
    // find are kept clear too.
    const QRect find(target - QPoint(reach, reach), QSize(2 * reach, 2 * reach));
    const QRect frame = frameGeometry();
    const QRect clear = clearOf(frame, find, screen->availableGeometry());
    if (clear != frame) {
        // resize() takes the size without the window frame, so the difference between the frames
        // is subtracted: from 900 to 700 wide, the contents lose 200.
        resize(size() - (frame.size() - clear.size()));
        move(clear.topLeft());
    }
    QCursor::setPos(screen, target);
    emit pointedAt(target);
}

// Device pixels of the capture for each logical pixel of the screen.
qreal FindsView::captureRatio(QSize capture, const QScreen *screen)
{
    if (!screen)
        return 1;
    // A grab of the finder's own is Qt's ratio by its making; a stored
    // capture of another size is taken as one too.
    if (grabsDirectly(currentSession()) || capture.isEmpty() || screen->geometry().width() <= 0)
        return screen->devicePixelRatio();
    // Taken from the capture itself: 3840 pixels across a screen 2560 wide give 1.5.
    return qreal(capture.width()) / screen->geometry().width();
}

void FindsView::copyResults()
{
    QGuiApplication::clipboard()->setText(resultsText());
}

void FindsView::applyZoom(qreal newZoom, QPointF anchor)
{
    newZoom = std::clamp(newZoom, minimumZoom, maximumZoom);
    // Keep the capture pixel under the anchor where it is.
    const QPointF under = (anchor - QPointF(picture->pos())) / picture->scale();
    // The point under the anchor was taken at the old scale and is placed again at the new one.
    // With the anchor at 300, the picture at -200 and scale 1 it is 500; at scale 2 it lies at
    // 1000, so the bar goes to 700.
    picture->setZoom(newZoom);
    const QPointF moved = under * picture->scale() - anchor;
    scrollArea->horizontalScrollBar()->setValue(qRound(moved.x()));
    scrollArea->verticalScrollBar()->setValue(qRound(moved.y()));
}

qreal FindsView::fitZoom() const
{
    const QSize image = picture->image.size();
    // Also keeps the divisions below from dividing by zero.
    if (image.isEmpty())
        return 1;
    // The size the viewport would have without scroll bars, so bars coming and going do not change
    // the fit. It is turned into device pixels, in which the zoom is counted.
    const QSizeF room = QSizeF(scrollArea->maximumViewportSize()) * devicePixelRatioF();
    // The tighter side decides: a 3840x2160 capture in 1200x900 gives 0.3125 across and about
    // 0.417 down, so 0.3125.
    return qMin(room.width() / image.width(), room.height() / image.height());
}
