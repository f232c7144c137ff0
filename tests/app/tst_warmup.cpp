/*
 * Checks for which sizes a WarmUp starts, when it drops what it prepared, and that detection on
 * its workspace gives the same result as on a new one. The tests read size() to see what is
 * warmed, where QSize() stands for nothing. keepOnlyFor() comes after start(), and the workspace
 * is used last.
 */
#include "app/warmup.h"
#include "collectibles.h"
#include "core/detection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

// The warm-up for the first Find, without the window, on the offscreen
// platform's one screen.
namespace {

// A screen's geometry is in logical pixels, a capture in device pixels: 800 x 600 at a ratio of 2
// gives 1600 x 1200.
QSize screenPixels()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen->geometry().size() * screen->devicePixelRatio();
}

} // namespace

class tst_WarmUp : public QObject
{
    Q_OBJECT

private slots:
    void startsOnlyForASizeACaptureCanHave_data();
    void startsOnlyForASizeACaptureCanHave();
    void keepsOnlyWhatTheBackgroundFits();
};

void tst_WarmUp::startsOnlyForASizeACaptureCanHave_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("anySize");
    QTest::addColumn<QSize>("warmed");
    const QSize screen = screenPixels();
    // One pixel too wide is enough to miss, so the size has to match exactly.
    const QSize other = screen + QSize(1, 0);
    QTest::newRow("the screen's size") << screen << false << screen;
    QTest::newRow("a size no screen has") << other << false << QSize();
    QTest::newRow("a size no screen has, where a debug capture may load it")
        << other << true << other;
    QTest::newRow("an empty picture, even in debug mode") << QSize() << true << QSize();
}

void tst_WarmUp::startsOnlyForASizeACaptureCanHave()
{
    QFETCH(QSize, size);
    QFETCH(bool, anySize);
    QFETCH(QSize, warmed);
    WarmUp warmUp;
    warmUp.start(size, anySize);
    QCOMPARE(warmUp.size(), warmed);
}

void tst_WarmUp::keepsOnlyWhatTheBackgroundFits()
{
    const QSize size = screenPixels();
    WarmUp kept;
    kept.start(size, false);
    kept.keepOnlyFor(size);
    QCOMPARE(kept.size(), size);
    WarmUp dropped;
    dropped.start(size, false);
    // An empty size, as of a missing background, matches nothing that was warmed.
    dropped.keepOnlyFor(QSize());
    QCOMPARE(dropped.size(), QSize());

    // A run on the memory made on the other thread finds what one on fresh
    // memory finds, pixel for pixel.
    const QList<QPoint> collectibles{{100, 200}, {300, 50}};
    const QImage background = mapPicture(size);
    // Both runs get images of their own. QImage shares pixels until one copy is written to, so
    // neither run can change the other's.
    QImage warmScreen = withCollectibles(background, collectibles), freshScreen = warmScreen;
    QImage warmDifference, freshDifference;
    detection::ScanWorkspace fresh;
    QCOMPARE(detection::detect(warmScreen, background, warmDifference, kept.workspace()),
             collectibles);
    QCOMPARE(detection::detect(freshScreen, background, freshDifference, fresh), collectibles);
    QCOMPARE(warmDifference, freshDifference);
    QCOMPARE(warmScreen, freshScreen);
}

QTEST_MAIN(tst_WarmUp)
#include "tst_warmup.moc"
