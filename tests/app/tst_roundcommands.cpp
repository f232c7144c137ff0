// "ostrel-finder --round" and "--clear-rings", as the desktop's key bindings
// run them: the real program, handing its command to a window of the test's
// through this user's runtime folder.
#include "app/ringoverlay.h"
#include "app/roundkeys.h"
#include "hotkey/roundcommands.h"
#include "windowfixture.h"

#include <QProcess>
#include <QtTest>

namespace {

// Runs the finder program as a child process and checks what its command-line options do to a
// receiver living in the test process. The two meet only through the runtime folder: initTestCase
// points XDG_RUNTIME_DIR at a temporary folder, and both the test's RoundCommands and each child
// started later see that value. The tests then cover a delivered command, one with nobody to take
// it, two receivers competing, and a leftover file under the receiver's name.
const QSize captureSize(640, 480);

bool ringsVisible()
{
    // Rings are top-level windows of their own, so they are looked up in the application's list; a
    // hidden overlay can still be listed, hence the visibility check.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *overlay = qobject_cast<RingOverlay *>(window); overlay && overlay->isVisible())
            return true;
    }
    return false;
}

struct Run
{
    // Stays apart from the 0 and 1 the tests expect, so a crashed or killed run matches neither.
    int status = -1;
    QString error;
};

// Runs the program as a key binding does, while the test's window answers.
Run runFinder(const QString &option)
{
    QProcess finder;
    QSignalSpy ended(&finder, &QProcess::finished);
    finder.start(QStringLiteral(OSTREL_FINDER), {option});
    // Waiting on the spy keeps this thread's event loop turning, so a RoundCommands in the test
    // can answer the child. QProcess::waitForFinished here would block that loop while the child
    // waits for its answer.
    if (!ended.wait(10000)) {
        finder.kill();
        finder.waitForFinished();
    }
    return {finder.exitStatus() == QProcess::NormalExit ? finder.exitCode() : -1,
            QString::fromLocal8Bit(finder.readAllStandardError())};
}

} // namespace

class tst_RoundCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandsPlayAndClearTheRound();
    void withoutFinderTheCommandSaysSo_data();
    void withoutFinderTheCommandSaysSo();
    void theFirstFinderKeepsTheCommands();
    void aSocketLeftBehindIsTakenOver();

private:
    // Shared by all the tests and removed with the test object, so what one test leaves in it the
    // next one finds.
    QTemporaryDir runtime;
};

void tst_RoundCommands::initTestCase()
{
    // A runtime folder of the test's own, as the user's is: only theirs.
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

void tst_RoundCommands::commandsPlayAndClearTheRound()
{
    MapWindow test(captureSize);
    test.setCapture(withCollectibles(mapPicture(captureSize), {{100, 200}, {400, 300}}));
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    RoundCommands commands;
    RoundKeys::connect(test.window->round(), commands);
    QCOMPARE(test.status(), QString());

    QSignalSpy finished(&test.window->round(), &Round::roundFinished);
    // The command ends before the round does: the desktop's binding returns.
    const Run round = runFinder(QStringLiteral("--round"));
    QCOMPARE(round.status, 0);
    QCOMPARE(round.error, QString());
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(ringsVisible());
    QCOMPARE(test.status(), QStringLiteral("2 found"));
    QCOMPARE(readAll(QStringLiteral("results.dat")).count('\n'), 2);

    const Run clear = runFinder(QStringLiteral("--clear-rings"));
    QCOMPARE(clear.status, 0);
    // Polled, since the child's exit only shows that the command was handed over.
    QTRY_VERIFY(!ringsVisible());
    // Still one: clearing the rings did not play another round.
    QCOMPARE(finished.size(), 1);
}

void tst_RoundCommands::withoutFinderTheCommandSaysSo_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("round") << QStringLiteral("--round");
    QTest::newRow("clear the rings") << QStringLiteral("--clear-rings");
}

void tst_RoundCommands::withoutFinderTheCommandSaysSo()
{
    QFETCH(QString, option);
    const Run run = runFinder(option);
    // No RoundCommands is alive here, as each other test keeps its own in local variables.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.error,
             QStringLiteral("ostrel-finder: No Ostrel Finder runs for this user to take %1\n")
                 .arg(option));
}

void tst_RoundCommands::theFirstFinderKeepsTheCommands()
{
    RoundCommands first;
    QString problem;
    QVERIFY2(first.listen(&problem), qPrintable(problem));
    QSignalSpy firstAsked(&first, &RoundCommands::asked);
    RoundCommands second;
    QVERIFY(!second.listen(&problem));
    QCOMPARE(problem, QStringLiteral("Another Ostrel Finder takes --round and --clear-rings"));

    // Sent after the second's failed attempt, to show that it left the first's socket working.
    QCOMPARE(runFinder(QStringLiteral("--clear-rings")).status, 0);
    QTRY_COMPARE(firstAsked.size(), 1);
    QCOMPARE(firstAsked.first().first().value<RoundCommands::Command>(),
             RoundCommands::Command::ClearRings);
}

void tst_RoundCommands::aSocketLeftBehindIsTakenOver()
{
    // What a finder that was killed leaves in the runtime folder.
    QFile left(QDir(runtime.path()).filePath(QStringLiteral("ostrel-finder")));
    // An empty ordinary file: it occupies the name, but nothing listens behind it.
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();
    RoundCommands commands;
    QString problem;
    QVERIFY2(commands.listen(&problem), qPrintable(problem));
    QSignalSpy asked(&commands, &RoundCommands::asked);
    // A successful listen alone would not prove the takeover; the command must also arrive.
    QCOMPARE(runFinder(QStringLiteral("--round")).status, 0);
    QTRY_COMPARE(asked.size(), 1);
}

QTEST_MAIN(tst_RoundCommands)
#include "tst_roundcommands.moc"
