/*
 * Runs the built detector as a separate process and checks what it writes to files, pipes, devices
 * and standard streams. The expected lines, count and pictures mostly come from detect(), called
 * here on the same pair of pictures, so command line and library have to agree. A slot ending in
 * _data fills a table, and its twin runs once for each row. The tests share one folder, and
 * several overwrite the same s.png and b.png there, so each of those writes its pair before it
 * starts the detector.
 */
#include "clifixture.h"

using namespace clifixture;

class tst_CliOutputs : public CliFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot ahead of all tests, then runs the others in the order declared here,
    // with each _data slot just before its twin.
    void initTestCase();
    void streamOutputs_data();
    void streamOutputs();
    void outputsOnOneNewFile_data();
    void outputsOnOneNewFile();
    void inputsLeftIntact_data();
    void inputsLeftIntact();
    void resultsMatchTheUnit_data();
    void resultsMatchTheUnit();
    void movedMapIsSaid_data();
    void movedMapIsSaid();
    void standardStreams();
    void slowPipeGivesTheFileAnswer_data();
    void slowPipeGivesTheFileAnswer();
    void picturesMatchTheUnit_data();
    void picturesMatchTheUnit();
    void linkToRegularFileKeepsWorking();
};

void tst_CliOutputs::initTestCase()
{
    // Later tests read screen.png, background.png and link.png without making them, so the folder
    // has to be filled first.
    prepareFolder();
}

// A FIFO or a device takes each output as a stream, as from any other tool;
// the FIFO stays a FIFO.
void tst_CliOutputs::streamOutputs_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("exitCode");
    // Compared only in rows whose exit code is not 0; the other rows leave it empty.
    QTest::addColumn<QString>("message");

    QTest::newRow("results into a FIFO with a reader") << "-o"
                                                       << "to-fifo.png" << 0 << "";
    QTest::newRow("marked capture into a FIFO with a reader") << "--marked"
                                                              << "to-fifo.png" << 0 << "";
    // This FIFO is made by the test itself. Its name gives no hint of a picture format, so the
    // detector has to write the picture without one.
    QTest::newRow("difference into a FIFO named without a suffix") << "--difference"
                                                                   << "pipe" << 0 << "";
    QTest::newRow("results into /dev/null") << "-o"
                                            << "/dev/null" << 0 << "";
    QTest::newRow("marked capture into /dev/null") << "--marked"
                                                   << "/dev/null" << 0 << "";
    // Linux lets /dev/full be opened but fails writes to it for lack of space, so this row reaches
    // an error that shows up only while writing.
    QTest::newRow("difference into a full device")
        << "--difference"
        << "/dev/full" << 1 << "ostrel-detect: cannot write /dev/full: No space left on device\n";
}

void tst_CliOutputs::streamOutputs()
{
    QFETCH(QString, option);
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
#ifdef Q_OS_UNIX
    // The two guards do different work: Q_OS_UNIX keeps mkfifo() out of builds that lack it, and
    // the kernel type skips other Unix systems at run time.
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("FIFOs and devices are Linux calls and names here");
    // mkfifo() fails on a name that exists, so a FIFO left by an earlier run of this row is used
    // again.
    if (target == QLatin1String("pipe") && !QFileInfo::exists(path(target)))
        QCOMPARE(mkfifo(QFile::encodeName(path(target)).constData(), 0600), 0);
#else
    QSKIP("FIFOs and devices are Linux calls and names here");
#endif

    const QString received = path(QStringLiteral("received.dat"));
    // Rows share this file. Removing it keeps the bytes of an earlier row from passing as the
    // answer of this one if cat never runs.
    QFile::remove(received);
    const bool fifo = !target.startsWith(QLatin1String("/dev/"));
    // The reader comes after the detector has started, which waits for it; a
    // reader left without a writer gives up rather than outlive the test.
    const QString script = fifo
        ? QStringLiteral("\"$DETECT\" %1 %2 screen.png background.png & "
                         "detector=$!; timeout 50 cat %2 > received.dat; "
                         "wait $detector")
        : QStringLiteral("exec \"$DETECT\" %1 %2 screen.png background.png");
    // The second value fills both places marked %2: with --marked and to-fifo.png, the detector
    // writes to to-fifo.png and cat reads from it. The names are relative, so the script must run
    // in the test folder. The closing wait hands on the detector's exit status; without it the
    // script would end with the status of cat.
    const Run run = runScript(script.arg(option, target), folder.path());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QCOMPARE(QString::fromLocal8Bit(run.err), message);
        return;
    }
    // The comparison holds only as long as typical is the pair saved as screen.png and
    // background.png.
    const Expected expected = detect(typical);
    QCOMPARE(run.err, foundLine(expected.count));
    if (fifo) {
        // isFile() is true for regular files alone. A detector that wrote a temporary file and
        // renamed it over the target would leave one here, and the FIFO would be gone.
        QVERIFY(!QFileInfo(path(target)).isFile());
        if (option == QLatin1String("-o"))
            QCOMPARE(readAll(received), expected.lines);
        else
            comparePicture(received,
                           option == QLatin1String("--marked") ? expected.marked
                                                               : expected.difference);
    } else {
        QVERIFY(!QFileInfo(target).isFile());
        // With -o the result lines went to the device, so nothing is left for standard output. A
        // picture option does not redirect them, and they still arrive here.
        QCOMPARE(run.out, option == QLatin1String("-o") ? QByteArray() : expected.lines);
    }
}

// Two outputs that would land in one file not written yet: whichever came
// second would silently replace the other.
void tst_CliOutputs::outputsOnOneNewFile_data()
{
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("throughLinks");

    QTest::newRow("one relative, one with a dot")
        << "--difference ./new.png --marked new.png"
        << "--difference and --marked name the same file new.png" << false;
    // The detector runs inside the folder one, so ../one/new.png leads back to new.png. The
    // message quotes the later name as it was typed.
    QTest::newRow("through the folder and back")
        << "--difference new.png --marked ../one/new.png"
        << "--difference and --marked name the same file ../one/new.png" << false;
    // dangling.png points to new.png, which does not exist yet. There is no file whose identity
    // could be compared, so the link itself has to be followed to see the clash.
    QTest::newRow("through a dangling link")
        << "-o dangling.png --marked new.png"
        << "--results and --marked name the same file new.png" << true;
    // Two steps are needed here: chain.png leads to dangling.png, and that leads to new.png.
    // Following one link only would miss it.
    QTest::newRow("through a link to a link")
        << "-o new.png --difference chain.png"
        << "--results and --difference name the same file chain.png" << true;
}

void tst_CliOutputs::outputsOnOneNewFile()
{
    QFETCH(QString, outputs);
    QFETCH(QString, message);
    QFETCH(bool, throughLinks);
    if (throughLinks && !symbolicLinks)
        QSKIP(noSymbolicLinks);

    const QString one = path(QStringLiteral("one"));
    // Each row starts from an empty folder: a new.png left behind would turn this into a test of
    // existing files, and QFile::link() fails when the link's name is taken.
    QDir(one).removeRecursively();
    QVERIFY(QDir().mkpath(one));
    if (symbolicLinks) {
        // The link targets are relative and count from the folder that holds the link, so both
        // stay within one.
        QVERIFY(QFile::link(QStringLiteral("new.png"), one + QStringLiteral("/dangling.png")));
        QVERIFY(QFile::link(QStringLiteral("dangling.png"), one + QStringLiteral("/chain.png")));
    }
    // The outputs are cut at spaces, so no name in the table may contain one. "--difference
    // ./new.png --marked new.png" becomes four arguments, followed by the two pictures from the
    // parent folder.
    const Run run
        = runProcess(QStringLiteral(OSTREL_DETECT),
                     outputs.split(QLatin1Char(' '))
                         << QStringLiteral("../screen.png") << QStringLiteral("../background.png"),
                     one);
    QCOMPARE(run.exitCode, 2);
    // Only the start is compared, because wrong usage prints further lines after the reason.
    QVERIFY2(run.err.startsWith(text("ostrel-detect: " + message.toUtf8() + '\n')), run.err);
    // The refusal has to come before any output is opened, or new.png would already have been
    // created.
    QVERIFY(!QFileInfo::exists(one + QStringLiteral("/new.png")));
}

// What the refusals protect: the pictures are still there, byte for byte.
void tst_CliOutputs::inputsLeftIntact_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target");

    QTest::newRow("results named like the capture") << "-o"
                                                    << "screen.png";
    QTest::newRow("marked capture named like the background") << "--marked"
                                                              << "background.png";
    QTest::newRow("difference through a link to the capture") << "--difference"
                                                              << "link.png";
}

void tst_CliOutputs::inputsLeftIntact()
{
    QFETCH(QString, option);
    QFETCH(QString, target);
    if (target == QLatin1String("link.png") && !symbolicLinks)
        QSKIP(noSymbolicLinks);

    // Both pictures are read before the run, since afterwards there would be nothing to compare a
    // damaged file with.
    const QByteArray screen = readAll(path(QStringLiteral("screen.png")));
    const QByteArray background = readAll(path(QStringLiteral("background.png")));
    const Run run = runDetector({option, path(target), path(QStringLiteral("screen.png")),
                                 path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(readAll(path(QStringLiteral("screen.png"))), screen);
    QCOMPARE(readAll(path(QStringLiteral("background.png"))), background);
    // Where links can be made, link.png must still be one, as writing a picture in its place would
    // turn it into a regular file. Where they cannot, both sides are false.
    QCOMPARE(QFileInfo(path(QStringLiteral("link.png"))).isSymLink(), symbolicLinks);
}

void tst_CliOutputs::resultsMatchTheUnit_data()
{
    QTest::addColumn<samples::Content>("content");
    QTest::addColumn<bool>("toFile");

    // Finding nothing is an answer and not a failure: exit code 0, and no result lines.
    QTest::newRow("no finds still succeeds") << samples::Content::Equal << false;
    QTest::newRow("typical map to standard output") << samples::Content::Typical << false;
    QTest::newRow("many finds keep the scan order") << samples::Content::AllGreen << false;
    QTest::newRow("many finds into a results file") << samples::Content::AllGreen << true;
}

void tst_CliOutputs::resultsMatchTheUnit()
{
    QFETCH(samples::Content, content);
    QFETCH(bool, toFile);

    const samples::Pair pair = samples::makePair(content, QSize(120, 90), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    const Expected expected = detect(pair);
    // Checks the samples themselves: Equal must give no finds and the other contents at least one.
    // Otherwise a row could pass with empty output on both sides.
    QCOMPARE(expected.count == 0, content == samples::Content::Equal);

    const QString resultsPath = path(QStringLiteral("results.dat"));
    // The file is shared by the rows of this test, so a leftover could hide that nothing was
    // written.
    QFile::remove(resultsPath);
    QStringList arguments{path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))};
    if (toFile)
        arguments << QStringLiteral("--results") << resultsPath;
    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, foundLine(expected.count));
    if (toFile) {
        QCOMPARE(run.out, QByteArray());
        QFile results(resultsPath);
        QVERIFY(results.open(QIODevice::ReadOnly));
        // The bytes are compared whole, so the order of the finds and the line ends count as well.
        QCOMPARE(results.readAll(), expected.lines);
    } else {
        QCOMPARE(run.out, expected.lines);
    }
}

void tst_CliOutputs::movedMapIsSaid_data()
{
    QTest::addColumn<QPoint>("moved");
    QTest::addColumn<QByteArray>("said");
    // Negative x means left and positive y means down, as in picture coordinates: (-3, 0) has to
    // be told as 3 px left and (0, 16) as 16 px below.
    QTest::newRow("moved 3 left") << QPoint(-3, 0) << QByteArray("3 px left of");
    QTest::newRow("moved 16 down, the farthest searched")
        << QPoint(0, 16) << QByteArray("16 px below");
}

// One line more on standard error; the finds and the exit code stay those
// of the pictures as given.
void tst_CliOutputs::movedMapIsSaid()
{
    QFETCH(QPoint, moved);
    QFETCH(QByteArray, said);
    const samples::Pair pair
        = samples::makeMovedPair(samples::Content::Typical, QSize(400, 300), 3, moved);
    writePair(pair, QStringLiteral("moved.png"), QStringLiteral("b.png"));
    // The pair is passed on with its shift, so the expected finds are those of the moved map and
    // not of a corrected one.
    const Expected expected = detect(pair);
    const Run run = runDetector({path(QStringLiteral("moved.png")), path(QStringLiteral("b.png"))});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    // The whole of standard error is compared, so the line about the map has to come before the
    // count of finds.
    QCOMPARE(run.err,
             text("ostrel-detect: The map is " + said
                  + " the background: press the game's fixed-position key, or save a new "
                    "background\n")
                 + foundLine(expected.count));
}

void tst_CliOutputs::standardStreams()
{
    const samples::Pair pair = samples::makePair(samples::Content::Typical, QSize(120, 90), 5);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    const Expected expected = detect(pair);
    // With no finds, an empty standard output would match and prove nothing.
    QVERIFY(expected.count > 0);

    // A capture piped in, results to '-': both mean the standard streams.
    const Run run = runProcess(
        QStringLiteral(OSTREL_DETECT),
        {QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("b.png")},
        folder.path(), {}, path(QStringLiteral("s.png")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    QCOMPARE(run.err, foundLine(expected.count));
    // A file of this name would mean that '-' had been taken for a path.
    QVERIFY(!QFile::exists(path(QStringLiteral("-"))));
}

// A writer that is slower than the reader: every byte must still arrive
// before decoding, whatever the format.
void tst_CliOutputs::slowPipeGivesTheFileAnswer_data()
{
    QTest::addColumn<QString>("suffix");

    QTest::newRow("PNG") << "png";
    QTest::newRow("BMP") << "bmp";
    QTest::newRow("JPEG") << "jpg";
}

void tst_CliOutputs::slowPipeGivesTheFileAnswer()
{
    QFETCH(QString, suffix);
    if (!QImageWriter::supportedImageFormats().contains(suffix.toLatin1()))
        QSKIP("This build of Qt has no plugin for the format");
    const samples::Pair pair = samples::makePair(samples::Content::Typical, QSize(400, 300), 9);
    const QString capture = path(QStringLiteral("piped.") + suffix);
    QVERIFY(pair.screen.save(capture));
    QVERIFY(pair.background.save(path(QStringLiteral("piped-background.png"))));
    // JPEG loses detail when saved, so detect(pair) may differ from what the detector sees. The
    // reference is therefore a run on the very same saved file.
    const Run fromFile = runDetector({capture, path(QStringLiteral("piped-background.png"))});
    QCOMPARE(fromFile.exitCode, 0);
    QVERIFY(fromFile.out.count('\n') > 0);

    // The process is driven by hand here because the input has to arrive in pieces with pauses
    // between them.
    QProcess detector;
    detector.start(QStringLiteral(OSTREL_DETECT),
                   {QStringLiteral("-"), path(QStringLiteral("piped-background.png"))});
    QVERIFY(detector.waitForStarted());
    const QByteArray bytes = readAll(capture);
    // Pauses between pieces leave the pipe empty while the detector reads.
    constexpr int pieces = 5;
    for (int i = 0; i < pieces; ++i) {
        // Each piece begins where the one before it ended, so rounding loses no byte. With 1003
        // bytes the borders are 0, 200, 401, 601, 802 and 1003.
        const qsizetype from = bytes.size() * i / pieces, to = bytes.size() * (i + 1) / pieces;
        // write() only fills a buffer. No event loop runs here, so the wait that follows is what
        // moves the bytes into the pipe.
        detector.write(bytes.mid(from, to - from));
        // A detector that stopped reading has closed its end; its answer tells why.
        if (!detector.waitForBytesWritten(10000))
            break;
        QThread::msleep(50);
    }
    // Closing the channel marks the end of the input. Without it the detector would go on waiting
    // for more and the next check would time out.
    detector.closeWriteChannel();
    QVERIFY(detector.waitForFinished(60000));
    // An exit code has a meaning only after a normal exit, so this comes first. Standard error is
    // compared before the code so that a failure shows the detector's own reason.
    QCOMPARE(detector.exitStatus(), QProcess::NormalExit);
    QCOMPARE(detector.readAllStandardError(), fromFile.err);
    QCOMPARE(detector.exitCode(), 0);
    QCOMPARE(detector.readAllStandardOutput(), fromFile.out);
}

void tst_CliOutputs::picturesMatchTheUnit_data()
{
    QTest::addColumn<QImage::Format>("captureFormat");

    QTest::newRow("colour capture") << QImage::Format_RGB32;
    // A palette picture cannot be painted on at all.
    QTest::newRow("palette capture still gets red circles") << QImage::Format_Indexed8;
}

void tst_CliOutputs::picturesMatchTheUnit()
{
    QFETCH(QImage::Format, captureFormat);
    // A file of its own, as other tests still need screen.png unchanged.
    const QString capture = path(QStringLiteral("capture.png"));
    QVERIFY(typical.screen.convertToFormat(captureFormat).save(capture));
    // Reducing the capture to a palette can change its colours, so the expected answer is worked
    // out from the saved file read back, not from typical.screen.
    const Expected expected
        = detect({QImage(capture).convertToFormat(QImage::Format_RGB32), typical.background});
    QVERIFY(expected.count > 0);
    const QString difference = path(QStringLiteral("difference.png"));
    const QString marked = path(QStringLiteral("marked.png"));

    // Both pictures are asked for in one run, which also shows that neither keeps the result lines
    // from standard output.
    const Run run
        = runDetector({QStringLiteral("--difference"), difference, QStringLiteral("--marked"),
                       marked, capture, path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    comparePicture(difference, expected.difference);
    comparePicture(marked, expected.marked);
}

void tst_CliOutputs::linkToRegularFileKeepsWorking()
{
    if (!symbolicLinks)
        QSKIP(noSymbolicLinks);
    const QString target = path(QStringLiteral("kept-results.dat"));
    const QString link = path(QStringLiteral("results-link.dat"));
    // The old content makes the test tell: if the link were replaced instead of followed, the
    // target would still say "old".
    writeBytes(QStringLiteral("kept-results.dat"), "old\n");
    QVERIFY(QFile::link(target, link));

    const Run run = runDetector({QStringLiteral("-o"), link, path(QStringLiteral("screen.png")),
                                 path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFileInfo(link).isSymLink());
    // The new lines must be in the file behind the link, with nothing of the old content left.
    QCOMPARE(readAll(target), detect(typical).lines);
}

// The guiless main creates no GUI application, so no display is needed. The moc file is included
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CliOutputs)
#include "tst_clioutputs.moc"
