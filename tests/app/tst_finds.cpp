/*
 * Drives the object that keeps the last Find's capture, places and rings, and that makes the
 * results view on request. The tests hand it finds with setFinds, then open the view, show or
 * toggle the rings, or clear it. They check the state it reports, the signals it sends and whether
 * it still shares the capture's pixels.
 */
#include "app/finds.h"
#include "app/findsview.h"
#include "collectibles.h"

#include <QSignalSpy>
#include <QtTest>

// The last Find's finds on their own, without the window: a plain widget
// stands for the finder.
class tst_Finds : public QObject
{
    Q_OBJECT

private slots:
    void viewOpensWithTheFindsClearOfTheFinder();
    void clearLetsGoOfTheCapture();
    void ringsNeedAFindWithFinds_data();
    void ringsNeedAFindWithFinds();
};

void tst_Finds::viewOpensWithTheFindsClearOfTheFinder()
{
    QWidget finder;
    finder.setGeometry(40, 30, 660, 560);
    finder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&finder));
    Finds finds(finder);
    const QList<QPoint> places{{100, 200}, {300, 50}};
    // The view's text gives each find 5 pixels right of and below its place, so (100, 200) is
    // expected as "105 205".
    finds.setFinds(withCollectibles(mapPicture(), places), places, finder.screen());
    QVERIFY(finds.ready());
    // Made only when asked for.
    QVERIFY(!finds.view());

    finds.openView();
    FindsView *view = finds.view();
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QCOMPARE(view->resultsText(),
             QStringLiteral("Found something near 105 205\n"
                            "Found something near 305 55\n"));
    QVERIFY2(!view->frameGeometry().intersects(finder.frameGeometry()),
             qPrintable(QDebug::toString(view->frameGeometry())));
}

void tst_Finds::clearLetsGoOfTheCapture()
{
    QWidget finder;
    Finds finds(finder);
    QImage capture = withCollectibles(mapPicture(), {{100, 200}});
    finds.setFinds(capture, {{100, 200}}, nullptr);
    finds.openView();
    finds.showRings();
    QVERIFY(finds.ringsShown());
    // Being not detached means that another QImage shares the pixels: the finds hold the capture
    // without a deep copy.
    QVERIFY(!capture.isDetached());

    // The next Find paints on the capture: shared, it would be copied whole.
    QSignalSpy rings(&finds, &Finds::ringsShownChanged);
    // The spy starts after the rings were shown, so the one signal counted below comes from
    // clear() alone.
    finds.clear();
    QVERIFY(capture.isDetached());
    QVERIFY(!finds.ready());
    QVERIFY(finds.places().isEmpty());
    QVERIFY(!finds.ringsShown());
    QCOMPARE(rings.size(), 1);
    // The view survives clear() and is only emptied, so the pointer can still be used here.
    QVERIFY(finds.view()->resultsText().isEmpty());
}

void tst_Finds::ringsNeedAFindWithFinds_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<QList<QPoint>>("places");
    QTest::newRow("no Find yet") << false << QList<QPoint>();
    QTest::newRow("a Find without finds") << true << QList<QPoint>();
    QTest::newRow("a Find with finds") << true << QList<QPoint>{{100, 200}, {300, 50}};
}

void tst_Finds::ringsNeedAFindWithFinds()
{
    QFETCH(bool, found);
    QFETCH(QList<QPoint>, places);

    QWidget finder;
    Finds finds(finder);
    if (found)
        finds.setFinds(withCollectibles(mapPicture(), places), places, nullptr);
    QSignalSpy rings(&finds, &Finds::ringsShownChanged);
    // An empty list stands both for no Find and for a Find without finds; in both cases a toggle
    // must change nothing and send no signal.
    const bool ringed = !places.isEmpty();

    // Ctrl+D: on, then off again.
    finds.toggleRings();
    QCOMPARE(finds.ringsShown(), ringed);
    finds.toggleRings();
    QVERIFY(!finds.ringsShown());
    // With finds the two toggles send true and then false; the signal's argument is the new state.
    QCOMPARE(rings.size(), ringed ? 2 : 0);
    if (ringed) {
        QCOMPARE(rings.at(0).at(0).toBool(), true);
        QCOMPARE(rings.at(1).at(0).toBool(), false);
    }
}

QTEST_MAIN(tst_Finds)
#include "tst_finds.moc"
