/*
 * Runs the finder window on a made-up map capture and checks the results view and the desktop
 * rings that follow a Find. Most tests start from FoundWindow, which has already captured and
 * searched, and open the view by clicking the preview. The rings live in a separate top-level
 * window, so the helpers look for it among the application's windows. The expected coordinates
 * come from the shared list of collectibles or from the texts the view lists. The tests write
 * background.png and other files under relative names, so each sets up a WorkFolder before it
 * builds the window.
 */
#include "app/findsview.h"
#include "app/ringoverlay.h"
#include "capture/screensource.h"
#include "collectibles.h"
#include "core/detection.h"
#include "windowfixture.h"

#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QtTest>

namespace {

// The overlay is a QWindow and no widget, so it is looked up among the top-level windows; null
// when none is visible. A hidden overlay does not count.
RingOverlay *visibleRings()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *overlay = qobject_cast<RingOverlay *>(window); overlay && overlay->isVisible())
            return overlay;
    }
    return nullptr;
}

// A capture source that notes whether rings were on the desktop when it grabbed.
class WatchingSource : public ScreenSource
{
public:
    // The window takes ownership of the source, so the results go through pointers to the test's
    // own variables. These must live for as long as a grab can happen. viewAtGrab may be null when
    // a test does not care about the view.
    explicit WatchingSource(const QImage &picture, int *grabs, bool *ringsAtGrab,
                            bool *viewAtGrab = nullptr)
        : picture(QPixmap::fromImage(picture)),
          grabs(grabs),
          ringsAtGrab(ringsAtGrab),
          viewAtGrab(viewAtGrab)
    { }
    QPixmap grab(QScreen *) override
    {
        // Both flags only ever go from false to true, so one bad grab among several is still seen
        // at the end.
        ++*grabs;
        *ringsAtGrab = *ringsAtGrab || visibleRings();
        if (viewAtGrab) {
            for (QWidget *window : QApplication::topLevelWidgets())
                *viewAtGrab
                    = *viewAtGrab || (qobject_cast<FindsView *>(window) && window->isVisible());
        }
        return picture;
    }

private:
    QPixmap picture;
    int *grabs;
    bool *ringsAtGrab;
    bool *viewAtGrab;
};

// Larger than the view's 640x480, so that there is something to scroll at full size.
const QSize captureSize(1600, 1200);
// In the scan's order, by column: the list shows them in this order.
const QList<QPoint> collectibles{{100, 900}, {300, 50}, {800, 600}, {1560, 1160}};

// Writes the background and passes the arguments through. FoundWindow calls it while working out
// the argument for its base class, since its own constructor body would run only after the window
// had been built.
QStringList withBackground(QStringList arguments)
{
    mapPicture(captureSize).save(QStringLiteral("background.png"));
    return arguments;
}

// A window that has run Find on a capture with the collectibles.
struct FoundWindow : WindowUnderTest
{
    explicit FoundWindow(QStringList arguments = {}) : WindowUnderTest(withBackground(arguments))
    {
        // The capture has to be in place before the first click, which takes it; the second click
        // searches what was taken.
        setCapture(withCollectibles(mapPicture(captureSize), collectibles));
        click("takescreenButton");
        click("findButton");
    }

    // Opens the view as a user would, by a click on the preview. Returns null when no view was
    // made or it did not appear in time, so callers check the result before using it.
    FindsView *openView()
    {
        QTest::mouseClick(widget<QLabel>("screenlabel"), Qt::LeftButton);
        FindsView *view = window->finds().view();
        // A fixed size keeps the scrolling tests independent of the size the view picks for
        // itself.
        if (view)
            view->resize(640, 480);
        return view && QTest::qWaitForWindowExposed(view) ? view : nullptr;
    }
};

// Shows the window and closes it inside the application's own event loop,
// as the user does: 0 when closing it ended the program, 1 when the program
// stayed.
int closeAndRun(QWidget *window)
{
    window->show();
    // The close waits in the event queue until exec() runs; closed before that, the window could
    // not end a loop that had not started.
    QTimer::singleShot(0, window, &QWidget::close);
    QTimer stayed;
    stayed.setSingleShot(true);
    // After two seconds without an end the loop is left with code 1, so a program that stays fails
    // the test and does not hang it.
    QObject::connect(&stayed, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stayed.start(2000);
    return QCoreApplication::exec();
}

// The display texts of the list in row order, read from the model so that rows scrolled out of
// sight are included.
QStringList listTexts(FindsView *view)
{
    QStringList texts;
    const QAbstractItemModel *model
        = view->findChild<QListView *>(QStringLiteral("findsList"))->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

} // namespace

class tst_FindsView : public QObject
{
    Q_OBJECT

private slots:
    void previewOpensView_data();
    void previewOpensView();
    void viewShowsTheResults_data();
    void viewShowsTheResults();
    void selectionCentresFind_data();
    void selectionCentresFind();
    void zoomKeepsThePointUnderTheWheel();
    void newCaptureClearsView_data();
    void newCaptureClearsView();
    void ringsShapeIsEveryRingAndNothingElse_data();
    void ringsShapeIsEveryRingAndNothingElse();
    void ringsGoAway_data();
    void ringsGoAway();
    void doubleClickMovesPointerOnly();
};

void tst_FindsView::previewOpensView_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("recaptured");
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<bool>("opens");

    QTest::newRow("click after a find") << true << false << false << true;
    QTest::newRow("enter after a find") << true << false << true << true;
    QTest::newRow("click before any find") << false << false << false << false;
    // Taking a new capture must drop the earlier finds: the preview then has nothing to open,
    // although a Find did run before.
    QTest::newRow("click on a new capture not yet searched") << true << true << false << false;
}

void tst_FindsView::previewOpensView()
{
    QFETCH(bool, found);
    QFETCH(bool, recaptured);
    QFETCH(bool, byKey);
    QFETCH(bool, opens);

    WorkFolder folder;
    // Written before the window is built, as in withBackground().
    mapPicture(captureSize).save(QStringLiteral("background.png"));
    WindowUnderTest test;
    test.setCapture(withCollectibles(mapPicture(captureSize), collectibles));
    test.click("takescreenButton");
    if (found)
        test.click("findButton");
    if (recaptured)
        test.click("takescreenButton");
    // Nothing of the view exists until the user asks for it.
    QVERIFY(!test.window->finds().view());
    QVERIFY(!test.window->findChild<FindsView *>());

    auto *preview = test.widget<QLabel>("screenlabel");
    QVERIFY(preview->toolTip().contains(QLatin1String("Enter")));
    if (byKey) {
        // Strong focus lets the preview be reached by Tab as well as by a click; without focus a
        // user's Enter would never arrive there.
        QCOMPARE(preview->focusPolicy(), Qt::StrongFocus);
        QTest::keyClick(preview, Qt::Key_Return);
    } else {
        QTest::mouseClick(preview, Qt::LeftButton);
    }
    FindsView *view = test.window->finds().view();
    // One check for both kinds of row: a view exists exactly when the row says that it opens.
    QCOMPARE(view != nullptr, opens);
    if (opens) {
        QVERIFY(view->isVisible());
        QCOMPARE(view->windowTitle(), QStringLiteral("Finds"));
        QVERIFY(view->isWindow());
    }
    // Opening the view alone must not put rings on the desktop.
    QVERIFY(!visibleRings());
}

void tst_FindsView::viewShowsTheResults_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("normal mode") << false;
    QTest::newRow("debug mode, preview shows the difference") << true;
}

void tst_FindsView::viewShowsTheResults()
{
    QFETCH(bool, debug);
    WorkFolder folder;
    // FoundWindow has already written results.dat by its Find, and the file is the reference for
    // both the list and the clipboard.
    FoundWindow test(debug ? QStringList{QStringLiteral("-d")} : QStringList{});
    FindsView *view = test.openView();
    QVERIFY(view);

    // Read as text: the list and the clipboard hold lines, whatever the
    // system's line ends in the file.
    QFile file(QStringLiteral("results.dat"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray results = file.readAll();
    QStringList expected;
    for (const QByteArray &line : results.split('\n')) {
        // The text after the last line end is empty and is skipped. A line "Found something near
        // 805 605" loses its opening words and becomes "805, 605", the form the list shows.
        if (!line.isEmpty())
            expected << QString::fromLatin1(line.mid(int(strlen("Found something near "))))
                            .replace(QLatin1Char(' '), QStringLiteral(", "));
    }
    // Without this check an empty file and an empty list would agree and pass.
    QCOMPARE(expected.size(), collectibles.size());
    QCOMPARE(listTexts(view), expected);

    // The marked capture, whatever the preview shows.
    QCOMPARE(view->shownPicture(), test.window->currentScreenImage());
    // A point of the red marker around the find at (800, 600), 5 pixels right of its place and 14
    // above it. In debug mode this tells the marked capture from the difference picture.
    QCOMPARE(view->shownPicture().pixel(805, 586), qRgb(255, 0, 0));

    // Emptied first, so that text left by the row before cannot pass for a fresh copy.
    QGuiApplication::clipboard()->clear();
    view->findChild<QPushButton *>(QStringLiteral("copyButton"))->click();
    // The copy is the file's whole text with its opening words, not the shortened form of the
    // list.
    QCOMPARE(QGuiApplication::clipboard()->text().toLatin1(), results);
}

void tst_FindsView::selectionCentresFind_data()
{
    QTest::addColumn<qreal>("zoom"); // 0 for fit
    QTest::addColumn<int>("row");
    QTest::addColumn<qreal>("expectedZoom");
    QTest::addColumn<bool>("centred");

    // Row 2 is the find at (800, 600), the middle of the capture, which can be centred at either
    // zoom. From fit, a selection goes to 100 %; a zoom set by hand is kept.
    QTest::newRow("at fit, shown pixel for pixel") << 0.0 << 2 << 1.0 << true;
    QTest::newRow("at 200 %, zoom kept") << 2.0 << 2 << 2.0 << true;
    // Row 0 lies near x = 100, less than half the view's width from the left edge at 100 %, so the
    // scrolling stops before the find is in the middle.
    QTest::newRow("near the left edge, scrolled as far as it goes") << 1.0 << 0 << 1.0 << false;
    // Row 3 lies about 35 pixels from the right and the bottom edge. Even at 200 % the view
    // reaches further than that from its middle, so neither direction can centre it.
    QTest::newRow("near the bottom-right corner") << 2.0 << 3 << 2.0 << false;
}

void tst_FindsView::selectionCentresFind()
{
    QFETCH(qreal, zoom);
    QFETCH(int, row);
    QFETCH(qreal, expectedZoom);
    QFETCH(bool, centred);

    WorkFolder folder;
    FoundWindow test;
    FindsView *view = test.openView();
    QVERIFY(view);
    if (zoom == 0)
        view->zoomToFit();
    else
        view->setZoom(zoom);
    auto *list = view->findChild<QListView *>(QStringLiteral("findsList"));
    list->setCurrentIndex(list->model()->index(row, 0));

    // The list shows "805, 605" for the collectible at (800, 600), and the view centres on the
    // listed point, so the target is read from there.
    const QStringList coordinates
        = list->model()->index(row, 0).data().toString().split(QStringLiteral(", "));
    const QPointF find(coordinates[0].toInt(), coordinates[1].toInt());
    QCOMPARE(view->zoom(), expectedZoom);
    const QPointF centre = view->visibleCentre();
    auto *viewport = view->findChild<QScrollArea *>()->viewport();
    // Logical viewport pixels for one picture pixel. Zoom counts device pixels: a zoom of 2 gives
    // a scale of 2 at a device ratio of 1, but 1 at a ratio of 2.
    const qreal scale = view->zoom() / viewport->devicePixelRatioF();
    // Half the visible area in picture pixels: a viewport 600 wide at scale 2 shows 300 of them,
    // so half is 150.
    const QSizeF half = QSizeF(viewport->size()) / scale / 2;
    if (centred) {
        // Scroll positions are whole pixels, so the centre may miss the find by up to one.
        QVERIFY2(qAbs(centre.x() - find.x()) <= 1 && qAbs(centre.y() - find.y()) <= 1,
                 qPrintable(QStringLiteral("centre %1,%2").arg(centre.x()).arg(centre.y())));
    } else {
        // As close to the middle as the picture's edge allows, and in sight.
        QVERIFY(qAbs(centre.x() - find.x()) > 1 || qAbs(centre.y() - find.y()) > 1);
        // Less than half the visible width and height from the centre means that the find is
        // inside the viewport.
        QVERIFY(qAbs(centre.x() - find.x()) < half.width());
        QVERIFY(qAbs(centre.y() - find.y()) < half.height());
    }
}

void tst_FindsView::zoomKeepsThePointUnderTheWheel()
{
    WorkFolder folder;
    FoundWindow test;
    FindsView *view = test.openView();
    QVERIFY(view);
    auto *viewport = view->findChild<QScrollArea *>()->viewport();

    view->zoomToFit();
    // The first widget inside the viewport is the one that paints the picture, and its size is the
    // zoomed size in logical pixels.
    const QSize fitted = viewport->findChildren<QWidget *>().value(0)->size();
    QVERIFY(fitted.width() <= viewport->width() && fitted.height() <= viewport->height());
    // Fitting means not only staying inside but filling one direction, give or take one pixel of
    // rounding; a picture that is merely small would pass the line above.
    QVERIFY(fitted.width() >= viewport->width() - 1 || fitted.height() >= viewport->height() - 1);

    view->setZoom(1);
    const QPointF under(100, 80);
    const qreal ratio = viewport->devicePixelRatioF();
    // The picture point under the pointer. A scrolled picture has a negative position: at (-200,
    // -50) with a scale of 1, the viewport point (100, 80) is picture point (300, 130). It is
    // worked out anew at each call, as both zoom and position change.
    auto pictureAt = [&] {
        const QWidget *picture = viewport->findChildren<QWidget *>().value(0);
        return (under - QPointF(picture->pos())) / (view->zoom() / ratio);
    };
    const QPointF before = pictureAt();
    // An angle of 120 is one notch of a common wheel, and Ctrl makes it zoom. One notch from 1 is
    // expected to give 1.25.
    QWheelEvent wheel(under, viewport->mapToGlobal(under), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QCOMPARE(view->zoom(), 1.25);
    const QPointF after = pictureAt();
    // The picture's size and scroll position are both rounded to whole pixels, so the point may
    // drift a little; two pixels in all are allowed.
    QVERIFY2((after - before).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 moved to %3,%4")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));
}

void tst_FindsView::newCaptureClearsView_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("take screen") << "takescreenButton";
    QTest::newRow("load screen") << "debugloadButton";
}

void tst_FindsView::newCaptureClearsView()
{
    QFETCH(QString, command);

    WorkFolder folder;
    // The debug switch makes the load button available, which the second row clicks.
    FoundWindow test({QStringLiteral("-d")});
    const QList<QPoint> others{{400, 400}};
    const QImage next = withCollectibles(mapPicture(captureSize), others);
    // The file and the capture source hold the same picture, so both commands must end with the
    // same screen image.
    next.save(QStringLiteral("screen.png"));
    int grabs = 0;
    bool ringsAtGrab = false, viewAtGrab = false;
    // Put in only now, after FoundWindow has taken its own capture, so the flags tell of the
    // capture under test alone.
    test.window->setScreenSource(
        std::make_unique<WatchingSource>(next, &grabs, &ringsAtGrab, &viewAtGrab));

    FindsView *view = test.openView();
    QVERIFY(view);
    view->findChild<QPushButton *>(QStringLiteral("ringsButton"))->click();
    // Makes sure that rings are up before the command; otherwise their absence later would prove
    // nothing.
    QVERIFY(visibleRings());

    test.click(qPrintable(command));
    // The new picture may arrive only after events have been handled, so this waits for it. The
    // checks after it rely on the capture being finished.
    QTRY_COMPARE(test.window->currentScreenImage(), next);
    QVERIFY(!visibleRings());
    QVERIFY(!ringsAtGrab);
    // The view is out of the grab, and back once it is taken.
    QVERIFY(!viewAtGrab);
    QVERIFY(view->isVisible());
    QVERIFY(listTexts(view).isEmpty());
    QVERIFY(view->shownPicture().isNull());
    QVERIFY(view->resultsText().isEmpty());
    // With no results there is nothing to copy, so the button is off until the next Find.
    QVERIFY(!view->findChild<QPushButton *>(QStringLiteral("copyButton"))->isEnabled());

    // The view follows the next Find.
    test.click("findButton");
    // One new collectible at (400, 400) gives one row, so none of the four earlier finds is left
    // over.
    QCOMPARE(listTexts(view), QStringList{QStringLiteral("405, 405")});
    QCOMPARE(view->shownPicture(), test.window->currentScreenImage());
}

// The ways in which rings leave the desktop. Most leave the finder running, where the view and the
// finder's size are checked as well; Quit destroys the window and CloseFinder ends the event loop.
enum class RingsAway { Toggle, FinderShortcut, FinderEscape, CloseView, Quit, CloseFinder };
Q_DECLARE_METATYPE(RingsAway)

void tst_FindsView::ringsGoAway_data()
{
    QTest::addColumn<QKeySequence>("show");
    QTest::addColumn<RingsAway>("how");
    // An empty key sequence stands for a click on the view's rings button.
    const QKeySequence button;
    const QKeySequence ctrlD(Qt::CTRL | Qt::Key_D);
    QTest::newRow("the toggle") << button << RingsAway::Toggle;
    QTest::newRow("the shortcut, twice") << ctrlD << RingsAway::FinderShortcut;
    QTest::newRow("escape in the finder") << button << RingsAway::FinderEscape;
    QTest::newRow("closing the view") << button << RingsAway::CloseView;
    QTest::newRow("quitting") << button << RingsAway::Quit;
    // The program ends when its last window closes, and neither the ring overlay nor the view
    // taken off the desktop may keep it running.
    QTest::newRow("closing the finder, which must still end it")
        << button << RingsAway::CloseFinder;
}

void tst_FindsView::ringsGoAway()
{
    QFETCH(QKeySequence, show);
    QFETCH(RingsAway, how);

    WorkFolder folder;
    FoundWindow test;
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    FindsView *view = test.openView();
    QVERIFY(view);
    // Moved to a chosen place, then read back, since the platform need not put it exactly there.
    // The place is compared again once the rings are gone.
    view->move(200, 150);
    const QPoint viewPlace = view->pos();
    auto *toggle = view->findChild<QPushButton *>(QStringLiteral("ringsButton"));
    QVERIFY(QTest::qWaitForWindowActive(view));
    if (show.isEmpty())
        toggle->click();
    else
        QTest::keySequence(view, show);

    // At once: a shortcut must not animate a click first.
    QPointer<RingOverlay> overlay = visibleRings();
    QVERIFY(overlay);
    QVERIFY(toggle->isChecked());
    QScreen *screen = QGuiApplication::primaryScreen();
    // The overlay covers the whole screen and only its mask narrows it to the rings, so mask
    // points are the overlay's own coordinates.
    QCOMPARE(overlay->geometry(), screen->geometry());
    // Clicks must pass through to whatever lies below, as the overlay stays above the other
    // windows.
    QVERIFY(overlay->flags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(overlay->flags().testFlag(Qt::BypassWindowManagerHint));
    QVERIFY(overlay->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Shaped to the rings: the ring of the middle find is in, its centre is not.
    const QPoint centre = RingOverlay::ringCentre(collectibles[2]);
    QVERIFY(overlay->mask().contains(centre + QPoint(20, 0)));
    QVERIFY(!overlay->mask().contains(centre));
    // No window of the finder hides a find meanwhile: the view is off the
    // desktop and the finder compact.
    QVERIFY(!view->isVisible());
    // The finder's compact size while rings are up; the end of the test expects 660x560 again.
    QCOMPARE(test.window->size(), QSize(100, 50));

    // The offscreen platform leaves the focus on the hidden view.
    QApplication::setActiveWindow(test.window.get());
    QVERIFY(QTest::qWaitForWindowActive(test.window.get()));
    switch (how) {
    case RingsAway::Toggle:
        toggle->click();
        break;
    case RingsAway::FinderShortcut:
        // Sent to the finder this time, since the view that took the first one is hidden: the
        // shortcut must work from either window.
        QTest::keySequence(test.window.get(), show);
        break;
    case RingsAway::FinderEscape:
        QTest::keyClick(test.window.get(), Qt::Key_Escape);
        break;
    case RingsAway::CloseView:
        view->close();
        break;
    case RingsAway::CloseFinder:
        // The event loop has to run here, because only it shows whether closing the finder ends
        // the program; 0 means that it did.
        QCOMPARE(closeAndRun(test.window.get()), 0);
        break;
    case RingsAway::Quit:
        // Destroying the window stands for quitting, and the rings must not outlive it.
        test.window.reset();
        break;
    }

    // Hiding may need a turn of the event loop, so this waits instead of looking once.
    QTRY_VERIFY(!visibleRings());
    // After Quit there is no window left to ask, and after CloseFinder the program has ended, so
    // there is nothing to restore.
    if (!test.window || how == RingsAway::CloseFinder)
        return;
    // The button must follow whichever way the rings were ended, not just its own click.
    QVERIFY(!toggle->isChecked());
    // Everything back where it was, unless the player closed the view.
    QCOMPARE(view->isVisible(), how != RingsAway::CloseView);
    if (view->isVisible())
        QCOMPARE(view->pos(), viewPlace);
    QCOMPARE(test.window->size(), QSize(660, 560));
}

void tst_FindsView::ringsShapeIsEveryRingAndNothingElse_data()
{
    QTest::addColumn<QList<QPoint>>("finds");
    QTest::addColumn<qreal>("ratio");

    QList<QPoint> grid;
    // 144 finds, 9 pixels apart across and 7 down, closer than a ring is wide. The y % 3 shift
    // starts the rows at x = 0, 1, 2 and then 0 again, so that neighbouring rows do not line up.
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x)
            grid << QPoint(x * 9 + y % 3, y * 7);
    }
    // The last point repeats the first: a find listed twice must not change the shape.
    const QList<QPoint> overlapping{{100, 100}, {110, 104}, {96, 120}, {100, 100}};
    QTest::newRow("one ring") << QList<QPoint>{{300, 200}} << 1.0;
    QTest::newRow("overlapping and repeated rings join") << overlapping << 1.0;
    QTest::newRow("rings far apart on the same rows")
        << QList<QPoint>{{10, 50}, {70, 50}, {133, 51}, {700, 49}} << 1.0;
    // Parts of these rings have negative coordinates. The expected region is not clipped, so the
    // shape must keep them too.
    QTest::newRow("rings past the screen's top-left corner")
        << QList<QPoint>{{0, 0}, {2, 30}} << 1.0;
    QTest::newRow("dense finds") << grid << 1.0;
    QTest::newRow("overlapping rings at ratio 2") << overlapping << 2.0;
    QTest::newRow("dense finds at ratio 1.5") << grid << 1.5;
}

void tst_FindsView::ringsShapeIsEveryRingAndNothingElse()
{
    QFETCH(QList<QPoint>, finds);
    QFETCH(qreal, ratio);

    // Each ring on its own, the slow way: the capture circle's band, in
    // logical pixels around the find's centre.
    const qreal outer = (detection::circleSize + detection::markerWidth) / 2.0 / ratio;
    // The marker's line is centred on the circle, half its width to each side. With a circle of 40
    // and a line of 4, for example, the radii are 22 and 18 at ratio 1, and 11 and 9 at ratio 2.
    const qreal inner = (detection::circleSize - detection::markerWidth) / 2.0 / ratio;
    const QRegion ring
        = QRegion(QRectF(-outer, -outer, 2 * outer, 2 * outer).toRect(), QRegion::Ellipse)
              .subtracted(
                  QRegion(QRectF(-inner, -inner, 2 * inner, 2 * inner).toRect(), QRegion::Ellipse));
    QRegion expected;
    // Each centre is turned into logical pixels and rounded on its own before the ring is moved
    // there, so at ratio 1.5 the shape must round each find in the same way. Adding to the region
    // merges whatever overlaps.
    for (const QPoint &find : finds)
        expected += ring.translated((QPointF(RingOverlay::ringCentre(find)) / ratio).toPoint());

    const QRegion shape = RingOverlay::ringsRegion(finds, ratio);
    // The exclusive or holds the pixels that are in only one of the two regions, so empty means
    // that they are equal; on failure its bounds show where they differ.
    QVERIFY2(shape.xored(expected).isEmpty(),
             qPrintable(QStringLiteral("differs in %1")
                            .arg(QDebug::toString(shape.xored(expected).boundingRect()))));
    // Built as the region keeps it, so the window system gets no more
    // rectangles than it needs.
    QCOMPARE(shape.rectCount(), expected.rectCount());
}

void tst_FindsView::doubleClickMovesPointerOnly()
{
    WorkFolder folder;
    FoundWindow test;
    FindsView *view = test.openView();
    QVERIFY(view);
    auto *list = view->findChild<QListView *>(QStringLiteral("findsList"));
    // Watches the capture button to show that the double click only moves the pointer and sets off
    // no capture.
    QSignalSpy clicks(test.widget<QPushButton>("takescreenButton"), &QPushButton::clicked);
    // A find inside the small offscreen screen.
    const QRect item = list->visualRect(list->model()->index(1, 0));
    // A double click is a press and release before the second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item.center());

    QScreen *screen = QGuiApplication::primaryScreen();
    const QStringList coordinates
        = list->model()->index(1, 0).data().toString().split(QStringLiteral(", "));
    // From capture pixels to desktop position: divided by the device ratio, then moved by the
    // screen's corner. The list's 305, 55 at ratio 2 on a screen at (0, 0) gives (152.5, 27.5).
    const QPointF expected
        = QPointF(coordinates[0].toInt(), coordinates[1].toInt()) / screen->devicePixelRatio()
        + screen->geometry().topLeft();
    // The pointer stands on whole pixels, so half a pixel of rounding in each direction adds up to
    // the 1 allowed.
    QVERIFY((QPointF(QCursor::pos(screen)) - expected).manhattanLength() <= 1);
    QCOMPARE(clicks.count(), 0);
}

QTEST_MAIN(tst_FindsView)
#include "tst_findsview.moc"
