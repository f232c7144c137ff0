/*
 * Drives a Round through its requests and checks the state it waits in and the order of the
 * signals it sends. Stage connects those signals to slots that write words into a journal, and
 * some slots act back on the round's surroundings: they flip now.large, fill the finds or pass a
 * change of the rings on to the round. A test sets the scene and the picture, makes its request,
 * then compares the journal with an expected list. From the large window a capture stays pending
 * until the test sets the fake sync's acknowledged, so the waiting state is checked before that.
 */
#include "app/finds.h"
#include "app/findsview.h"
#include "app/round.h"
#include "capture/windowsync.h"
#include "collectibles.h"
#include "fakewindowsync.h"
#include "support/picturesource.h"

#include <QtTest>

#include <memory>

// The round on its own, without the window: a plain widget stands for the
// finder, and the test plays the window's part, noting in order what the
// round asks of it.
namespace {

// The slot for Round::problem adds the prefix and the rest is the round's own text, so rewording
// that message means changing this too.
const QString noCapture = QStringLiteral("problem: Could not capture the screen");

// The slots capture this, so a Stage stays where it was built. Members are destroyed in reverse
// order, which ends the round before the finds and the finder it was given.
struct Stage
{
    Stage()
    {
        finder.resize(660, 560);
        auto picture = std::make_unique<PictureSource>();
        // Taken before the move below gives the object to the round, which owns it from then on.
        source = picture.get();
        auto fake = std::make_unique<FakeWindowSync>();
        sync = fake.get();
        // The scene is read from now at the time of the call, so what a slot changes there shows
        // in the next one the round asks for.
        round = std::make_unique<Round>(
            finder, finds, [this] { return now; }, std::move(picture), std::move(fake));

        // The window's part: its two states, the capture, the round's Find.
        QObject::connect(round.get(), &Round::compactWanted, [this] {
            // Runs inside the round's emit, so the scene is already compact when the round goes
            // on.
            now.large = false;
            journal << QStringLiteral("compact");
        });
        QObject::connect(round.get(), &Round::reviewWanted, [this] {
            now.large = true;
            journal << QStringLiteral("review");
        });
        QObject::connect(round.get(), &Round::captured, [this](const QPixmap &picture) {
            capture = picture.toImage();
            // Old finds belong to the old picture. When Find then does not run, none are left, and
            // the round ends without rings.
            finds.clear();
            journal << QStringLiteral("captured");
        });
        QObject::connect(round.get(), &Round::findWanted, [this] {
            journal << QStringLiteral("find");
            if (findRuns)
                finds.setFinds(capture, places, finder.screen());
        });
        QObject::connect(round.get(), &Round::problem, [this](const QString &text) {
            journal << QStringLiteral("problem: ") + text;
        });
        QObject::connect(round.get(), &Round::captureFinished,
                         [this] { journal << QStringLiteral("captureFinished"); });
        QObject::connect(round.get(), &Round::roundFinished,
                         [this] { journal << QStringLiteral("roundFinished"); });
        QObject::connect(&finds, &Finds::ringsShownChanged, [this](bool shown) {
            // Noted before the round hears of it, so its answer follows in the journal: rings up,
            // then compact. now.large is passed on as it stands before that answer makes it false.
            journal << (shown ? QStringLiteral("rings up") : QStringLiteral("rings down"));
            round->ringsShownChanged(shown, now.large);
        });
    }

    // The window shown in its large state, as after Take Screen.
    bool showLarge()
    {
        now.large = true;
        // The frame alone is compact: the widget keeps its 660 x 560, since the slot for
        // compactWanted flips now.large and resizes nothing.
        now.compactFrame = QRect(finder.pos(), QSize(100, 50));
        finder.show();
        return QTest::qWaitForWindowExposed(&finder);
    }

    // Finds on the last capture, with their rings up.
    void ringFinds(const QList<QPoint> &collectibles)
    {
        finds.setFinds(withCollectibles(mapPicture(), collectibles), collectibles, finder.screen());
        // The change reaches the round within this call, so its state can be checked right after.
        finds.showRings();
    }

    QWidget finder;
    Finds finds{finder};
    Round::Scene now;
    PictureSource *source = nullptr;
    FakeWindowSync *sync = nullptr;
    std::unique_ptr<Round> round;

    QImage capture;
    bool findRuns = true;
    // Handed to the finds as the result of Find; the findWanted slot does no detection of its own.
    QList<QPoint> places;
    QStringList journal;
};

enum class Asked { TakeScreen, Round };

} // namespace

// Lets QTest carry Asked in a data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Asked)

class tst_RoundStates : public QObject
{
    Q_OBJECT

private slots:
    void requestRunsItsCourse_data();
    void requestRunsItsCourse();
    void oneCaptureAtATime();
    void ringsOverTheLargeWindowGiveItBack_data();
    void ringsOverTheLargeWindowGiveItBack();
    void failedGrabOverRingsGivesTheLargeWindowBack();
};

// In these rows a large window makes the request wait, while a compact one is back at Idle when
// the call returns. compactWanted comes first either way, even if the window is compact already.
void tst_RoundStates::requestRunsItsCourse_data()
{
    QTest::addColumn<Asked>("asked");
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("grabs");
    QTest::addColumn<bool>("findRuns");
    QTest::addColumn<QList<QPoint>>("places");
    // The state right after the request: Idle when it grabbed at once.
    QTest::addColumn<Round::State>("waiting");
    QTest::addColumn<QStringList>("journal");

    const QList<QPoint> one{{100, 200}};
    const QList<QPoint> none;
    const QString compact = QStringLiteral("compact"), captured = QStringLiteral("captured"),
                  finished = QStringLiteral("captureFinished"), find = QStringLiteral("find"),
                  roundFinished = QStringLiteral("roundFinished"),
                  ringsUp = QStringLiteral("rings up");

    QTest::newRow("Take Screen in the compact window grabs at once")
        << Asked::TakeScreen << false << true << true << none << Round::State::Idle
        << QStringList{compact, captured, finished};
    QTest::newRow("Take Screen in the large window waits for the window system")
        << Asked::TakeScreen << true << true << true << none << Round::State::CaptureFromReview
        << QStringList{compact, captured, finished};
    QTest::newRow("a failed grab leaves the compact window compact")
        << Asked::TakeScreen << false << false << true << none << Round::State::Idle
        << QStringList{compact, noCapture, finished};
    // The window is large again before the problem is told.
    QTest::newRow("a failed grab gives the large window back")
        << Asked::TakeScreen << true << false << true << none << Round::State::CaptureFromReview
        << QStringList{compact, QStringLiteral("review"), noCapture, finished};
    // The second compact is the round's answer to the rings going up, not part of the capture.
    QTest::newRow("round: Find and the rings, the window not raised over the game")
        << Asked::Round << false << true << true << one << Round::State::Idle
        << QStringList{compact, captured, finished, find, ringsUp, compact, roundFinished};
    QTest::newRow("round from the large window ends compact")
        << Asked::Round << true << true << true << one << Round::State::RoundCapture
        << QStringList{compact, captured, finished, find, ringsUp, compact, roundFinished};
    QTest::newRow("round with nothing found rings nothing")
        << Asked::Round << false << true << true << none << Round::State::Idle
        << QStringList{compact, captured, finished, find, roundFinished};
    // places holds a point, but findRuns keeps it from reaching the finds, so no rings come.
    QTest::newRow("round whose Find could not run")
        << Asked::Round << false << true << false << one << Round::State::Idle
        << QStringList{compact, captured, finished, find, roundFinished};
    // Take Screen would ask for review here. A round does not, and it still sends roundFinished,
    // with Find left out.
    QTest::newRow("round whose grab failed, from the large window, stays compact")
        << Asked::Round << true << false << true << one << Round::State::RoundCapture
        << QStringList{compact, noCapture, finished, roundFinished};
}

void tst_RoundStates::requestRunsItsCourse()
{
    QFETCH(Asked, asked);
    QFETCH(bool, large);
    QFETCH(bool, grabs);
    QFETCH(bool, findRuns);
    QFETCH(QList<QPoint>, places);
    QFETCH(Round::State, waiting);
    QFETCH(QStringList, journal);

    Stage stage;
    if (large)
        QVERIFY(stage.showLarge());
    // A null pixmap is what makes the grab fail.
    stage.source->picture
        = grabs ? QPixmap::fromImage(withCollectibles(mapPicture(), places)) : QPixmap();
    stage.findRuns = findRuns;
    stage.places = places;

    if (asked == Asked::TakeScreen)
        stage.round->takeScreen();
    else
        stage.round->play();
    // Compared before the event loop runs again, so this is the state the call itself left.
    QCOMPARE(stage.round->state(), waiting);
    if (waiting != Round::State::Idle) {
        // Compact at once, and nothing grabbed before the window system's word.
        QCOMPARE(stage.journal, QStringList{QStringLiteral("compact")});
        stage.sync->acknowledged = true;
    }
    // Runs the event loop while it waits, so that a pending round can notice the acknowledgement.
    QTRY_COMPARE(stage.round->state(), Round::State::Idle);
    QCOMPARE(stage.journal, journal);
    QCOMPARE(stage.finds.ringsShown(), journal.contains(QStringLiteral("rings up")));
}

void tst_RoundStates::oneCaptureAtATime()
{
    Stage stage;
    QVERIFY(stage.showLarge());
    stage.source->picture = QPixmap::fromImage(mapPicture());
    stage.round->takeScreen();
    QCOMPARE(stage.round->state(), Round::State::CaptureFromReview);
    // While the grab waits, neither a press nor the key starts another.
    stage.round->takeScreen();
    // A round asked for now must not turn the pending capture into a RoundCapture either.
    stage.round->play();
    QCOMPARE(stage.round->state(), Round::State::CaptureFromReview);
    stage.sync->acknowledged = true;
    QTRY_COMPARE(stage.round->state(), Round::State::Idle);
    // One run of entries shows that the two extra requests were dropped, not queued for later. The
    // outer parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(stage.journal,
             (QStringList{QStringLiteral("compact"), QStringLiteral("captured"),
                          QStringLiteral("captureFinished")}));
}

void tst_RoundStates::ringsOverTheLargeWindowGiveItBack_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<Round::State>("whileUp");
    QTest::addColumn<QStringList>("whenGone");
    QTest::newRow("rings over the large window: large again when they go")
        << true << Round::State::RingsOverReview
        << QStringList{QStringLiteral("rings down"), QStringLiteral("review")};
    QTest::newRow("rings over the compact window: it stays compact")
        << false << Round::State::Idle << QStringList{QStringLiteral("rings down")};
}

void tst_RoundStates::ringsOverTheLargeWindowGiveItBack()
{
    QFETCH(bool, large);
    QFETCH(Round::State, whileUp);
    QFETCH(QStringList, whenGone);

    Stage stage;
    // Setting the scene is enough: nothing is grabbed here, so the finder need not be shown.
    stage.now.large = large;
    stage.ringFinds({{100, 200}});
    // The round asks for compact in both rows; whether the window was large shows in the state
    // alone.
    QCOMPARE(stage.journal, (QStringList{QStringLiteral("rings up"), QStringLiteral("compact")}));
    QCOMPARE(stage.round->state(), whileUp);
    // Leaves whenGone to hold just what taking the rings down causes.
    stage.journal.clear();
    stage.round->removeRings();
    QCOMPARE(stage.journal, whenGone);
    QCOMPARE(stage.round->state(), Round::State::Idle);
    QVERIFY(!stage.finds.ringsShown());
}

void tst_RoundStates::failedGrabOverRingsGivesTheLargeWindowBack()
{
    // The source gets no picture, so the grab below fails.
    Stage stage;
    stage.now.large = true;
    stage.ringFinds({{100, 200}});
    QCOMPARE(stage.round->state(), Round::State::RingsOverReview);
    stage.journal.clear();

    // The rings go for the grab without growing the window; a failed grab
    // gives back the large window they came from.
    stage.round->takeScreen();
    QCOMPARE(stage.round->state(), Round::State::CaptureFromReview);
    // No review between the two: the round remembers the large window in its state instead, going
    // from RingsOverReview to CaptureFromReview.
    QCOMPARE(stage.journal, (QStringList{QStringLiteral("rings down"), QStringLiteral("compact")}));
    stage.sync->acknowledged = true;
    QTRY_COMPARE(stage.round->state(), Round::State::Idle);
    QCOMPARE(stage.journal,
             (QStringList{QStringLiteral("rings down"), QStringLiteral("compact"),
                          QStringLiteral("review"), noCapture, QStringLiteral("captureFinished")}));
}

QTEST_MAIN(tst_RoundStates)
#include "tst_roundstates.moc"
