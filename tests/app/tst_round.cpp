/*
 * Plays rounds of capture, find and ring without a real desktop, and checks what the player would
 * see: rings, note, status line, window places and focus. RoundWindow feeds the finder prepared
 * pictures instead of the screen, while fakes for the global keys and the window system let a test
 * decide what they grant or acknowledge. Tests that need a finder make a work folder first and
 * then the window, as files are used by relative name. The two screens come from a configuration
 * that main() writes before the application starts.
 */
#include "app/findsview.h"
#include "app/ringoverlay.h"
#include "app/roundkeys.h"
#include "capture/windowsync.h"
#include "collectibles.h"
#include "fakewindowsync.h"
#include "files/layouts.h"
#include "hotkey/globalkeys.h"
#include "hotkey/unavailablekeys.h"
#include "windowfixture.h"

#include <QCursor>
#include <QListView>
#include <QScreen>
#include <QtTest>

// The player's round from the game, and the finder on the screen with the
// game, on the offscreen platform with two screens: a primary one at 1x and
// a second one to its right at 2x.
namespace {

const QSize captureSize(800, 600);
// Has to agree with the second screen in main()'s configuration, which initTestCase() checks. The
// place is in logical pixels; the ratio of 2 is separate.
const QRect secondScreen(1024, 0, 800, 600);

QStringList withBackground(bool background)
{
    // Called while the base class's argument is evaluated, so the background is on disk before the
    // finder window is built. The empty list means no extra arguments.
    if (background)
        mapPicture(captureSize).save(QStringLiteral("background.png"));
    return {};
}

RingOverlay *visibleRings()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // The cast gives null for other kinds of window. A note about a problem is shown by the
        // same class, so it is found here too, even without rings.
        if (auto *overlay = qobject_cast<RingOverlay *>(window); overlay && overlay->isVisible())
            return overlay;
    }
    return nullptr;
}

QScreen *screenAt(const QPoint &point)
{
    QScreen *screen = QGuiApplication::screenAt(point);
    // Ends the program instead of returning null, so callers can use the result unchecked.
    if (!screen)
        qFatal("no screen at %d,%d", point.x(), point.y());
    return screen;
}

struct RoundWindow : WindowUnderTest
{
    explicit RoundWindow(bool background = true) : WindowUnderTest(withBackground(background))
    {
        auto picture = std::make_unique<PictureSource>();
        // The plain pointer is taken before ownership moves to the window, so that tests can still
        // change the picture afterwards.
        source = picture.get();
        window->setScreenSource(std::move(picture));
    }

    void capture(const QList<QPoint> &collectibles)
    {
        // Painted on the same map as the background, so the collectibles are what differs between
        // the two. It takes effect at the next grab.
        source->picture
            = QPixmap::fromImage(withCollectibles(mapPicture(captureSize), collectibles));
    }

    bool playRound()
    {
        // The spy has to exist before play(), because the signal may come during that call.
        // Waiting for it then would time out, hence the look at the count first. False means no
        // end within five seconds.
        QSignalSpy finished(&window->round(), &Round::roundFinished);
        window->round().play();
        return finished.size() == 1 || finished.wait(5000);
    }

    // Take Screen, Find Objects and a click on the preview: the finds view.
    FindsView *openView()
    {
        // The order matters: the find works on the capture just taken, and the view is opened from
        // the preview. Null is returned when no view exists or it is not exposed in time.
        click("takescreenButton");
        click("findButton");
        QTest::mouseClick(widget<QLabel>("screenlabel"), Qt::LeftButton);
        FindsView *view = window->finds().view();
        return view && QTest::qWaitForWindowExposed(view) ? view : nullptr;
    }

    // Owned by the window. Once a test installs another source, changes made through this pointer,
    // also by capture(), no longer reach what the finder grabs.
    PictureSource *source = nullptr;
};

// Global keys as a platform would grant them, with some held by another program.
class FakeKeys : public GlobalKeys
{
public:
    bool grab(QKeyCombination key, QString *error) override
    {
        // Refuses as a platform would, with a message and nothing recorded. The tests expect this
        // exact text to reach the status line.
        if (held.contains(key)) {
            *error = QStringLiteral("%1 is taken by another program")
                         .arg(QKeySequence(key).toString(QKeySequence::PortableText));
            return false;
        }
        grabbed << key;
        return true;
    }
    void releaseAll() override { grabbed.clear(); }

    QList<QKeyCombination> held;
    // In the order granted: the tests take entry 0 as the key that plays a round and entry 1 as
    // the one that clears it.
    QList<QKeyCombination> grabbed;
};

} // namespace

class tst_Round : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundRingsFindsAndStaysCompact();
    void roundAgainReplacesRings();
    void roundKeys_data();
    void roundKeys();
    void keysPlayAndClearTheRound();
    void noGlobalKeysIsAStatusLine();
    void roundWithoutFindsOrBackground_data();
    void roundWithoutFindsOrBackground();
    void openViewStepsAsideForTheRound();
    void secondKeyLeavesTheGameAlone();
    void roundSaysTheLayoutItUses();
    void takeScreenFromTheLargeWindowWaitsForTheWindowSystem_data();
    void takeScreenFromTheLargeWindowWaitsForTheWindowSystem();
    void captureAndRingsFollowTheFindersScreen_data();
    void captureAndRingsFollowTheFindersScreen();
    void viewMovesOffTheFindItPointsAt();
    void clearOfKeepsOffTheFind_data();
    void clearOfKeepsOffTheFind();
};

void tst_Round::initTestCase()
{
    // A configuration that was not read would leave other screens, and the tests on positions
    // would fail for the wrong reason. A failure here stops the whole run.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::screens().at(1)->geometry(), secondScreen);
    QCOMPARE(QGuiApplication::screens().at(1)->devicePixelRatio(), 2.0);
}

void tst_Round::roundRingsFindsAndStaysCompact()
{
    WorkFolder folder;
    RoundWindow test;
    test.window->move(30, 20);
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    // The game: another window, with the focus.
    QWidget game;
    game.show();
    game.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&game));

    const QList<QPoint> collectibles{{100, 200}, {500, 300}, {700, 80}};
    test.capture(collectibles);
    QVERIFY(test.playRound());

    QCOMPARE(test.window->size(), QSize(100, 50));
    QCOMPARE(test.window->pos(), QPoint(30, 20));
    QCOMPARE(test.status(), QStringLiteral("3 found"));
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("3"));
    // Each reported position is the collectible's point plus 5 on both axes: (100, 200) is written
    // as 105 205.
    QCOMPARE(readAll(QStringLiteral("results.dat")),
             textLines("Found something near 105 205\nFound something near 505 305\n"
                       "Found something near 705 85\n"));
    RingOverlay *rings = visibleRings();
    QVERIFY(rings);
    // The mask shows which pixels the overlay covers. The primary screen starts at (0, 0) with
    // ratio 1, so capture positions need no conversion here.
    for (const QPoint &collectible : collectibles)
        QVERIFY(rings->mask().contains(RingOverlay::ringCentre(collectible) + QPoint(20, 0)));
    // The count also with the rings, along the bottom of the compact
    // window's place, in case the game hides the window itself.
    const QRect note = rings->noteGeometry();
    QVERIFY(!note.isEmpty());
    // Just the bottom-left corner has to lie within the window's frame, so a note wider than the
    // compact window's 100 pixels is accepted.
    QVERIFY2(test.window->frameGeometry().contains(note.bottomLeft()),
             qPrintable(QDebug::toString(note)));
    // The note's place is in screen coordinates and the mask in the overlay's own, hence the
    // subtraction.
    QVERIFY(rings->mask().contains(note.center() - rings->geometry().topLeft()));
    // Nothing of the finder came up over the game or took its focus.
    QVERIFY(!test.window->finds().view()->isVisible());
    QVERIFY(game.isActiveWindow());
    QVERIFY(test.boxes.texts.isEmpty());

    // A find collected: its ring goes, and the count says how many are left.
    FindsView *view = test.window->finds().view();
    // With nothing selected yet this goes to the first find, the one at collectibles[0]. The view
    // is hidden all the while and still drives rings and status.
    view->selectNext();
    view->toggleCollected();
    QVERIFY(!rings->mask().contains(RingOverlay::ringCentre(collectibles[0]) + QPoint(20, 0)));
    QCOMPARE(test.status(), QStringLiteral("2 of 3 left"));
    QVERIFY(rings->mask().contains(rings->noteGeometry().center() - rings->geometry().topLeft()));

    // And the rings go without leaving the game.
    test.window->round().removeRings();
    QVERIFY(!visibleRings());
    // The view was not open before the round, so removing the rings does not bring it up;
    // openViewStepsAsideForTheRound() covers the other case.
    QVERIFY(!test.window->finds().view()->isVisible());
    QCOMPARE(test.window->size(), QSize(100, 50));
}

void tst_Round::takeScreenFromTheLargeWindowWaitsForTheWindowSystem_data()
{
    QTest::addColumn<bool>("acknowledges");
    QTest::newRow("window system acknowledges") << true;
    QTest::newRow("window system never acknowledges, the bound ends the wait") << false;
}

void tst_Round::takeScreenFromTheLargeWindowWaitsForTheWindowSystem()
{
    // The finder is large while its view is open. Take Screen has to shrink it, hide the view and
    // hold the capture back until the window system has caught up, then make it large again.
    QFETCH(bool, acknowledges);
    WorkFolder folder;
    RoundWindow test;
    auto fake = std::make_unique<FakeWindowSync>();
    FakeWindowSync *sync = fake.get();
    test.window->setWindowSync(std::move(fake));
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    test.capture({});
    FindsView *view = test.openView();
    QVERIFY(view);
    QCOMPARE(test.window->size(), QSize(660, 560));
    const QPoint place = test.window->compactPlace();
    const QMargins frame = test.window->windowHandle()->frameMargins();

    QSignalSpy captured(&test.window->round(), &Round::captureFinished);
    test.click("takescreenButton");
    // At this point the finder has asked and has no answer, so the capture must still be pending.
    QTRY_VERIFY(!sync->asked.isEmpty());
    // Asked for the compact frame at the player's place, and the view gone.
    QCOMPARE(captured.size(), 0);
    // The view's entry is noted as an empty rectangle whatever frame was expected for it. The
    // check below thus asks whether the view was waited for, not where.
    QList<QRect> frames;
    for (const WindowSync::Expected &expected : std::as_const(sync->asked))
        frames << (expected.window == view->windowHandle() ? QRect() : expected.frame);
    // The expected frame includes the decoration: with margins of 4 at the sides and bottom and 24
    // at the top, 100x50 becomes 108x78.
    QVERIFY(frames.contains(QRect(place, QSize(100, 50).grownBy(frame))));
    QVERIFY(frames.contains(QRect()));
    sync->acknowledged = acknowledges;
    // Without an acknowledgement the finder's own time limit has to end the wait, and within the
    // five seconds that QTRY_COMPARE allows by default.
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(test.window->size(), QSize(660, 560));
}

void tst_Round::roundAgainReplacesRings()
{
    WorkFolder folder;
    RoundWindow test;
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    const QPoint first(100, 200), second(600, 400);
    test.capture({first});
    QVERIFY(test.playRound());
    QVERIFY(visibleRings());

    int ringsAtGrab = 0;
    test.source->picture = QPixmap::fromImage(withCollectibles(mapPicture(captureSize), {second}));
    // The rings of the first round must not enter the second's capture.
    class Watching : public PictureSource
    {
    public:
        using PictureSource::PictureSource;
        QPixmap grab(QScreen *screen) override
        {
            *ringsAtGrab += visibleRings() != nullptr;
            return PictureSource::grab(screen);
        }
        // A local class cannot use the function's own variables, so the count is reached through
        // this pointer. It has to be set before the first grab.
        int *ringsAtGrab = nullptr;
    };
    auto watching = std::make_unique<Watching>(test.source->picture);
    watching->ringsAtGrab = &ringsAtGrab;
    test.window->setScreenSource(std::move(watching));
    QVERIFY(test.playRound());

    // Zero alone would also fit a grab that never happened; the ring at the second collectible
    // below shows that the new picture was used.
    QCOMPARE(ringsAtGrab, 0);
    RingOverlay *rings = visibleRings();
    QVERIFY(rings);
    QVERIFY(rings->mask().contains(RingOverlay::ringCentre(second) + QPoint(20, 0)));
    QVERIFY(!rings->mask().contains(RingOverlay::ringCentre(first) + QPoint(20, 0)));
    QCOMPARE(test.status(), QStringLiteral("1 found"));
}

void tst_Round::roundKeys_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QList<QKeyCombination>>("held");
    QTest::addColumn<QList<QKeyCombination>>("grabbed");
    QTest::addColumn<QString>("problem");

    // The second key is the first with Shift added, so one option sets both: Meta+F9 also gives
    // Meta+Shift+F9.
    const QKeyCombination round(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F);
    const QKeyCombination clear(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
                                Qt::Key_F);
    const QKeyCombination f9(Qt::MetaModifier, Qt::Key_F9);
    const QKeyCombination shiftF9(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_F9);
    const QList<QKeyCombination> none;
    QTest::newRow("Ctrl+Alt+F and its Shift twin by default")
        << QString() << none << QList<QKeyCombination>{round, clear} << QString();
    QTest::newRow("another key") << QStringLiteral("Meta+F9") << none
                                 << QList<QKeyCombination>{f9, shiftF9} << QString();
    QTest::newRow("none") << QStringLiteral("none") << none << none << QString();
    // Shift is already part of this key, so adding it would give the same combination again. The
    // round can then be played by key but not cleared by one.
    QTest::newRow("a key with Shift has no twin")
        << QStringLiteral("Ctrl+Shift+F") << none
        << QList<QKeyCombination>{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier,
                                                  Qt::Key_F)}
        << QString();
    // The key that plays is granted first and the one that clears is refused. The empty
    // expectation means that the first grant has to be given back.
    QTest::newRow("held by another program, nothing kept")
        << QString() << QList<QKeyCombination>{clear} << none
        << QStringLiteral("Ctrl+Alt+Shift+F is taken by another program");
    // Two combinations in one string parse as a sequence of keys, which cannot be grabbed as one,
    // so nothing is tried.
    QTest::newRow("not a key") << QStringLiteral("Ctrl+Alt+F, Ctrl+G") << none << none
                               << QStringLiteral("--hotkey Ctrl+Alt+F, Ctrl+G: not one key "
                                                 "combination");
}

void tst_Round::roundKeys()
{
    QFETCH(QString, option);
    QFETCH(QList<QKeyCombination>, held);
    QFETCH(QList<QKeyCombination>, grabbed);
    QFETCH(QString, problem);

    WorkFolder folder;
    RoundWindow test;
    FakeKeys keys;
    keys.held = held;
    RoundKeys::connect(test.window->round(), keys, option);
    QCOMPARE(keys.grabbed, grabbed);
    // Told in one line, in the box when the compact status line is too short.
    QCOMPARE(test.status(), problem);
    if (!problem.isEmpty())
        QCOMPARE(test.boxes.texts, QStringList{problem});
}

void tst_Round::keysPlayAndClearTheRound()
{
    WorkFolder folder;
    RoundWindow test;
    test.window->show();
    FakeKeys keys;
    RoundKeys::connect(test.window->round(), keys, QString());
    QCOMPARE(keys.grabbed.size(), 2);
    test.capture({{100, 200}});

    QSignalSpy finished(&test.window->round(), &Round::roundFinished);
    // Emitting the signal stands in for a key press arriving from the platform; the finder needs
    // no focus for it.
    emit keys.pressed(keys.grabbed[0]);
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(visibleRings());
    QCOMPARE(test.status(), QStringLiteral("1 found"));

    emit keys.pressed(keys.grabbed[1]);
    QVERIFY(!visibleRings());
    // Clearing plays no further round, so the count of finished rounds stays at one.
    QCOMPARE(finished.size(), 1);
}

void tst_Round::noGlobalKeysIsAStatusLine()
{
    // The start stops for no box: the desktop's own key bindings do the round.
    WorkFolder folder;
    RoundWindow test;
    UnavailableGlobalKeys keys;
    RoundKeys::connect(test.window->round(), keys, QString());
    QCOMPARE(test.status(),
             QStringLiteral("Global keys are not available on this platform (%1): bind "
                            "ostrel-finder --round in the desktop's keyboard settings (README)")
                 .arg(QGuiApplication::platformName()));
    // Unlike a key that is taken or wrong, which roundKeys() expects in a box, a platform without
    // global keys is told in the status line alone.
    QCOMPARE(test.boxes.texts, QStringList());
}

void tst_Round::roundWithoutFindsOrBackground_data()
{
    QTest::addColumn<bool>("background");
    QTest::addColumn<QString>("status");
    // True where the round went wrong and a note is expected. Finding nothing is a normal result
    // and brings up no overlay.
    QTest::addColumn<bool>("problem");
    QTest::addColumn<bool>("grabs");
    QTest::newRow("nothing to ring") << true << QStringLiteral("0 found") << false << true;
    QTest::newRow("no background, said so")
        << false << QStringLiteral("No background: press Save as BG on a map without collectibles")
        << true << true;
    QTest::newRow("the grab fails, said so")
        << true << QStringLiteral("Could not capture the screen") << true << false;
}

void tst_Round::roundWithoutFindsOrBackground()
{
    QFETCH(bool, background);
    QFETCH(QString, status);
    QFETCH(bool, problem);
    QFETCH(bool, grabs);

    WorkFolder folder;
    RoundWindow test(background);
    test.capture({});
    // A null pixmap is how a source reports that the grab failed.
    if (!grabs)
        test.source->picture = QPixmap();
    test.window->show();
    test.boxes.texts.clear(); // the instructions at the start, without a background
    // A round that cannot search still has to emit roundFinished, or this would time out.
    QVERIFY(test.playRound());
    QCOMPARE(test.window->size(), QSize(100, 50));
    QCOMPARE(test.status(), status);
    // No box, which would take the game's focus: a problem is said where the
    // rings' count stands, without rings.
    QVERIFY(test.boxes.texts.isEmpty());
    RingOverlay *note = visibleRings();
    QCOMPARE(note != nullptr, problem);
    if (note) {
        QVERIFY(test.window->frameGeometry().contains(note->noteGeometry().bottomLeft()));
        test.window->round().clearFromGame();
        QVERIFY(!visibleRings());
    }
}

void tst_Round::openViewStepsAsideForTheRound()
{
    WorkFolder folder;
    RoundWindow test;
    test.capture({{100, 200}});
    test.window->show();
    FindsView *view = test.openView();
    QVERIFY(view);
    view->move(300, 250);
    // Read back after the move instead of assuming (300, 250), as this is the place the view has
    // to return to.
    const QPoint place = view->pos();

    test.capture({{400, 100}, {600, 500}});
    QVERIFY(test.playRound());
    QVERIFY(visibleRings());
    QVERIFY(!view->isVisible());
    QCOMPARE(test.window->size(), QSize(100, 50));

    // Back where it was, with the round's finds, once the rings go.
    test.window->round().removeRings();
    // removeRings() brings back a view that was open before the round, whereas clearFromGame()
    // leaves it hidden.
    QVERIFY(view->isVisible());
    QCOMPARE(view->pos(), place);
    QCOMPARE(view->resultsText(),
             QStringLiteral("Found something near 405 105\n"
                            "Found something near 605 505\n"));
}

// The view open before the round stays away when the second key takes the
// rings, the finder stays compact, and the game keeps the focus.
void tst_Round::secondKeyLeavesTheGameAlone()
{
    WorkFolder folder;
    RoundWindow test;
    test.capture({{100, 200}});
    test.window->show();
    FindsView *view = test.openView();
    QVERIFY(view);
    QWidget game;
    game.show();
    game.activateWindow();
    // The game is activated after the view has opened, so it holds the focus when the rounds start
    // and a loss would show at the checks below.
    QVERIFY(QTest::qWaitForWindowActive(&game));

    // Nothing to ring: the view does not come up over the game either.
    test.capture({});
    QVERIFY(test.playRound());
    QVERIFY(!visibleRings());
    QVERIFY(!view->isVisible());
    QVERIFY(game.isActiveWindow());

    test.capture({{400, 100}, {600, 500}});
    QVERIFY(test.playRound());
    QVERIFY(visibleRings());
    // Called here as the key for clearing would do it: the rings go, but unlike with removeRings()
    // nothing comes up over the game.
    test.window->round().clearFromGame();
    QVERIFY(!visibleRings());
    QVERIFY(!view->isVisible());
    QCOMPARE(test.window->size(), QSize(100, 50));
    QVERIFY(game.isActiveWindow());
    QVERIFY(test.boxes.texts.isEmpty());
}

// The capture of another layout in a round: that layout is used, and the
// rings' note says so with the count, where the player looks.
void tst_Round::roundSaysTheLayoutItUses()
{
    WorkFolder folder;
    QImage harbour = mapPicture(captureSize);
    // One flat colour makes this layout differ from the background that RoundWindow saves, so the
    // finder has two to choose from.
    harbour.fill(qRgb(70, 100, 40));
    QVERIFY(files::writeLayout(harbour, QStringLiteral("harbour")));
    RoundWindow test;
    // Set directly, because capture() would paint the collectibles on the usual map and not on
    // this layout.
    test.source->picture = QPixmap::fromImage(withCollectibles(harbour, {{100, 200}, {500, 300}}));
    test.window->show();
    QVERIFY(test.playRound());
    QCOMPARE(test.window->layoutInUse(), QStringLiteral("harbour"));
    QCOMPARE(test.status(), QStringLiteral("2 found"));
    RingOverlay *rings = visibleRings();
    QVERIFY(rings);
    // The status line keeps the bare count, while the note adds the layout after a semicolon.
    QCOMPARE(rings->noteText(), QStringLiteral("2 found; Using layout harbour"));
    QVERIFY(test.boxes.texts.isEmpty());
}

void tst_Round::captureAndRingsFollowTheFindersScreen_data()
{
    QTest::addColumn<QPoint>("finderAt");
    QTest::newRow("primary screen") << QPoint(40, 30);
    QTest::newRow("second screen, at 2x") << secondScreen.topLeft() + QPoint(40, 30);
}

void tst_Round::captureAndRingsFollowTheFindersScreen()
{
    QFETCH(QPoint, finderAt);

    WorkFolder folder;
    RoundWindow test;
    test.window->move(finderAt);
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QScreen *screen = screenAt(finderAt);
    QCOMPARE(test.window->screen(), screen);

    const QPoint collectible(300, 400);
    test.capture({collectible});
    FindsView *view = test.openView();
    QVERIFY(view);
    // The source remembers which screen it was asked to grab; that has to be the one the finder
    // stands on.
    QCOMPARE(test.source->askedFor, screen);

    // The pointer goes to the find on that screen, in its logical pixels.
    auto *list = view->findChild<QListView *>(QStringLiteral("findsList"));
    const QRect item = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item.center());
    const qreal ratio = screen->devicePixelRatio();
    // Capture positions are device pixels from the screen's own corner. On the second screen a
    // centre at (310, 410) becomes (1024 + 155, 205), that is (1179, 205).
    const QPointF expected
        = screen->geometry().topLeft() + QPointF(RingOverlay::ringCentre(collectible)) / ratio;
    // Each offscreen screen keeps a pointer of its own.
    QVERIFY2((QPointF(QCursor::pos(screen)) - expected).manhattanLength() <= 1,
             qPrintable(QDebug::toString(QCursor::pos(screen))));

    // The rings cover that screen.
    QTest::keySequence(view, QKeySequence(Qt::CTRL | Qt::Key_D));
    RingOverlay *rings = visibleRings();
    QVERIFY(rings);
    QCOMPARE(rings->screen(), screen);
    QCOMPARE(rings->geometry(), screen->geometry());
    const QPoint onRing = RingOverlay::ringCentre(collectible) + QPoint(20, 0);
    // The mask is in logical pixels, so at ratio 2 the ring's 20 device pixels are 10 here.
    QVERIFY(rings->mask().contains((QPointF(onRing) / ratio).toPoint()));
}

void tst_Round::viewMovesOffTheFindItPointsAt()
{
    WorkFolder folder;
    RoundWindow test;
    const QPoint collectible(300, 200);
    test.capture({collectible});
    test.window->move(700, 500);
    test.window->show();
    FindsView *view = test.openView();
    QVERIFY(view);
    // Placed right over the collectible, so the view has to move before the pointer can show the
    // find. The finder itself was moved out of the way above.
    view->setGeometry(100, 100, 500, 400);

    auto *list = view->findChild<QListView *>(QStringLiteral("findsList"));
    const QRect item = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item.center());

    const QPoint find = RingOverlay::ringCentre(collectible);
    QCOMPARE(QCursor::pos(), find);
    // A square of 40 pixels around the find has to be free, not just the pixel under the pointer.
    QVERIFY2(!view->frameGeometry().intersects(QRect(find - QPoint(20, 20), QSize(40, 40))),
             qPrintable(QDebug::toString(view->frameGeometry())));
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(view->frameGeometry()));
}

void tst_Round::clearOfKeepsOffTheFind_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("avoid");
    QTest::addColumn<QRect>("expected");
    const QRect screen(0, 0, 1280, 1024);
    QTest::newRow("already clear stays")
        << QRect(600, 500, 300, 200) << QRect(10, 10, 40, 40) << QRect(600, 500, 300, 200);
    // Moving right by 30 puts the left edge at 90 + 40 = 130. Moving down would take 90, and left
    // or up would leave the screen.
    QTest::newRow("steps right, the shortest way")
        << QRect(100, 100, 300, 200) << QRect(90, 150, 40, 40) << QRect(130, 100, 300, 200);
    // Left by 20 ends at 1180, where the avoided area begins. To the right the frame would start
    // at 1220 and reach 1520, past the edge at 1280.
    QTest::newRow("steps left at the screen's right edge")
        << QRect(900, 100, 300, 200) << QRect(1180, 150, 40, 40) << QRect(880, 100, 300, 200);
    QTest::newRow("steps below when no side has room")
        << QRect(0, 100, 1280, 200) << QRect(600, 100, 40, 40) << QRect(0, 140, 1280, 200);
    // The room below is 1280x684, or 875520 pixels, slightly more than the 840x1024, or 860160, to
    // the right. The frame is cut to that room.
    QTest::newRow("shrinks into the largest room when nothing fits")
        << QRect(0, 0, 1280, 1024) << QRect(400, 300, 40, 40) << QRect(0, 340, 1280, 684);
    Q_UNUSED(screen);
}

void tst_Round::clearOfKeepsOffTheFind()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, avoid);
    QFETCH(QRect, expected);
    // The same screen as the expected values in the data were worked out for; changing one means
    // changing the other.
    const QRect screen(0, 0, 1280, 1024);
    const QRect clear = FindsView::clearOf(frame, avoid, screen);
    QCOMPARE(clear, expected);
    // These two rules hold for all rows, whichever way the frame moved: clear of the find and
    // wholly on the screen.
    QVERIFY(!clear.intersects(avoid));
    QVERIFY(screen.contains(clear));
}

int main(int argc, char **argv)
{
    // Two screens side by side, the second at twice the pixel density.
    QTemporaryDir config;
    const QString file = config.filePath(QStringLiteral("screens.json"));
    QFile json(file);
    if (!json.open(QIODevice::WriteOnly))
        qFatal("cannot write the screens' configuration");
    json.write(R"({"screens": [
        {"name": "primary", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96,
         "dpr": 1},
        {"name": "second", "x": 1024, "y": 0, "width": 800, "height": 600, "logicalDpi": 96,
         "dpr": 2}]})");
    // Closing writes out what is still buffered, so the platform plugin reads a complete file.
    json.close();
    // Named from its own folder: a Windows path's drive colon would split the
    // platform's arguments.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(config.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QApplication app(argc, argv);
    // The folder has to stay current until the application object exists, since that is when the
    // platform reads the file. Afterwards the tests get the former folder back.
    QDir::setCurrent(previous);
    tst_Round test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_round.moc"
