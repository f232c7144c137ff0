// The finder in a Wayland session as a player meets it: a headless sway with
// the desktop portal (tests/with-sway.sh), the map painted by swaybg, the
// screen read back through grim and its finds through ostrel-detect. The
// finder talks to sway directly, or runs on its X server, whose own grab
// would come out black.
#include "app/findsview.h"
#include "app/ringoverlay.h"
#include "app/roundkeys.h"
#include "capture/fallbacksource.h"
#include "capture/platformsource.h"
#include "capture/portalsource.h"
#include "capture/screencopysource.h"
#include "capture/session.h"
#include "core/detection.h"
#include "hotkey/roundcommands.h"
#include "support/samplemaps.h"
#include "windowfixture.h"

#ifdef OSTREL_VIRTUAL_POINTER
#include "virtualpointer.h"
#endif

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QtTest>

namespace {

const QString finderTitle = QStringLiteral("Ostrel Finder build 13-10-21");

struct Run
{
    int status = -1;
    QByteArray output;
    QString error;
};

// Runs a program to its end while the event loop goes on, so that a finder
// of the test's own can answer it.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QSignalSpy ended(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!ended.wait(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// The screen as another client reads it.
QImage grimShot()
{
    const Run shot = run(QStringLiteral("grim"),
                         {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
    QImage image;
    if (shot.status != 0 || !image.loadFromData(shot.output, "PPM"))
        qWarning("grim: %s", qPrintable(shot.error));
    return image.convertToFormat(QImage::Format_RGB32);
}

// Whether `shot` shows `picture` stretched over it: at nearly every point of
// a grid, nearly the picture's colour (the output's scale blends a little,
// and a window may cover some points).
bool shows(const QImage &shot, const QImage &picture, const QRect &hidden)
{
    constexpr int across = 16;
    constexpr int noise = 24;
    int alike = 0;
    int seen = 0;
    for (int i = 0; i < across; ++i) {
        for (int j = 0; j < across; ++j) {
            const QPointF at((i + 0.5) / across, (j + 0.5) / across);
            const QPoint inShot(int(at.x() * shot.width()), int(at.y() * shot.height()));
            if (hidden.contains(inShot))
                continue;
            ++seen;
            const QRgb a = shot.pixel(inShot);
            const QRgb b
                = picture.pixel(int(at.x() * picture.width()), int(at.y() * picture.height()));
            alike += qAbs(qRed(a) - qRed(b)) <= noise && qAbs(qGreen(a) - qGreen(b)) <= noise
                && qAbs(qBlue(a) - qBlue(b)) <= noise;
        }
    }
    return seen > 0 && alike >= seen * 9 / 10;
}

QRect finderFrame();

// Paints the map with `picture` and waits until the screen shows it, and
// shows it still: sway starts a new swaybg for it, and the screen may show
// other things meanwhile. The large finder covers more of the map than the
// likeness allows for, so its frame is left out.
QImage paintMap(const QString &file)
{
    const QRect finder = finderFrame();
    const QImage picture(file);
    const Run painted = run(QStringLiteral("swaymsg"),
                            {QStringLiteral("output"), qEnvironmentVariable("OSTREL_SWAY_OUTPUT"),
                             QStringLiteral("bg"), file, QStringLiteral("stretch")});
    if (painted.status != 0 || picture.isNull())
        return {};
    QImage shown;
    QImage last;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000
           && (shown.isNull() || shown != last || !shows(shown, picture, finder))) {
        QTest::qWait(50);
        last = shown;
        shown = grimShot();
    }
    return shown == last ? shown : QImage();
}

// The finder's window in sway's tree.
QJsonObject finderNode(const QJsonObject &node)
{
    if (node.value("name").toString() == finderTitle)
        return node;
    for (const char *kind : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(kind)).toArray()) {
            const QJsonObject found = finderNode(child.toObject());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

QJsonObject finderInSway()
{
    const Run tree
        = run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    return finderNode(QJsonDocument::fromJson(tree.output).object());
}

// The finder's window with its border and title, in pixels of a shot of the
// output.
QRect finderFrame()
{
    const qreal scale = qEnvironmentVariable("OSTREL_SWAY_SCALE", QStringLiteral("1")).toDouble();
    const QJsonObject node = finderInSway();
    const QJsonObject rect = node.value("rect").toObject();
    const int title = node.value("deco_rect").toObject().value("height").toInt();
    const QRectF logical(rect.value("x").toInt(), rect.value("y").toInt() - title,
                         rect.value("width").toInt(), rect.value("height").toInt() + title);
    return QRectF(logical.topLeft() * scale, logical.size() * scale)
        .toAlignedRect()
        .adjusted(-2, -2, 2, 2);
}

// Waits until sway shows the finder's window at `size`, floating.
bool swayShowsFinder(QSize size)
{
    QElapsedTimer clock;
    clock.start();
    QJsonObject node;
    do {
        node = finderInSway();
        const QJsonObject rect = node.value("window_rect").toObject();
        if (node.value("type").toString() == QLatin1String("floating_con")
            && QSize(rect.value("width").toInt(), rect.value("height").toInt()) == size)
            return true;
        QTest::qWait(20);
    } while (clock.elapsed() < 10000);
    qWarning("sway shows the finder as %s",
             QJsonDocument(node).toJson(QJsonDocument::Compact).constData());
    return false;
}

// Where two pictures of the screen differ, for a failure's message.
QString difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return QStringLiteral("differ in %1,%2 %3x%4")
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
}

// The capture the window took is the screen grim read, but for the finder's
// own window, which may have drawn itself again between the two.
bool sameScreen(const QImage &captured, const QImage &screen, const QRect &finder)
{
    QImage image = captured.convertToFormat(QImage::Format_RGB32);
    QImage expected = screen;
    QPainter(&image).fillRect(finder, Qt::black);
    QPainter(&expected).fillRect(finder, Qt::black);
    if (image == expected)
        return true;
    qWarning("capture and screen %s", qPrintable(difference(image, expected)));
    return false;
}

// What ostrel-detect finds on grim's picture: its results, and the capture
// with its circles in `marked`.
QByteArray detectorFinds(const QImage &screen, const QString &background, QImage *marked = nullptr)
{
    const QString shot = QDir::current().filePath(QStringLiteral("grim.png"));
    const QString circled = QDir::current().filePath(QStringLiteral("grim-marked.png"));
    if (!screen.save(shot))
        return "cannot save grim's picture";
    const Run detect = run(qEnvironmentVariable("OSTREL_DETECT"),
                           {QStringLiteral("--marked"), circled, shot, background});
    if (marked)
        *marked = QImage(circled).convertToFormat(QImage::Format_RGB32);
    QFile::remove(shot);
    QFile::remove(circled);
    return detect.status == 0 ? detect.output : detect.error.toLocal8Bit();
}

} // namespace

class tst_Wayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void theChosenSourceShowsWhatGrimShows();
    void withoutTheCompositorsCopiesThePortalCaptures();
    void takeSaveAndFindAsTheDetectorFinds();
    void roundFromTheDesktopsKeyBinding();
    void ringsPassClicksToTheWindowBelow();
    void withoutTheOverlayLayerNoWindowComesOverTheGame();

private:
    QTemporaryDir maps;
    QString screenMap;
    QString backgroundMap;
    QSize screenSize;
};

void tst_Wayland::initTestCase()
{
    const Session session = currentSession();
    if (session != Session::Wayland && session != Session::XWayland)
        QSKIP("Needs a Wayland session with the desktop portal (tests/with-sway.sh)");
    const QImage screen = grimShot();
    QVERIFY2(!screen.isNull(), "grim cannot read the screen");
    screenSize = screen.size();
    // A map of the output's own pixels, with collectibles on the screen's.
    const samples::Pair pair = samples::makePair(samples::Content::Typical, screenSize, 31);
    screenMap = maps.filePath(QStringLiteral("screen.png"));
    backgroundMap = maps.filePath(QStringLiteral("background.png"));
    QVERIFY(pair.screen.save(screenMap) && pair.background.save(backgroundMap));
}

void tst_Wayland::theChosenSourceShowsWhatGrimShows()
{
    // sway offers its copies: the finder takes them unless the player keeps
    // to the portal.
    const bool portalKept = qEnvironmentVariable("OSTREL_CAPTURE") == QLatin1String("portal");
    const std::unique_ptr<ScreenSource> chosen = platformSource();
    auto *fallback = dynamic_cast<FallbackSource *>(chosen.get());
    auto *portal = dynamic_cast<PortalSource *>(chosen.get());
    if (portalKept)
        QVERIFY(portal);
    else
        QVERIFY(fallback && dynamic_cast<ScreenCopySource *>(fallback->active()));
    const QImage shown = paintMap(screenMap);
    QVERIFY(!shown.isNull());
#ifdef OSTREL_VIRTUAL_POINTER
    // The pointer over the middle of the map.
    VirtualPointer mouse;
    const qreal scale = qEnvironmentVariable("OSTREL_SWAY_SCALE", QStringLiteral("1")).toDouble();
    if (mouse.isValid())
        mouse.moveTo(QPoint(screenSize.width(), screenSize.height()) / (2 * scale),
                     screenSize / scale);
#endif
    for (int shot = 0; shot < 2; ++shot) {
        const QPixmap grabbed = chosen->grab(nullptr);
        QVERIFY2(!grabbed.isNull(), qPrintable(chosen->problem()));
        QCOMPARE(grabbed.devicePixelRatio(), 1.0);
        const QImage image = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
        // Taken as grim takes it, without asking for the pointer: a headless
        // sway draws its pointer into every frame all the same.
        const QImage grim = grimShot();
        QVERIFY2(image == grim, qPrintable(difference(image, grim)));
        if (portal) {
            // Every shot's file is gone once read.
            QVERIFY(!portal->lastFile().isEmpty());
            QVERIFY2(!QFile::exists(portal->lastFile()), qPrintable(portal->lastFile()));
        }
    }
}

void tst_Wayland::withoutTheCompositorsCopiesThePortalCaptures()
{
    if (qEnvironmentVariable("OSTREL_CAPTURE") == QLatin1String("portal"))
        QSKIP("The portal is the one source here already");
    // A compositor that cannot be reached for copies, where the toolkit's
    // own connection goes on: the portal takes the shot.
    const QByteArray socket = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "ostrel-no-compositor");
    const std::unique_ptr<ScreenSource> chosen = platformSource();
    qputenv("WAYLAND_DISPLAY", socket);
    QVERIFY(dynamic_cast<PortalSource *>(chosen.get()));
    const QImage shown = paintMap(screenMap);
    QVERIFY(!shown.isNull());
    const QPixmap grabbed = chosen->grab(nullptr);
    QVERIFY2(!grabbed.isNull(), qPrintable(chosen->problem()));
    QCOMPARE(grabbed.toImage().convertToFormat(QImage::Format_RGB32), shown);
}

void tst_Wayland::takeSaveAndFindAsTheDetectorFinds()
{
    WorkFolder folder;
    QVERIFY(!paintMap(backgroundMap).isNull());
    WindowUnderTest test;
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    // Small and floating over the map, not tiled across it.
    QVERIFY(swayShowsFinder(QSize(100, 50)));
    const QRect compactFrame = finderFrame();

    QSignalSpy captured(&test.window->round(), &Round::captureFinished);
    test.click("takescreenButton");
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(test.status(), QString());
    QCOMPARE(test.window->currentScreenImage().size(), screenSize);
    test.click("savebgButton");
    QVERIFY(QFile::exists(QStringLiteral("background.png")));
    QVERIFY(swayShowsFinder(QSize(660, 560)));
    // Pressed in the large window, it shrinks first: the capture holds the
    // small window alone, as the background does. The small window's own
    // status line now says what Save as BG saved.
    const QImage compactCapture = test.window->currentScreenImage().copy();
    test.click("takescreenButton");
    QTRY_COMPARE(captured.size(), 2);
    QVERIFY(sameScreen(test.window->currentScreenImage(), compactCapture, compactFrame));

    const QImage shown = paintMap(screenMap);
    QVERIFY(!shown.isNull());
    test.click("resizeButton");
    QVERIFY(swayShowsFinder(QSize(100, 50)));
    const QImage screen = grimShot();
    test.click("takescreenButton");
    QTRY_COMPARE(captured.size(), 3);
    QVERIFY(sameScreen(test.window->currentScreenImage(), screen, finderFrame()));
    test.click("findButton");

    const QByteArray results = readAll(QStringLiteral("results.dat"));
    QVERIFY(results.count('\n') > 3);
    QCOMPARE(results, detectorFinds(screen, QStringLiteral("background.png")));

    // Positions map by the shot's size, the output's own scale, where Qt's
    // ratio is rounded up.
    QCOMPARE(FindsView::captureRatio(screenSize, test.window->screen()),
             qEnvironmentVariable("OSTREL_SWAY_SCALE", QStringLiteral("1")).toDouble());

    // A double click cannot move the pointer here: it says so, and the find
    // is centred and ringed in the picture all the same.
    QTest::mouseClick(test.widget<QLabel>("screenlabel"), Qt::LeftButton);
    FindsView *view = test.window->finds().view();
    QVERIFY(view && QTest::qWaitForWindowExposed(view));
    auto *list = view->findChild<QListView *>(QStringLiteral("findsList"));
    auto *note = view->findChild<QLabel *>(QStringLiteral("desktopNote"));
    QVERIFY(list && note && !note->isVisible());
    const QModelIndex second = list->model()->index(1, 0);
    const QPoint item = list->visualRect(second).center();
    // A double click is a press and release before the second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item);
    QTRY_VERIFY(note->isVisible());
    QCOMPARE(list->currentIndex().row(), 1);
    QCOMPARE(view->zoom(), 1.0);
}

void tst_Wayland::roundFromTheDesktopsKeyBinding()
{
    WorkFolder folder;
    // The background as the screen showed it, as Save as BG keeps it.
    QVERIFY(paintMap(backgroundMap).save(QStringLiteral("background.png")));
    QVERIFY(!paintMap(screenMap).isNull());
    WindowUnderTest test;
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QVERIFY(swayShowsFinder(QSize(100, 50)));
    RoundCommands commands;
    RoundKeys::connect(test.window->round(), commands);

    const QImage screen = grimShot();
    QSignalSpy finished(&test.window->round(), &Round::roundFinished);
    const Run round = run(qEnvironmentVariable("OSTREL_FINDER"), {QStringLiteral("--round")});
    QCOMPARE(round.status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    const QByteArray results = readAll(QStringLiteral("results.dat"));
    QVERIFY(results.count('\n') > 3);
    QImage marked;
    QCOMPARE(results, detectorFinds(screen, QStringLiteral("background.png"), &marked));
    // The round's capture, circled, is grim's picture circled by the detector.
    QVERIFY(sameScreen(test.window->currentScreenImage(), marked, finderFrame()));
    QCOMPARE(test.status(), QStringLiteral("%1 found").arg(results.count('\n')));

    QCOMPARE(run(qEnvironmentVariable("OSTREL_FINDER"), {QStringLiteral("--clear-rings")}).status,
             0);
}

void tst_Wayland::ringsPassClicksToTheWindowBelow()
{
#ifndef OSTREL_VIRTUAL_POINTER
    QSKIP("Built without a Wayland client library for the virtual pointer");
#else
    // The seat gets its pointer before the windows come.
    VirtualPointer mouse;
    if (!mouse.isValid())
        QSKIP("The compositor offers no virtual pointer");
    // The game: a window of its own over the whole output, below the rings.
    QWidget game;
    game.setWindowTitle(QStringLiteral("game"));
    game.setAutoFillBackground(true);
    QList<QPoint> clicks;
    struct ClickCounter : QObject
    {
        QList<QPoint> *clicks;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress)
                *clicks << static_cast<QMouseEvent *>(event)->position().toPoint();
            return false;
        }
    } counter;
    counter.clicks = &clicks;
    game.installEventFilter(&counter);
    game.show();
    QVERIFY(QTest::qWaitForWindowExposed(&game));

    WorkFolder folder;
    const samples::Pair pair = samples::makePair(samples::Content::Typical, screenSize, 31);
    QVERIFY(pair.background.save(QStringLiteral("background.png")));
    WindowUnderTest test;
    test.setCapture(pair.screen);
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QVERIFY(swayShowsFinder(QSize(100, 50)));
    QSignalSpy finished(&test.window->round(), &Round::roundFinished);
    test.window->round().play();
    QTRY_COMPARE(finished.size(), 1);
    FindsView *view = test.window->finds().view();
    QVERIFY(view && view->ringsShown());

    // A point on a ring away from the finder, in the output's logical pixels.
    const qreal ratio = FindsView::captureRatio(screenSize, test.window->screen());
    const QJsonObject finder = finderInSway().value("rect").toObject();
    const QRect finderFrame(finder.value("x").toInt(), finder.value("y").toInt(),
                            finder.value("width").toInt(), finder.value("height").toInt());
    QPoint onRing;
    for (const QString &line : QString::fromLatin1(readAll(QStringLiteral("results.dat")))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList words = line.split(QLatin1Char(' '));
        const QPoint find = QPoint(words.value(3).toInt(), words.value(4).toInt())
            - QPoint(detection::reportOffset, detection::reportOffset);
        const QPoint device = RingOverlay::ringCentre(find) + QPoint(detection::circleSize / 2, 0);
        const QPoint logical = (QPointF(device) / ratio).toPoint();
        if (!finderFrame.adjusted(-20, -20, 20, 20).contains(logical)
            && QRect(QPoint(), screenSize / ratio).adjusted(5, 5, -5, -5).contains(logical)) {
            onRing = logical;
            break;
        }
    }
    QVERIFY(!onRing.isNull());
    // Drawn above the game...
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QRgb shown = grimShot().pixel((QPointF(onRing) * ratio).toPoint());
            return qRed(shown) > 200 && qGreen(shown) < 80 && qBlue(shown) < 80;
        }(),
        10000);
    // ...and the click on it is the game's.
    mouse.moveTo(onRing, screenSize / ratio);
    mouse.click();
    QTRY_COMPARE(clicks.size(), 1);
    QVERIFY(view->ringsShown());
    test.window->round().removeRings();
    QVERIFY(!view->ringsShown());
#endif
}

// Every window of rings the finder has on the desktop.
QList<RingOverlay *> shownOverlays()
{
    QList<RingOverlay *> shown;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *overlay = qobject_cast<RingOverlay *>(window); overlay && overlay->isVisible())
            shown << overlay;
    }
    return shown;
}

void tst_Wayland::withoutTheOverlayLayerNoWindowComesOverTheGame()
{
    // As on GNOME, which offers no layer surfaces: the rings' own connection
    // to the compositor finds none.
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const auto restore = qScopeGuard([&] { qputenv("WAYLAND_DISPLAY", display); });
    WorkFolder folder;
    const samples::Pair pair = samples::makePair(samples::Content::Typical, screenSize, 31);
    QVERIFY(pair.background.save(QStringLiteral("background.png")));
    WindowUnderTest test;
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QSignalSpy finished(&test.window->round(), &Round::roundFinished);

    // A round that cannot capture says so in the status line alone, not in
    // a window of its note over the game that would take its clicks.
    test.window->setScreenSource(std::make_unique<PictureSource>());
    test.window->round().play();
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY2(test.status().contains(QStringLiteral("Could not capture the screen")),
             qPrintable(test.status()));
    QVERIFY(shownOverlays().isEmpty());

    // A round with finds rings them in the view's picture, and says why.
    test.setCapture(pair.screen);
    test.window->round().play();
    QTRY_COMPARE(finished.size(), 2);
    FindsView *view = test.window->finds().view();
    QVERIFY(view && QTest::qWaitForWindowExposed(view));
    auto *note = view->findChild<QLabel *>(QStringLiteral("desktopNote"));
    QVERIFY(note && note->isVisible());
    QVERIFY(!view->ringsShown());
    QVERIFY(shownOverlays().isEmpty());
}

QTEST_MAIN(tst_Wayland)
#include "tst_wayland.moc"
