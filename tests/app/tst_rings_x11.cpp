/*
 * Runs the finder on a live X11 desktop and checks where its rings appear and that they stay out
 * of its own captures. A shared setup step covers the screen with a patterned picture, saves it as
 * the background, adds collectibles, runs a find and opens the finds view; both tests start from
 * that state. One compares an xwd dump of the screen with the positions in results.dat, the other
 * compares those positions with the pointer after double clicks. Positions are kept in device
 * pixels, so logical Qt geometry is multiplied by the screen's ratio first.
 */
#include "app/findsview.h"
#include "app/mainwindow.h"
#include "app/ringoverlay.h"
#include "collectibles.h"
#include "picturewindow.h"
#include "windowfixture.h"

#include <QCursor>
#include <QFile>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr QRgb ringRed = qRgb(255, 0, 0);

// A map with a fine pattern, so stale pixels would show, and no pure red.
QImage patternedMap(QSize size)
{
    // The red channel stays between 40 and 46, so a map pixel can never be taken for a ring. At x
    // = 9, y = 4 the colour is (42, 130, 64).
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(40 + (x % 7), 120 + ((x / 4 + y / 4) % 2) * 10, 60 + (y % 5));
    }
    return picture;
}

// Reads the root window the way another X client sees it: xwd's dump of a
// 32-bit TrueColor screen (header of big-endian words, colour map, pixels).
QImage grabRootWithXwd(QString *problem)
{
    QProcess xwd;
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    // This is also false when xwd could not be started. Failures return a null image and fill in
    // the problem, which the caller uses to stop retrying and skip.
    if (!xwd.waitForFinished(20000) || xwd.exitCode() != 0) {
        *problem = QStringLiteral("xwd failed: %1")
                       .arg(QString::fromLocal8Bit(xwd.readAllStandardError()));
        return {};
    }
    const QByteArray dump = xwd.readAllStandardOutput();
    // The last header word read below is number 19, which ends at byte 80, so this check keeps
    // those reads inside the dump.
    if (dump.size() < 100) {
        *problem = QStringLiteral("xwd wrote %1 bytes").arg(dump.size());
        return {};
    }
    auto word = [&](int index) { return qFromBigEndian<quint32>(dump.constData() + 4 * index); };
    const quint32 headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7),
                  bitsPerPixel = word(11), bytesPerLine = word(12), redMask = word(14),
                  greenMask = word(15), blueMask = word(16), colours = word(19);
    // With exactly these masks a pixel has the same layout as QRgb and can be copied without
    // moving channels.
    if (bitsPerPixel != 32 || redMask != 0xff0000 || greenMask != 0xff00 || blueMask != 0xff) {
        *problem = QStringLiteral("xwd dump of %1 bits per pixel, masks %2 %3 %4")
                       .arg(bitsPerPixel)
                       .arg(redMask, 0, 16)
                       .arg(greenMask, 0, 16)
                       .arg(blueMask, 0, 16);
        return {};
    }
    // Pixels follow the header and a colour map of 12 bytes per entry. The sums are done in
    // qsizetype so that a large screen cannot wrap 32-bit arithmetic.
    const qsizetype start = qsizetype(headerSize) + qsizetype(colours) * 12;
    if (dump.size() < start + qsizetype(bytesPerLine) * height) {
        *problem = QStringLiteral("xwd dump cut short");
        return {};
    }
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (int y = 0; y < int(height); ++y) {
        // Rows are found by the dump's own stride, since a row may be padded beyond width * 4
        // bytes.
        const char *row = dump.constData() + start + qsizetype(bytesPerLine) * y;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < int(width); ++x) {
            const quint32 pixel = byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x)
                                                 : qFromBigEndian<quint32>(row + 4 * x);
            // Format_RGB32 wants 0xff in the top byte, which the masks above leave without a
            // colour.
            line[x] = 0xff000000 | pixel;
        }
    }
    return image;
}

QString savedForLooking(const QImage &image, const char *what)
{
    // The process id keeps the pictures of parallel runs apart.
    const QString saved = QDir::temp().filePath(QStringLiteral("tst_rings_x11-%1-%2.png")
                                                    .arg(what)
                                                    .arg(QCoreApplication::applicationPid()));
    image.save(saved);
    return saved;
}

QRect inDevicePixels(const QRect &logical, qreal ratio)
{
    return QRect(logical.topLeft() * ratio, logical.size() * ratio);
}

} // namespace

class tst_RingsX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void ringsStandAtEveryFindAndNeverEnterACapture();
    void doubleClickMovesPointerToTheFind();

private:
    // Not a slot, so Qt Test does not run it as a test. A failed QVERIFY in it returns from this
    // helper alone, which is why its callers check currentTestFailed().
    void findOnTheDesktop();

    QScreen *screen = nullptr;
    qreal ratio = 1;
    QList<QPoint> collectibles;
    // Read from results.dat, in device pixels of the capture. The double-click test relies on the
    // same order as the rows of the finds list.
    QList<QPoint> centres;
    QImage firstCapture;
    std::unique_ptr<WorkFolder> workFolder;
    std::unique_ptr<PictureWindow> pictureWindow;
    std::unique_ptr<WindowUnderTest> finder;
    // Borrowed from the finder, like the view below, so both are cleared when it goes.
    MainWindow *window = nullptr;
    FindsView *view = nullptr;
};

void tst_RingsX11::initTestCase()
{
    // A skip in initTestCase() skips all the tests, so none of them runs without an X server.
    if (const QString reason = withoutX11(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    ratio = screen->devicePixelRatio();
    // Away from the finder's corner and from the view's, in device pixels.
    const QSize device = screen->geometry().size() * ratio;
    // Shares of the screen keep the spots apart at any resolution: on 1920x1080 the first is at
    // (576, 324).
    for (const QPointF &share :
         {QPointF(0.3, 0.3), QPointF(0.6, 0.2), QPointF(0.25, 0.7), QPointF(0.7, 0.55)})
        collectibles << QPoint(int(device.width() * share.x()), int(device.height() * share.y()));
}

void tst_RingsX11::cleanup()
{
    // The windows go before the work folder they were used with, the reverse of the order in which
    // they were made.
    finder.reset();
    window = nullptr;
    view = nullptr;
    pictureWindow.reset();
    workFolder.reset();
}

// Saves a background with the finder on the map, shows collectibles, takes
// the screen, finds, and opens the finds view in the bottom-right corner.
void tst_RingsX11::findOnTheDesktop()
{
    workFolder = std::make_unique<WorkFolder>();
    finder = std::make_unique<WindowUnderTest>();
    window = finder->window.get();

    // The picture has one pixel for each device pixel, and its ratio makes it cover the logical
    // screen: 1920x1080 at ratio 2 is shown as 960x540.
    QImage map = patternedMap(screen->geometry().size() * ratio);
    map.setDevicePixelRatio(ratio);
    pictureWindow = std::make_unique<PictureWindow>(map);
    QVERIFY(pictureWindow->showOver(screen));

    window->move(screen->geometry().topLeft() + QPoint(40, 30));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto click = [this](const char *name) {
        window->findChild<QPushButton *>(QString::fromLatin1(name))->click();
    };
    // The background has to be saved while the map is still bare; collectibles already on it would
    // become part of the background.
    click("takescreenButton");
    click("resizeButton");
    click("savebgButton");
    QVERIFY(window->isBackgroundReady());

    pictureWindow->setPicture(withCollectibles(map, collectibles));
    QTRY_VERIFY(pictureWindow->painted);
    click("takescreenButton");
    // A deep copy, kept as the reference for the capture that is taken after the rings have been
    // shown.
    firstCapture = window->currentScreenImage().copy();
    click("findButton");
    click("resizeButton");

    QFile results(QStringLiteral("results.dat"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    centres.clear();
    for (const QByteArray &line : results.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // A line such as "Found something near 105 205" has five words, the last two being the
        // position. The empty piece after the final newline has one word and is passed over.
        if (words.size() == 5)
            centres << QPoint(words[3].toInt(), words[4].toInt());
    }
    QCOMPARE(centres.size(), collectibles.size());

    QTest::keyClick(window->findChild<QLabel *>(QStringLiteral("screenlabel")), Qt::Key_Enter);
    view = window->finds().view();
    QVERIFY(view);
    // On a 1920x1080 screen at ratio 1 this is (1769, 979), well beyond the lowest and rightmost
    // collectibles.
    view->move(screen->geometry().bottomRight() - QPoint(150, 100));
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

void tst_RingsX11::ringsStandAtEveryFindAndNeverEnterACapture()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty())
        QSKIP("xwd is not installed (scripts/install-deps.sh installs x11-apps)");
    findOnTheDesktop();
    if (QTest::currentTestFailed())
        return;
    view->findChild<QPushButton *>(QStringLiteral("ringsButton"))->click();
    QVERIFY(view->ringsShown());

    // Another client's view of the screen, once the rings have reached it.
    QImage desktop;
    QString problem;
    // A point 20 pixels to the right of a centre lies on its ring, so its turning red shows that
    // the rings have arrived.
    const QPoint first = centres.front() + QPoint(20, 0);
    // Each retry runs xwd afresh. A problem ends the wait at once, because repeating a failing
    // dump for ten seconds would gain nothing.
    QTRY_VERIFY_WITH_TIMEOUT((desktop = grabRootWithXwd(&problem), !problem.isEmpty())
                                 || desktop.pixel(first) == ringRed,
                             10000);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    QCOMPARE(desktop.size(), screen->geometry().size() * ratio);

    // Every find is ringed: red at the circle's radius in every direction.
    for (const QPoint &centre : centres) {
        // Sixteen steps of 22.5 degrees go once round the circle; step 4 is straight below the
        // centre, as y grows downwards. The band of radii allows for stroke width and rounding.
        for (int step = 0; step < 16; ++step) {
            const qreal angle = step * M_PI / 8;
            bool red = false;
            for (int radius = 17; radius <= 23 && !red; ++radius) {
                const QPoint at = centre
                    + QPointF(radius * std::cos(angle), radius * std::sin(angle)).toPoint();
                red = desktop.pixel(at) == ringRed;
            }
            if (!red)
                QFAIL(qPrintable(QStringLiteral("no ring around %1,%2 at %3 degrees; desktop in %4")
                                     .arg(centre.x())
                                     .arg(centre.y())
                                     .arg(step * 22.5)
                                     .arg(savedForLooking(desktop, "desktop"))));
        }
    }
    // And nothing else is: the view shows the marked capture with its own circles.
    const QRect viewArea = inDevicePixels(view->frameGeometry(), ratio);
    int ringPixels = 0;
    for (int y = 0; y < desktop.height(); ++y) {
        for (int x = 0; x < desktop.width(); ++x) {
            if (desktop.pixel(x, y) != ringRed || viewArea.contains(x, y))
                continue;
            ++ringPixels;
            bool onRing = false;
            for (const QPoint &centre : centres) {
                // This band is wider than the one sampled above, so the edges of the stroke pass:
                // an offset of (18, 18) is 25.5 away and accepted, (19, 19) is 26.9 away and
                // fails.
                const qreal distance = std::hypot(x - centre.x(), y - centre.y());
                onRing = onRing || (distance >= 15 && distance <= 26);
            }
            if (!onRing)
                QFAIL(qPrintable(QStringLiteral("red at %1,%2 is on no ring; desktop in %3")
                                     .arg(x)
                                     .arg(y)
                                     .arg(savedForLooking(desktop, "desktop"))));
        }
    }
    qInfo("screen %dx%d at ratio %g: %d ring pixels around %d finds", desktop.width(),
          desktop.height(), ratio, int(ringPixels), int(centres.size()));

    // The next capture holds what the rings and the view covered, not them.
    const qint64 before = window->currentScreenPixmap().cacheKey();
    window->findChild<QPushButton *>(QStringLiteral("takescreenButton"))->click();
    QTRY_VERIFY(window->currentScreenPixmap().cacheKey() != before);
    QVERIFY(!view->ringsShown());
    QVERIFY(view->isVisible());
    const QImage capture = window->currentScreenImage().convertToFormat(QImage::Format_RGB32);
    // This local rectangle hides the member of the same name. The finder's own area is left out of
    // the comparison, as its window may look different by now.
    const QRect finder = inDevicePixels(window->frameGeometry(), ratio);
    QCOMPARE(capture.size(), firstCapture.size());
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            if (finder.contains(x, y) || capture.pixel(x, y) == firstCapture.pixel(x, y))
                continue;
            QFAIL(qPrintable(QStringLiteral("capture pixel %1,%2 is %3, before the rings %4; "
                                            "capture in %5")
                                 .arg(x)
                                 .arg(y)
                                 .arg(capture.pixel(x, y), 8, 16)
                                 .arg(firstCapture.pixel(x, y), 8, 16)
                                 .arg(savedForLooking(capture, "capture"))));
        }
    }
}

void tst_RingsX11::doubleClickMovesPointerToTheFind()
{
    findOnTheDesktop();
    if (QTest::currentTestFailed())
        return;
    auto *list = view->findChild<QListView *>(QStringLiteral("findsList"));
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        // The rectangle is in viewport coordinates, so the clicks go to the viewport and not to
        // the list.
        const QRect item = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item.center());
        // Asked from the server, in device pixels; a ratio of 2 halves odd positions.
        const QPoint pointer = (QCursor::pos(screen) - screen->geometry().topLeft()) * ratio;
        // At ratio 2 a find at x = 577 can only be reached as 576 or 578, one pixel off. Both axes
        // together give 2, within the limit of 4.
        QVERIFY2((pointer - centres[row]).manhattanLength() <= 2 * ratio,
                 qPrintable(QStringLiteral("pointer at %1,%2, find at %3,%4")
                                .arg(pointer.x())
                                .arg(pointer.y())
                                .arg(centres[row].x())
                                .arg(centres[row].y())));
    }
}

int main(int argc, char **argv)
{
    // Read when the application object is made, so it has to be set before. Where xcb cannot
    // start, offscreen lets the program run far enough to report a skip.
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    QApplication app(argc, argv);
    tst_RingsX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rings_x11.moc"
