/*
 * Feeds pairs of sample screens and backgrounds to the detection code and checks three answers:
 * whether the map has moved and how far, whether two pictures show the same view, and how a move
 * is put into words. Each function ending in _data fills a table, and Qt Test runs its partner
 * once per row, which fetches the columns by name and type. The helpers at the top build the pairs
 * that the samples do not offer directly.
 */
#include "core/detection.h"
#include "core/mapview.h"
#include "support/samplemaps.h"

#include <QTest>

#include <optional>

using samples::Content;

// Test columns hold their values through Qt's metatypes, so these types must be declared as such,
// at global scope and before addColumn or QFETCH names them.
Q_DECLARE_METATYPE(samples::Pair)
Q_DECLARE_METATYPE(std::optional<QPoint>)

namespace {

const QSize mapSize(1280, 720);

// The two halves come from separate makePair() calls with different arguments, so they do not
// belong together: no shift may be found between them, and they must not pass for one view.
samples::Pair otherView()
{
    samples::Pair pair = samples::makePair(Content::Typical, mapSize, 1);
    pair.background = samples::makePair(Content::Equal, mapSize, 2).background;
    return pair;
}

samples::Pair converted(samples::Pair pair, QImage::Format format)
{
    pair.screen = pair.screen.convertToFormat(format);
    pair.background = pair.background.convertToFormat(format);
    return pair;
}

} // namespace

class tst_MapView : public QObject
{
    Q_OBJECT

private slots:
    void shiftFound_data();
    void shiftFound();
    void sameViewShare_data();
    void sameViewShare();
    void shiftText_data();
    void shiftText();
};

void tst_MapView::shiftFound_data()
{
    QTest::addColumn<samples::Pair>("pair");
    QTest::addColumn<std::optional<QPoint>>("shift");
    const auto moved
        = [](QPoint by) { return samples::makeMovedPair(Content::Typical, mapSize, 7, by); };
    QTest::newRow("moved 3 left") << moved({-3, 0}) << std::optional(QPoint(-3, 0));
    QTest::newRow("moved 3 right and 2 down") << moved({3, 2}) << std::optional(QPoint(3, 2));
    QTest::newRow("moved 1 up, the smallest move")
        << moved({0, -1}) << std::optional(QPoint(0, -1));
    // The search includes 16 px on both axes. One pixel more, as in the 17 px row below, must give
    // an empty optional and not the nearest shift within reach.
    QTest::newRow("moved 16 right, the farthest searched")
        << moved({16, 0}) << std::optional(QPoint(16, 0));
    QTest::newRow("moved 16 left and 16 up")
        << moved({-16, -16}) << std::optional(QPoint(-16, -16));
    QTest::newRow("moved 17, beyond the search") << moved({17, 0}) << std::optional<QPoint>();
    QTest::newRow("moved 3 in a 24-bit picture")
        << converted(moved({-3, 0}), QImage::Format_RGB888) << std::optional(QPoint(-3, 0));
    QTest::newRow("unmoved with collectibles")
        << samples::makePair(Content::Typical, mapSize, 7) << std::optional<QPoint>();
    QTest::newRow("unmoved, all green: changed, not moved")
        << samples::makePair(Content::AllGreen, mapSize, 7) << std::optional<QPoint>();
    QTest::newRow("another view altogether") << otherView() << std::optional<QPoint>();
    // This is the move that the first row finds. Cutting one column off the background, from 1280
    // to 1279, must be enough to get no answer.
    samples::Pair sizes = moved({-3, 0});
    sizes.background = sizes.background.copy(0, 0, 1279, 720);
    QTest::newRow("sizes differ") << sizes << std::optional<QPoint>();
    QTest::newRow("too small to search")
        << samples::makeMovedPair(Content::Typical, QSize(32, 200), 7, {-3, 0})
        << std::optional<QPoint>();
}

void tst_MapView::shiftFound()
{
    QFETCH(samples::Pair, pair);
    QFETCH(std::optional<QPoint>, shift);
    const std::optional<QPoint> found = detection::findMapShift(pair.screen, pair.background);
    // QCOMPARE leaves the function when it fails, so *found is read only after both optionals are
    // known to hold a value.
    QCOMPARE(found.has_value(), shift.has_value());
    if (shift)
        QCOMPARE(*found, *shift);
}

void tst_MapView::sameViewShare_data()
{
    QTest::addColumn<samples::Pair>("pair");
    QTest::addColumn<bool>("sameView");
    QTest::newRow("collectibles on the same view")
        << samples::makePair(Content::Typical, mapSize, 3) << true;
    QTest::newRow("the same view moved 1 px")
        << samples::makeMovedPair(Content::Typical, mapSize, 3, {1, 0}) << false;
    QTest::newRow("another view") << otherView() << false;
}

// The share that tells the background in use from another layout, and a
// moved map from collectibles.
void tst_MapView::sameViewShare()
{
    QFETCH(samples::Pair, pair);
    QFETCH(bool, sameView);
    const double share = detection::differingShare(detection::sampleMap(pair.screen),
                                                   detection::sampleMap(pair.background));
    // The limit itself still counts as the same view. Both sides are booleans, so a row fails
    // whether the share is too high or too low.
    QCOMPARE(share <= detection::sameViewShare, sameView);
    // A sample of another size never passes for the view.
    QCOMPARE(detection::differingShare(detection::sampleMap(pair.screen),
                                       detection::sampleMap(pair.background.copy(0, 0, 640, 720))),
             1.0);
}

// Negative x reads as left and negative y as above. An axis that did not move is left out, so (16,
// 0) names only the right, while (3, 2) joins both parts with "and".
void tst_MapView::shiftText_data()
{
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<QString>("text");
    const QString advice
        = QStringLiteral(" the background: press the game's fixed-position key, or save a new "
                         "background");
    QTest::newRow("left") << QPoint(-3, 0) << QStringLiteral("The map is 3 px left of") + advice;
    QTest::newRow("right") << QPoint(16, 0) << QStringLiteral("The map is 16 px right of") + advice;
    QTest::newRow("up") << QPoint(0, -1) << QStringLiteral("The map is 1 px above") + advice;
    QTest::newRow("right and down")
        << QPoint(3, 2) << QStringLiteral("The map is 3 px right of and 2 px below") + advice;
}

void tst_MapView::shiftText()
{
    QFETCH(QPoint, shift);
    QFETCH(QString, text);
    QCOMPARE(detection::mapShiftText(shift), text);
}

QTEST_GUILESS_MAIN(tst_MapView)
#include "tst_mapview.moc"
