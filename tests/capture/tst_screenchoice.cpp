/*
 * Checks which entry of a screen list capture::standingScreen picks for a window's frame, given
 * the index of the screen captured last. A row supplies the list, the frame, that index and the
 * expected index; -1 means no earlier capture going in and no screen coming out.
 */
#include "capture/screenchoice.h"

#include <QTest>

class tst_ScreenChoice : public QObject
{
    Q_OBJECT

private slots:
    void standingScreen_data();
    void standingScreen();
};

void tst_ScreenChoice::standingScreen_data()
{
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("frame"); // the small window's
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("chosen");

    const QList<QRect> sideBySide{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    // Both screens start at the origin, so compact lies inside both and only the last index can
    // tell them apart.
    const QList<QRect> mirrored{{0, 0, 1280, 1024}, {0, 0, 2560, 1024}};
    const QRect compact(20, 900, 102, 71);
    QTest::newRow("one screen") << QList<QRect>{{0, 0, 1920, 1080}} << compact << -1 << 0;
    QTest::newRow("side by side, on the second")
        << sideBySide << compact.translated(1920, 0) << 0 << 1;
    QTest::newRow("mirrored, the first capture: the first listed")
        << mirrored << compact << -1 << 0;
    QTest::newRow("mirrored, the last capture's screen kept") << mirrored << compact << 1 << 1;
    QTest::newRow("mirrored, the first listed kept too") << mirrored << compact << 0 << 0;
    QTest::newRow("moved off the last capture's screen: the one it stands on")
        << mirrored << compact.translated(1500, 0) << 0 << 1;
    // The frame covers x 960 to 1159: 40 columns on the first screen and 60 on the second, its
    // centre near 1060 on neither.
    QTest::newRow("centre in a gap between screens: the larger part")
        << QList<QRect>{{0, 0, 1000, 800}, {1100, 0, 1000, 800}} << QRect(960, 10, 200, 50) << -1
        << 1;
    QTest::newRow("off every screen") << sideBySide << QRect(5000, 0, 100, 50) << 1 << -1;
}

void tst_ScreenChoice::standingScreen()
{
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, frame);
    QFETCH(int, last);
    QFETCH(int, chosen);
    QCOMPARE(capture::standingScreen(frame, screens, last), chosen);
}

QTEST_GUILESS_MAIN(tst_ScreenChoice)
#include "tst_screenchoice.moc"
