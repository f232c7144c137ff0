#include "core/detection.h"
#include "support/samplemaps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The detector must work on a machine without a desktop session, so no run
// gets one: no display and no platform plugin choice.
Run runDetector(const QStringList &arguments, const QString &standardOutputFile = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    if (!standardOutputFile.isEmpty())
        process.setStandardOutputFile(standardOutputFile);
    process.start(QStringLiteral(OSTREL_DETECT), arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// What the detection unit itself gives for a pair.
struct Expected
{
    QByteArray lines;
    int count = 0;
    QImage difference;
    QImage marked;
};

Expected detect(const samples::Pair &pair)
{
    Expected expected;
    expected.marked = pair.screen;
    detection::prepareDifference(expected.difference, pair.screen.size());
    detection::differencePass(pair.screen, pair.background, expected.difference);
    const QList<QPoint> finds
        = detection::scanPass(expected.difference, expected.marked, detection::greenThreshold,
                              detection::brightThreshold);
    for (const QPoint &find : finds)
        expected.lines += detection::resultsLine(find);
    expected.count = int(finds.size());
    return expected;
}

QByteArray foundLine(int count)
{
    return QByteArray::number(count) + " found\n";
}

} // namespace

Q_DECLARE_METATYPE(samples::Content)

class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failures_data();
    void failures();
    void resultsMatchTheUnit_data();
    void resultsMatchTheUnit();
    void picturesMatchTheUnit_data();
    void picturesMatchTheUnit();
    void fullStandardOutputFails();

private:
    QString path(const QString &name) const { return folder.filePath(name); }
    void writePair(const samples::Pair &pair, const QString &screen, const QString &background);
    void comparePicture(const QString &written, const QImage &expected);

    QTemporaryDir folder;
    samples::Pair typical;
};

void tst_Cli::writePair(const samples::Pair &pair, const QString &screen, const QString &background)
{
    QVERIFY(pair.screen.save(path(screen)));
    QVERIFY(pair.background.save(path(background)));
}

void tst_Cli::comparePicture(const QString &written, const QImage &expected)
{
    const QImage actual = QImage(written).convertToFormat(expected.format());
    if (actual == expected)
        return;
    const QString kept = QDir::temp().filePath(QFileInfo(written).completeBaseName());
    expected.save(kept + QStringLiteral("-expected.png"));
    QFile::remove(kept + QStringLiteral("-actual.png"));
    QFile::copy(written, kept + QStringLiteral("-actual.png"));
    QFAIL(qPrintable(QStringLiteral("%1 differs from the unit's picture; see %2-actual.png and "
                                    "%2-expected.png")
                         .arg(written, kept)));
}

void tst_Cli::initTestCase()
{
    QVERIFY(folder.isValid());
    typical = samples::makePair(samples::Content::Typical, QSize(160, 120), 7);
    writePair(typical, QStringLiteral("screen.png"), QStringLiteral("background.png"));
    QVERIFY(typical.screen.scaled(80, 60).save(path(QStringLiteral("small.png"))));

    QFile text(path(QStringLiteral("notimage.png")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("These are words, not pixels.\n");
    text.close();

    QFile whole(path(QStringLiteral("screen.png")));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile truncated(path(QStringLiteral("truncated.png")));
    QVERIFY(truncated.open(QIODevice::WriteOnly));
    truncated.write(bytes.left(bytes.size() / 2));
}

void tst_Cli::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString screen = path(QStringLiteral("screen.png"));
    const QString background = path(QStringLiteral("background.png"));
    const QString missing = path(QStringLiteral("missing.png"));
    const QString notImage = path(QStringLiteral("notimage.png"));
    const QString truncated = path(QStringLiteral("truncated.png"));
    const QString small = path(QStringLiteral("small.png"));
    const QString nowhere = path(QStringLiteral("no-such-folder/out"));

    QTest::newRow("no arguments") << QStringList() << 2 << "missing SCREEN and BACKGROUND";
    QTest::newRow("one argument") << QStringList {screen} << 2 << "missing BACKGROUND";
    QTest::newRow("an extra argument")
        << QStringList {screen, background, background} << 2
        << QStringLiteral("unexpected argument '%1'").arg(background);
    QTest::newRow("unknown option") << QStringList {QStringLiteral("--colour"), screen, background}
                                    << 2 << "Unknown option 'colour'";
    QTest::newRow("option without its file")
        << QStringList {screen, background, QStringLiteral("--marked")} << 2
        << "Missing value after '--marked'";
    QTest::newRow("missing screen") << QStringList {missing, background} << 1
                                    << QStringLiteral("cannot read %1: No such file").arg(missing);
    QTest::newRow("missing background")
        << QStringList {screen, missing} << 1
        << QStringLiteral("cannot read %1: No such file").arg(missing);
    QTest::newRow("not an image") << QStringList {notImage, background} << 1
                                  << QStringLiteral("cannot read %1: ").arg(notImage);
    QTest::newRow("truncated PNG") << QStringList {screen, truncated} << 1
                                   << QStringLiteral("cannot read %1: ").arg(truncated);
    QTest::newRow("sizes differ") << QStringList {
        screen, small} << 1 << QStringLiteral("%1 is 160x120 but %2 is 80x60").arg(screen, small);
    QTest::newRow("results into a missing folder")
        << QStringList {QStringLiteral("-o"), nowhere, screen, background} << 1
        << QStringLiteral("cannot write %1: ").arg(nowhere);
    QTest::newRow("difference into a missing folder")
        << QStringList {QStringLiteral("--difference"), nowhere + QStringLiteral(".png"), screen,
                        background}
        << 1 << QStringLiteral("cannot write %1.png: ").arg(nowhere);
    QTest::newRow("marked capture into a missing folder")
        << QStringList {QStringLiteral("--marked"), nowhere + QStringLiteral(".png"), screen,
                        background}
        << 1 << QStringLiteral("cannot write %1.png: ").arg(nowhere);
}

void tst_Cli::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Libraries may add lines of their own (libpng does); ours is exactly one.
    QStringList ours;
    for (const QString &line : QString::fromLocal8Bit(run.err).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("ostrel-detect: ")))
            ours << line;
    QCOMPARE(ours.size(), 1);
    QVERIFY2(ours[0].contains(message), qPrintable(ours[0]));
    // A count would read as success to a script scraping standard error.
    QVERIFY(!run.err.contains(" found"));
}

void tst_Cli::resultsMatchTheUnit_data()
{
    QTest::addColumn<samples::Content>("content");
    QTest::addColumn<bool>("toFile");

    QTest::newRow("no finds still succeeds") << samples::Content::Equal << false;
    QTest::newRow("typical map to standard output") << samples::Content::Typical << false;
    QTest::newRow("many finds keep the scan order") << samples::Content::AllGreen << false;
    QTest::newRow("many finds into a results file") << samples::Content::AllGreen << true;
}

void tst_Cli::resultsMatchTheUnit()
{
    QFETCH(samples::Content, content);
    QFETCH(bool, toFile);

    const samples::Pair pair = samples::makePair(content, QSize(120, 90), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    const Expected expected = detect(pair);
    QCOMPARE(expected.count == 0, content == samples::Content::Equal);

    const QString resultsPath = path(QStringLiteral("results.dat"));
    QFile::remove(resultsPath);
    QStringList arguments {path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))};
    if (toFile)
        arguments << QStringLiteral("--results") << resultsPath;
    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, foundLine(expected.count));
    if (toFile) {
        QCOMPARE(run.out, QByteArray());
        QFile results(resultsPath);
        QVERIFY(results.open(QIODevice::ReadOnly));
        QCOMPARE(results.readAll(), expected.lines);
    } else {
        QCOMPARE(run.out, expected.lines);
    }
}

void tst_Cli::picturesMatchTheUnit_data()
{
    QTest::addColumn<QImage::Format>("captureFormat");

    QTest::newRow("colour capture") << QImage::Format_RGB32;
    // A palette picture cannot be painted on at all.
    QTest::newRow("palette capture still gets red circles") << QImage::Format_Indexed8;
}

void tst_Cli::picturesMatchTheUnit()
{
    QFETCH(QImage::Format, captureFormat);
    const QString capture = path(QStringLiteral("capture.png"));
    QVERIFY(typical.screen.convertToFormat(captureFormat).save(capture));
    const Expected expected
        = detect({QImage(capture).convertToFormat(QImage::Format_RGB32), typical.background});
    QVERIFY(expected.count > 0);
    const QString difference = path(QStringLiteral("difference.png"));
    const QString marked = path(QStringLiteral("marked.png"));

    const Run run
        = runDetector({QStringLiteral("--difference"), difference, QStringLiteral("--marked"),
                       marked, capture, path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    comparePicture(difference, expected.difference);
    comparePicture(marked, expected.marked);
}

void tst_Cli::fullStandardOutputFails()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("Needs /dev/full to make every write fail");
    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(120, 90), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));

    const Run run = runDetector({path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))},
                                QStringLiteral("/dev/full"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("ostrel-detect: cannot write standard output: "), run.err);
}

QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
