#include "app/findsview.h"
#include "app/mainwindow.h"
#include "app/ringoverlay.h"
#include "app/roundkeys.h"
#include "collectibles.h"
#include "hotkey/globalkeys.h"
#include "picturewindow.h"
#include "windowfixture.h"
#include "xdotool.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// The player's round as a window manager shows it: openbox on Xvfb
// (tests/run-xvfb-wm.sh), real clicks through the X server (xdotool).
namespace {

// The colour the X server shows at `at`, in logical pixels of `screen`: what
// another client would capture there.
QRgb onScreen(QScreen *screen, QPoint at)
{
    return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0) | 0xff000000;
}

// The size of `window` as the X server has it, once the window manager has
// carried out what the window asked for.
QSize serverSize(QWidget *window)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QString::number(window->winId())});
    if (!process.waitForFinished(10000))
        return {};
    const QString text = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QRegularExpressionMatch size
        = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(text);
    return size.hasMatch() ? QSize(size.captured(1).toInt(), size.captured(2).toInt()) : QSize();
}

// Whether the window manager stacks client window `upper` above `lower`.
bool stackedAbove(quint64 upper, quint64 lower)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (!xprop.waitForFinished(10000))
        return false;
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x..., 0x...", bottom to top.
    const QString text = QString::fromLatin1(xprop.readAllStandardOutput());
    QList<quint64> stack;
    for (const QString &word : text.section(QLatin1Char('#'), 1).split(QLatin1Char(',')))
        stack << word.trimmed().toULongLong(nullptr, 16);
    return stack.contains(upper) && stack.indexOf(upper) > stack.indexOf(lower);
}

} // namespace

class tst_RoundX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void compactWindowKeepsItsPlace();
    void takeScreenFromTheLargeWindowSeesOnlyTheMap_data();
    void takeScreenFromTheLargeWindowSeesOnlyTheMap();
    void ringsLetClicksThroughToTheGame();
    void noFinderWindowOverAFindWhileRingsAreUp();
    void roundFromTheGameByItsKey();

private:
    void startOnMap(const QList<QPoint> &collectibles, QPoint finderAt);

    QScreen *screen = nullptr;
    std::unique_ptr<WorkFolder> workFolder;
    std::unique_ptr<PictureWindow> game;
    std::unique_ptr<WindowUnderTest> finder;
    MainWindow *window = nullptr;
};

void tst_RoundX11::initTestCase()
{
    if (const QString reason = withoutX11(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (scripts/install-deps.sh installs it)");
    screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
}

void tst_RoundX11::cleanup()
{
    finder.reset();
    window = nullptr;
    game.reset();
    workFolder.reset();
}

// The game over the whole screen with the map, a background saved from it,
// and then the collectibles on the map; the finder compact at `finderAt`.
void tst_RoundX11::startOnMap(const QList<QPoint> &collectibles, QPoint finderAt)
{
    workFolder = std::make_unique<WorkFolder>();
    const QImage map = mapPicture(screen->geometry().size());
    game = std::make_unique<PictureWindow>(map);
    QVERIFY(game->showOver(screen));
    // Placed by the window manager and drawn, as the server shows it.
    const QPoint away = screen->geometry().center();
    QTRY_COMPARE(onScreen(screen, away), map.pixel(0, 0));

    finder = std::make_unique<WindowUnderTest>();
    window = finder->window.get();
    window->move(finderAt);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(window->pos(), finderAt);
    QSignalSpy captured(&window->round(), &Round::captureFinished);
    finder->click("takescreenButton");
    QTRY_COMPARE(captured.size(), 1);
    finder->click("savebgButton");
    QVERIFY(window->isBackgroundReady());
    finder->click("resizeButton");

    game->setPicture(withCollectibles(map, collectibles));
    for (const QPoint &collectible : collectibles) {
        const QPoint at
            = (QPointF(collectible + QPoint(5, 5)) / screen->devicePixelRatio()).toPoint();
        QTRY_COMPARE(onScreen(screen, at), qRgb(40, 200, 60));
    }
}

void tst_RoundX11::compactWindowKeepsItsPlace()
{
    // Near the right edge, where the large window does not fit.
    const QPoint place(screen->geometry().width() - 130, 60);
    startOnMap({}, place);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(window->pos(), place);
    for (int round = 0; round < 3; ++round) {
        QSignalSpy captured(&window->round(), &Round::captureFinished);
        finder->click("takescreenButton");
        QTRY_COMPARE(captured.size(), 1);
        // The window manager has grown it, and may have moved it to keep it
        // on the screen.
        QTRY_COMPARE(serverSize(window), QSize(660, 560));
        if (round == 1) {
            // Take Screen from the large window shrinks it first, to the place.
            finder->click("takescreenButton");
            QTRY_COMPARE(captured.size(), 2);
        }
        finder->click("resizeButton");
        QTRY_COMPARE(serverSize(window), QSize(100, 50));
        QTRY_COMPARE(window->pos(), place);
        QCOMPARE(window->size(), QSize(100, 50));
    }
}

void tst_RoundX11::takeScreenFromTheLargeWindowSeesOnlyTheMap_data()
{
    QTest::addColumn<bool>("findsViewOpen");
    QTest::newRow("large window") << false;
    QTest::newRow("large window and the finds view") << true;
}

// The grab waits until the map is drawn again where the large window and the
// finds view were: a grab taken too early shows them, or what they left.
void tst_RoundX11::takeScreenFromTheLargeWindowSeesOnlyTheMap()
{
    QFETCH(bool, findsViewOpen);
    const QList<QPoint> collectibles{{300, 200}, {500, 420}, {900, 300}, {200, 700}};
    const QPoint place(20, 20);
    startOnMap(collectibles, place);
    if (QTest::currentTestFailed())
        return;
    const QImage shownMap = withCollectibles(mapPicture(screen->geometry().size()), collectibles);
    QSignalSpy captured(&window->round(), &Round::captureFinished);
    finder->click("takescreenButton");
    QTRY_COMPARE(captured.size(), 1);
    QTRY_COMPARE(serverSize(window), QSize(660, 560));
    if (findsViewOpen) {
        finder->click("findButton");
        QTest::mouseClick(finder->widget<QLabel>("screenlabel"), Qt::LeftButton);
        FindsView *view = window->finds().view();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // Drawn on the screen, as the grab would see it.
        const auto *button = view->findChild<QPushButton *>(QStringLiteral("ringsButton"));
        QVERIFY(button);
        const QPoint buttonAt = button->mapToGlobal(button->rect().center());
        QTRY_VERIFY(onScreen(screen, buttonAt) != shownMap.pixel(0, 0));
    }
    const QRect compact(place, QSize(100, 50).grownBy(window->windowHandle()->frameMargins()));

    finder->click("takescreenButton");
    QTRY_COMPARE(captured.size(), 2);
    const QImage capture = window->currentScreenImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(capture.size(), shownMap.size());
    const qreal ratio = screen->devicePixelRatio();
    const QRect finderPixels(QPointF(compact.topLeft() * ratio).toPoint(),
                             QSizeF(compact.size() * ratio).toSize());
    qint64 strays = 0;
    QPoint first;
    for (int y = 0; y < capture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(capture.constScanLine(y));
        const auto *map = reinterpret_cast<const QRgb *>(shownMap.constScanLine(y));
        for (int x = 0; x < capture.width(); ++x) {
            if (line[x] != map[x] && !finderPixels.contains(x, y) && strays++ == 0)
                first = QPoint(x, y);
        }
    }
    if (strays > 0) {
        const QString saved = QDir::temp().filePath(QStringLiteral("ostrel-early-grab.png"));
        capture.save(saved);
        QFAIL(qPrintable(QStringLiteral("%1 pixels besides the compact window's are not the "
                                        "map's, the first at %2,%3; the capture is in %4")
                             .arg(strays)
                             .arg(first.x())
                             .arg(first.y())
                             .arg(saved)));
    }
}

void tst_RoundX11::ringsLetClicksThroughToTheGame()
{
    const QPoint collectible(400, 300);
    startOnMap({collectible}, QPoint(20, 20));
    if (QTest::currentTestFailed())
        return;
    QSignalSpy finished(&window->round(), &Round::roundFinished);
    window->round().play();
    QTRY_COMPARE(finished.size(), 1);
    QWindow *rings = nullptr;
    for (QWindow *shown : QGuiApplication::topLevelWindows())
        if (qobject_cast<RingOverlay *>(shown) && shown->isVisible())
            rings = shown;
    QVERIFY2(rings, qPrintable(finder->status()));
    QVERIFY(QTest::qWaitForWindowExposed(rings));

    // A pixel of the ring's band, and one inside it; both clicks reach the game.
    const QPoint centre = RingOverlay::ringCentre(collectible);
    const qreal ratio = screen->devicePixelRatio();
    for (const QPoint &device : {centre + QPoint(20, 0), centre}) {
        const QPoint logical = (QPointF(device) / ratio).toPoint();
        QVERIFY(rings->mask().contains(logical) == (device != centre));
        game->presses.clear();
        const QPoint at = screen->geometry().topLeft() + logical;
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE(game->presses.size(), 1);
        QCOMPARE(game->presses.front(), game->mapFromGlobal(at));
    }
    QVERIFY(rings->isVisible());
}

void tst_RoundX11::noFinderWindowOverAFindWhileRingsAreUp()
{
    // Finds all over the screen but the corner the player keeps the compact
    // finder in, over water; also where the large window and the view were.
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    QList<QPoint> collectibles;
    for (int x = 60; x + 60 < size.width(); x += 150)
        for (int y = 100; y + 60 < size.height(); y += 140)
            collectibles << QPoint(x, y);
    const QPoint place(12, 12);
    startOnMap(collectibles, place);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy captured(&window->round(), &Round::captureFinished);
    finder->click("takescreenButton");
    QTRY_COMPARE(captured.size(), 1);
    finder->click("findButton");
    QTest::mouseClick(finder->widget<QLabel>("screenlabel"), Qt::LeftButton);
    FindsView *view = window->finds().view();
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Not over the finder's own buttons.
    QVERIFY(!view->frameGeometry().intersects(window->frameGeometry()));
    const QPoint viewPlace = view->pos();

    view->findChild<QPushButton *>(QStringLiteral("ringsButton"))->click();
    QVERIFY(view->ringsShown());
    QTRY_VERIFY(!view->isVisible());
    QTRY_COMPARE(window->pos(), place);
    QCOMPARE(window->size(), QSize(100, 50));
    const QRect finderFrame = window->frameGeometry();
    for (const QPoint &collectible : std::as_const(collectibles)) {
        const QPoint centre
            = (QPointF(RingOverlay::ringCentre(collectible)) / screen->devicePixelRatio())
                  .toPoint();
        QVERIFY2(!finderFrame.contains(centre), qPrintable(QDebug::toString(centre)));
    }

    // Back where both were once the rings go.
    window->round().removeRings();
    QTRY_VERIFY(view->isVisible());
    QTRY_COMPARE(view->pos(), viewPlace);
    QTRY_COMPARE(window->size(), QSize(660, 560));
}

void tst_RoundX11::roundFromTheGameByItsKey()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        QSKIP("xmessage is not installed (scripts/install-deps.sh installs x11-utils)");
    const QList<QPoint> collectibles{{300, 400}, {700, 200}};
    const QPoint place(20, 900);
    startOnMap(collectibles, place);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    RoundKeys::connect(window->round(), *keys, QString());
    QVERIFY2(finder->status().isEmpty(), qPrintable(finder->status()));

    // The game: another X client, with the focus.
    QProcess other;
    other.start(QStringLiteral("xmessage"),
                {QStringLiteral("-name"), QStringLiteral("ostrelgame"), QStringLiteral("-geometry"),
                 QStringLiteral("+600+600"), QStringLiteral("the game")});
    QVERIFY(other.waitForStarted());
    QString gameWindow;
    QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                     QStringLiteral("--classname"), QStringLiteral("^ostrelgame$")},
                    &gameWindow));
    gameWindow = gameWindow.section(QLatin1Char('\n'), 0, 0);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), gameWindow}));
    QTRY_COMPARE(focusedWindow(), gameWindow);

    QSignalSpy finished(&window->round(), &Round::roundFinished);
    const QString map = QString::number(game->winId());
    for (int round = 1; round <= 2; ++round) {
        // The map over the finder, as a game raised by a click would be.
        QVERIFY(xdotool({QStringLiteral("windowraise"), map}));
        QTRY_VERIFY(stackedAbove(game->winId(), window->winId()));
        QCOMPARE(focusedWindow(), gameWindow);
        for (const QPoint &collectible : collectibles)
            QTRY_COMPARE(onScreen(screen, collectible + QPoint(5, 5)), qRgb(40, 200, 60));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+f")}));
        QTRY_COMPARE(finished.size(), round);
        QCOMPARE(finder->status(), QStringLiteral("2 found"));
        QCOMPARE(window->size(), QSize(100, 50));
        QTRY_COMPARE(window->pos(), place);
        QVERIFY(window->finds().view()->ringsShown());
        // The count in sight over the finder's place, the focus where it was.
        const RingOverlay *rings = nullptr;
        for (QWindow *shown : QGuiApplication::topLevelWindows())
            if (auto *overlay = qobject_cast<RingOverlay *>(shown); overlay && overlay->isVisible())
                rings = overlay;
        QVERIFY(rings);
        // Its margin, in its own dark red, as the server shows it.
        QTRY_COMPARE(onScreen(screen, rings->noteGeometry().topLeft() + QPoint(1, 1)),
                     qRgb(0xb0, 0, 0));
        QCOMPARE(focusedWindow(), gameWindow);
    }
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+f")}));
    QTRY_VERIFY(!window->finds().view()->ringsShown());
    QCOMPARE(focusedWindow(), gameWindow);
    other.kill();
    other.waitForFinished();
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    QApplication app(argc, argv);
    tst_RoundX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_round_x11.moc"
