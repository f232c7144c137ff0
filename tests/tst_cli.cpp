/*
 * Runs the detector as a child process on pictures in a temporary folder and checks its exit
 * status, its output streams and the files it leaves. Most expected results come from calling the
 * detection unit in this process on the same pixels, so program and unit are held against each
 * other. The folder is filled once and shared by the tests; those that use s.png and b.png write
 * their own pair first. Status 0 means success, 1 a failure while reading, working or writing, and
 * 2 wrong usage.
 */
#include "core/detection.h"
#include "support/samplemaps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Run
{
    // Stays -1 when the process did not start, ran out of time or crashed, so a comparison with 0,
    // 1 or 2 fails in those cases.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The detector must work on a machine without a desktop session, so no run
// gets one: no display and no platform plugin choice. $DETECT names it for
// scripts.
Run runProcess(const QString &program, const QStringList &arguments, const QString &folder = {},
               const QString &standardOutputFile = {}, const QString &standardInputFile = {})
{
    // If the wait below times out, the destructor of this local object kills the child, so a hung
    // run does not outlive the call.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The rest of the system environment stays, including the PATH by which bash is found.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DETECT"), QStringLiteral(OSTREL_DETECT));
    process.setProcessEnvironment(environment);
    // An empty folder leaves the child in this process's working directory.
    process.setWorkingDirectory(folder);
    // Output sent to a file bypasses the pipe, so Run::out stays empty in that case.
    if (!standardOutputFile.isEmpty())
        process.setStandardOutputFile(standardOutputFile);
    if (!standardInputFile.isEmpty())
        process.setStandardInputFile(standardInputFile);
    process.start(program, arguments);
    Run run;
    // The wait is also false when the program could not be started. A child ended by a signal
    // finishes in time but without NormalExit, so a crash cannot pass for a plain error status.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run runDetector(const QStringList &arguments, const QString &standardOutputFile = {})
{
    return runProcess(QStringLiteral(OSTREL_DETECT), arguments, {}, standardOutputFile);
}

// For what a plain argument list cannot say: limits, redirections, names
// that are not UTF-8.
Run runScript(const QString &script, const QString &folder)
{
    // The scripts rely on bash itself: the $'\xe9' quoting and the units of ulimit are not the
    // same in every shell.
    return runProcess(QStringLiteral("bash"), {QStringLiteral("-c"), script}, folder);
}

// Lines as text files and the standard streams end them on this system.
QByteArray text(QByteArray lines)
{
#ifdef Q_OS_WIN
    lines.replace("\n", "\r\n");
#endif
    return lines;
}

QByteArray readAll(const QString &name)
{
    // The marker keeps a file that cannot be opened from comparing equal to an empty one.
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value)
{
    // The shifts are 24, 16, 8 and 0, so the highest byte comes first: 100000 is 0x000186A0 and is
    // stored as 00 01 86 A0. The four bytes from `at` on must already exist.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// PNG's chunk checksum, so a forged header still passes the decoder's check.
quint32 pngCrc(QByteArrayView bytes)
{
    // This is the reflected CRC-32, worked out bit by bit without a table. It starts with all bits
    // set and is inverted at the end, as PNG requires.
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        // Without the cast a byte of 0x80 or more could be sign-extended and disturb the upper 24
        // bits.
        crc ^= quint8(byte);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in just for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims `size` over the pixels of a small one.
QByteArray forgedSize(QByteArray png, QSize size)
{
    // From the start of the type name, the width is at offset 4 and the height at 8. Five more
    // bytes of settings end the chunk at 17, where its checksum lies. The checksum covers type and
    // data, hence the 17 bytes, and has to be computed after both sizes are written.
    const qsizetype header = png.indexOf("IHDR");
    putBigEndian(png, header + 4, quint32(size.width()));
    putBigEndian(png, header + 8, quint32(size.height()));
    putBigEndian(png, header + 17, pngCrc(QByteArrayView(png).sliced(header, 17)));
    return png;
}

// A PNG with one byte of its pixel data flipped, its checksum now wrong.
QByteArray brokenChecksum(QByteArray png)
{
    // The 4 skips the chunk's type name, and the 2 below skips the two-byte zlib header, so the
    // damage falls in the compressed data itself. XOR with a nonzero value is certain to change
    // the byte.
    const qsizetype data = png.indexOf("IDAT") + 4;
    png[data + 2] = char(png[data + 2] ^ 0x55);
    return png;
}

// What the detection unit itself gives for a pair.
struct Expected
{
    // Held as the bytes the program should write, with this system's line ends, so that tests can
    // compare them directly.
    QByteArray lines;
    int count = 0;
    QImage difference;
    QImage marked;
};

Expected detect(const samples::Pair &pair)
{
    Expected expected;
    // The unit is handed this copy to work on. QImage copies its pixels on the first write, so the
    // caller's pair keeps the unmarked capture.
    expected.marked = pair.screen;
    detection::ScanWorkspace workspace;
    const QList<QPoint> finds
        = detection::detect(expected.marked, pair.background, expected.difference, workspace);
    // The order of the finds is kept, so comparing the lines also checks the order in which the
    // program reports them.
    for (const QPoint &find : finds)
        expected.lines += text(detection::resultsLine(find));
    expected.count = int(finds.size());
    return expected;
}

QByteArray foundLine(int count)
{
    // On success this is all that standard error holds; zero finds give "0 found".
    return text(QByteArray::number(count) + " found\n");
}

} // namespace

// Lets this type be used as a test data column, which resultsMatchTheUnit needs.
Q_DECLARE_METATYPE(samples::Content)

class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failures_data();
    void failures();
    void inputsLeftIntact_data();
    void inputsLeftIntact();
    void helpTellsLimitsAndExitCodes();
    void resultsMatchTheUnit_data();
    void resultsMatchTheUnit();
    void standardStreams();
    void picturesMatchTheUnit_data();
    void picturesMatchTheUnit();
    void linkToRegularFileKeepsWorking();
    void fullStandardOutputFails();
    void resultsReplacedWholeOrNotAtAll();
    void shortMemoryNeverAnswersWrongly_data();
    void shortMemoryNeverAnswersWrongly();
    void nameNotUtf8IsExplained();

private:
    QString path(const QString &name) const { return folder.filePath(name); }
    void writePair(const samples::Pair &pair, const QString &screen, const QString &background);
    void writeBytes(const QString &name, const QByteArray &bytes);
    void comparePicture(const QString &written, const QImage &expected);

    // Deleted with its contents when the test object goes, so anything worth looking at after a
    // failure has to be copied elsewhere.
    QTemporaryDir folder;
    // The pair behind screen.png and background.png, kept in memory so that tests can work out
    // expected results from it.
    samples::Pair typical;
};

void tst_Cli::writePair(const samples::Pair &pair, const QString &screen, const QString &background)
{
    // A failed check in this helper returns from the helper alone; the calling test is marked as
    // failed but runs on.
    QVERIFY(pair.screen.save(path(screen)));
    QVERIFY(pair.background.save(path(background)));
}

void tst_Cli::writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(path(name));
    // WriteOnly truncates an existing file, so a test can reset a file to known content.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void tst_Cli::comparePicture(const QString &written, const QImage &expected)
{
    // QImage's comparison takes the format into account, and a PNG may load in another format than
    // the one it was saved from. A missing or unreadable file loads as a null image, which differs
    // from a real picture.
    const QImage actual = QImage(written).convertToFormat(expected.format());
    if (actual == expected)
        return;
    // The pictures go to the system's temporary folder because the test's own folder disappears at
    // the end of the run.
    const QString kept = QDir::temp().filePath(QFileInfo(written).completeBaseName());
    expected.save(kept + QStringLiteral("-expected.png"));
    // QFile::copy refuses to overwrite, so a picture left by an earlier failure would otherwise
    // stay and mislead.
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
    // Half the width and height of the 160x120 capture, for the row about differing sizes.
    QVERIFY(typical.screen.scaled(80, 60).save(path(QStringLiteral("small.png"))));
    writeBytes(QStringLiteral("notimage.png"), "These are words, not pixels.\n");

    const QByteArray png = readAll(path(QStringLiteral("screen.png")));
    // The first half keeps the PNG signature, so the file is still recognised as a PNG and fails
    // as corrupt data, not as an unknown format.
    writeBytes(QStringLiteral("truncated.png"), png.left(png.size() / 2));
    writeBytes(QStringLiteral("crc.png"), brokenChecksum(png));
    // The claimed size is 10,000 megapixels against a limit of 40, while the file itself stays
    // small.
    writeBytes(QStringLiteral("forged.png"), forgedSize(png, QSize(100000, 100000)));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.png")));
    QVERIFY(QFile::link(path(QStringLiteral("screen.png")), path(QStringLiteral("link.png"))));
#ifdef Q_OS_UNIX
    if (QSysInfo::kernelType() == QLatin1String("linux")) {
        QCOMPARE(mkfifo(QFile::encodeName(path(QStringLiteral("fifo.png"))).constData(), 0600), 0);
        QVERIFY(QFile::link(path(QStringLiteral("fifo.png")), path(QStringLiteral("to-fifo.png"))));
        // A hard link is a second name for the same file with no link to resolve, so comparing
        // resolved paths cannot reveal it; the file's identity has to be compared.
        QCOMPARE(link(QFile::encodeName(path(QStringLiteral("screen.png"))).constData(),
                      QFile::encodeName(path(QStringLiteral("hardlink.png"))).constData()),
                 0);
        // This is a separate copy, because taking the permissions from screen.png would break the
        // other tests.
        writeBytes(QStringLiteral("unreadable.png"), png);
        QVERIFY(QFile::setPermissions(path(QStringLiteral("unreadable.png")), {}));
    }
#endif
}

void tst_Cli::failures_data()
{
    // Each row gives the arguments, the exit status and a fragment that the first error line must
    // contain. Where a message ends in a colon, the reason after it is left open.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString screen = path(QStringLiteral("screen.png"));
    const QString background = path(QStringLiteral("background.png"));
    const QString missing = path(QStringLiteral("missing.png"));
    const QString notImage = path(QStringLiteral("notimage.png"));
    const QString truncated = path(QStringLiteral("truncated.png"));
    const QString small = path(QStringLiteral("small.png"));
    // The parent folder does not exist, so creating this file has to fail.
    const QString nowhere = path(QStringLiteral("no-such-folder/out"));
    const QString crc = path(QStringLiteral("crc.png"));
    const QString forged = path(QStringLiteral("forged.png"));
    const QString bomb = QStringLiteral(OSTREL_TEST_DATA "/mono-32768x32768.png");
    const QString directory = path(QStringLiteral("folder.png"));
    const QString fifo = path(QStringLiteral("fifo.png"));
    const QString toFifo = path(QStringLiteral("to-fifo.png"));
    const QString unreadable = path(QStringLiteral("unreadable.png"));
    const QString link = path(QStringLiteral("link.png"));
    const QString hardLink = path(QStringLiteral("hardlink.png"));
    // No row may create this file; failures() checks after each row that it is absent.
    const QString out = path(QStringLiteral("out.png"));
    const QString results = QStringLiteral("-o");
    const QString difference = QStringLiteral("--difference");
    const QString marked = QStringLiteral("--marked");

    // Rows with status 2 are about the command line itself, those with status 1 about files that
    // cannot be read, compared or written.
    QTest::newRow("no arguments") << QStringList() << 2 << "missing SCREEN and BACKGROUND";
    QTest::newRow("one argument") << QStringList{screen} << 2 << "missing BACKGROUND";
    QTest::newRow("an extra argument")
        << QStringList{screen, background, background} << 2
        << QStringLiteral("unexpected argument '%1'").arg(background);
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour"), screen, background}
                                    << 2 << "Unknown option 'colour'";
    QTest::newRow("option without its file")
        << QStringList{screen, background, marked} << 2 << "Missing value after '--marked'";
    // An empty name, as an unset shell variable would give, has to be told apart from an option
    // that was not given.
    QTest::newRow("empty results name is not standard output")
        << QStringList{results, QString(), screen, background} << 2
        << "empty file name for --results";
    QTest::newRow("empty difference name is not ignored")
        << QStringList{difference, QString(), screen, background} << 2
        << "empty file name for --difference";
    QTest::newRow("empty marked name is not ignored")
        << QStringList{marked, QString(), screen, background} << 2
        << "empty file name for --marked";
    // The stream can be read once, so it cannot supply two pictures.
    QTest::newRow("both pictures from standard input")
        << QStringList{QStringLiteral("-"), QStringLiteral("-")} << 2
        << "only one picture can come from standard input";
    QTest::newRow("a picture to standard output")
        << QStringList{marked, QStringLiteral("-"), screen, background} << 2
        << "--marked cannot write to standard output";

    QTest::newRow("results over the capture")
        << QStringList{results, screen, screen, background} << 2
        << QStringLiteral("SCREEN and --results name the same file %1").arg(screen);
    QTest::newRow("marked capture over the background")
        << QStringList{marked, background, screen, background} << 2
        << QStringLiteral("BACKGROUND and --marked name the same file %1").arg(background);
    // The file does not exist yet, so this clash has to be found from the names; there is no file
    // identity to compare.
    QTest::newRow("two outputs on one path")
        << QStringList{difference, out, marked, out, screen, background} << 2
        << QStringLiteral("--difference and --marked name the same file %1").arg(out);
    // The message shows the name given for the output, here the link, and not the capture it leads
    // to.
    QTest::newRow("output through a link to the capture")
        << QStringList{marked, link, screen, background} << 2
        << QStringLiteral("SCREEN and --marked name the same file %1").arg(link);
    QTest::newRow("output over a hard link of the capture")
        << QStringList{results, hardLink, screen, background} << 2
        << QStringLiteral("SCREEN and --results name the same file %1").arg(hardLink);

    QTest::newRow("missing screen") << QStringList{missing, background} << 1
                                    << QStringLiteral("cannot read %1: No such file").arg(missing);
    QTest::newRow("missing background")
        << QStringList{screen, missing} << 1
        << QStringLiteral("cannot read %1: No such file").arg(missing);
    // Both are read side by side; the capture's reason comes, alone, as before.
    QTest::newRow("both pictures unreadable")
        << QStringList{missing, truncated} << 1
        << QStringLiteral("cannot read %1: No such file").arg(missing);
    QTest::newRow("not an image") << QStringList{notImage, background} << 1
                                  << QStringLiteral("cannot read %1: ").arg(notImage);
    QTest::newRow("truncated PNG")
        << QStringList{screen, truncated} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(truncated);
    QTest::newRow("PNG with a broken checksum")
        << QStringList{crc, background} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(crc);
    // The header's checksum was recomputed for the claimed size, so the refusal has to come from
    // the size and not from a corrupt header.
    QTest::newRow("forged size refused from the header")
        << QStringList{forged, background} << 1
        << QStringLiteral(
               "cannot read %1: picture too large (100000x100000, at most 40 megapixels)")
               .arg(forged);
    // 32768 times 32768 is about 1074 million pixels, far beyond the 40 megapixels allowed.
    QTest::newRow("decompression bomb refused before decoding")
        << QStringList{screen, bomb} << 1
        << QStringLiteral("cannot read %1: picture too large (32768x32768, at most 40 megapixels)")
               .arg(bomb);
    QTest::newRow("a directory") << QStringList{directory, background} << 1
                                 << QStringLiteral("cannot read %1: is a directory").arg(directory);
    // Opening a FIFO for reading normally waits for a writer, and none exists here. A detector
    // that waited would run into the time limit of runProcess and give -1 instead of 1.
    QTest::newRow("a FIFO does not block")
        << QStringList{fifo, background} << 1
        << QStringLiteral("cannot read %1: not a regular file").arg(fifo);
    QTest::newRow("an unreadable file")
        << QStringList{unreadable, background} << 1
        << QStringLiteral("cannot read %1: permission denied").arg(unreadable);
    QTest::newRow("sizes differ") << QStringList{
        screen, small} << 1 << QStringLiteral("%1 is 160x120 but %2 is 80x60").arg(screen, small);

    QTest::newRow("results into a missing folder")
        << QStringList{results, nowhere, screen, background} << 1
        << QStringLiteral("cannot write %1: ").arg(nowhere);
    QTest::newRow("difference into a missing folder")
        << QStringList{difference, nowhere + QStringLiteral(".png"), screen, background} << 1
        << QStringLiteral("cannot write %1.png: ").arg(nowhere);
    QTest::newRow("marked capture into a missing folder")
        << QStringList{marked, nowhere + QStringLiteral(".png"), screen, background} << 1
        << QStringLiteral("cannot write %1.png: ").arg(nowhere);
    QTest::newRow("results onto a directory")
        << QStringList{results, directory, screen, background} << 1
        << QStringLiteral("cannot write %1: is a directory").arg(directory);
    // A link to a device would be replaced the same way; a FIFO is safe to try.
    QTest::newRow("results through a link to a FIFO")
        << QStringList{results, toFifo, screen, background} << 1
        << QStringLiteral("cannot write %1: not a regular file").arg(toFifo);
    QTest::newRow("marked capture through a link to a FIFO")
        << QStringList{marked, toFifo, screen, background} << 1
        << QStringLiteral("cannot write %1: not a regular file").arg(toFifo);
}

void tst_Cli::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // The row's name decides whether it is skipped. A renamed row must keep "FIFO" or "hard link"
    // in its name, or the exact text "an unreadable file", or it will run where its files were not
    // made.
    if (tag.contains(QLatin1String("FIFO")) || tag.contains(QLatin1String("hard link"))
        || tag == QLatin1String("an unreadable file")) {
        if (QSysInfo::kernelType() != QLatin1String("linux"))
            QSKIP("FIFOs, hard links and unreadable files are made with Linux calls here");
    }
#ifdef Q_OS_UNIX
    // Permission bits do not stop root, so the detector would read the file and succeed.
    if (tag == QLatin1String("an unreadable file") && geteuid() == 0)
        QSKIP("Running as root: every file is readable");
#endif

    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Exactly one line of ours and nothing from the libraries; wrong usage
    // adds the usage line and a hint.
    const QStringList lines
        = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Status 2 calls for three lines: the message, the usage line and the hint. Status 1 calls for
    // the message alone. Empty parts are dropped, so the final line end does not count as a line.
    QVERIFY2(lines.size() == (exitCode == 2 ? 3 : 1), run.err.constData());
    QVERIFY2(lines[0].startsWith(QLatin1String("ostrel-detect: ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(message), qPrintable(lines[0]));
    QVERIFY(!QFile::exists(path(QStringLiteral("out.png"))));
    // Writing a new file and renaming it over the target would turn the FIFO into a regular file.
    // Where no FIFO was made, a missing path is not a file either and the check holds.
    QCOMPARE(QFileInfo(path(QStringLiteral("fifo.png"))).isFile(), false);
}

// What the refusals protect: the pictures are still there, byte for byte.
void tst_Cli::inputsLeftIntact_data()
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

void tst_Cli::inputsLeftIntact()
{
    QFETCH(QString, option);
    QFETCH(QString, target);

    // Both pictures are read before the run, since the comparison needs their bytes from before
    // the detector could touch them.
    const QByteArray screen = readAll(path(QStringLiteral("screen.png")));
    const QByteArray background = readAll(path(QStringLiteral("background.png")));
    const Run run = runDetector({option, path(target), path(QStringLiteral("screen.png")),
                                 path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(readAll(path(QStringLiteral("screen.png"))), screen);
    QCOMPARE(readAll(path(QStringLiteral("background.png"))), background);
    // Replacing the link by a regular file would leave screen.png unchanged, so the byte
    // comparisons above would not notice it.
    QVERIFY(QFileInfo(path(QStringLiteral("link.png"))).isSymLink());
}

void tst_Cli::helpTellsLimitsAndExitCodes()
{
    const Run run = runDetector({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    const QString help = QString::fromLocal8Bit(run.out);
    QVERIFY2(help.contains(QLatin1String("more than 40 megapixels are refused")), run.out);
    QVERIFY2(help.contains(QLatin1String("Exit status: 0 on success")), run.out);
    // The fragment spans a line break, so it pins where the help text wraps; text() supplies the
    // line end of this system.
    QVERIFY2(help.contains(QString::fromLatin1(text("2 for wrong\nusage"))), run.out);
    // Every option it lists is one the program takes.
    QVERIFY2(!help.contains(QLatin1String("--help-all")), run.out);
    for (const QString &option : {QStringLiteral("--results"), QStringLiteral("--difference"),
                                  QStringLiteral("--marked"), QStringLiteral("--version")})
        QVERIFY2(help.contains(option), qPrintable(option));
}

void tst_Cli::resultsMatchTheUnit_data()
{
    QTest::addColumn<samples::Content>("content");
    QTest::addColumn<bool>("toFile");

    // Finding nothing is a result and not an error, so the status is still 0.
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
    // Checks the sample itself: equal pictures must give no finds and the other contents at least
    // one. Otherwise two empty results could agree and prove nothing.
    QCOMPARE(expected.count == 0, content == samples::Content::Equal);

    const QString resultsPath = path(QStringLiteral("results.dat"));
    // A file left by an earlier row must not be taken for the output of this run.
    QFile::remove(resultsPath);
    QStringList arguments{path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))};
    if (toFile)
        arguments << QStringLiteral("--results") << resultsPath;
    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, 0);
    // The count goes to standard error whether the results go to a file or to standard output, so
    // it does not mix with the result lines.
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

void tst_Cli::standardStreams()
{
    const samples::Pair pair = samples::makePair(samples::Content::Typical, QSize(120, 90), 5);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    const Expected expected = detect(pair);
    // With no finds, empty output would match and the test would say little about the streams.
    QVERIFY(expected.count > 0);

    // A capture piped in, results to '-': both mean the standard streams.
    const Run run = runProcess(
        QStringLiteral(OSTREL_DETECT),
        {QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("b.png")},
        folder.path(), {}, path(QStringLiteral("s.png")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    QCOMPARE(run.err, foundLine(expected.count));
    // The child runs in this folder, so a '-' taken as a plain file name would have left a file
    // here.
    QVERIFY(!QFile::exists(path(QStringLiteral("-"))));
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
    // Conversion to a palette can change colours. The expected result is therefore worked out from
    // the saved file, read back as RGB32, and not from typical.screen.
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
    // The two pictures are compared by pixels and not by file bytes, since equal pictures may be
    // compressed differently.
    comparePicture(difference, expected.difference);
    comparePicture(marked, expected.marked);
}

void tst_Cli::linkToRegularFileKeepsWorking()
{
    const QString target = path(QStringLiteral("kept-results.dat"));
    const QString link = path(QStringLiteral("results-link.dat"));
    // The old content differs from any result, so finding the new lines in the target shows that
    // the write went through the link.
    writeBytes(QStringLiteral("kept-results.dat"), "old\n");
    QVERIFY(QFile::link(target, link));

    const Run run = runDetector({QStringLiteral("-o"), link, path(QStringLiteral("screen.png")),
                                 path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), detect(typical).lines);
}

void tst_Cli::fullStandardOutputFails()
{
    // Writes to this Linux device fail as if the disk were full, while opening it succeeds.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("Needs /dev/full to make every write fail");
    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(120, 90), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));

    const Run run = runDetector({path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))},
                                QStringLiteral("/dev/full"));
    QCOMPARE(run.exitCode, 1);
    // A failed write must not end in status 0, or a script would take cut-off results for complete
    // ones. The system's reason after the colon is left open.
    QVERIFY2(run.err.startsWith("ostrel-detect: cannot write standard output: "), run.err);
}

void tst_Cli::resultsReplacedWholeOrNotAtAll()
{
#ifndef Q_OS_UNIX
    QSKIP("Needs a POSIX shell to limit the file size");
#endif
    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(200, 150), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    // The results have to exceed the 1024 bytes that the limit below allows, or the write would
    // succeed and nothing would be tested.
    QVERIFY(detect(pair).lines.size() > 1024);
    // A folder of its own, so that the listing at the end shows just what this run left behind.
    QDir(folder.path()).mkdir(QStringLiteral("full"));
    const QString results = path(QStringLiteral("full/results.dat"));
    // Ten lines of 25 bytes make 250 bytes, well below the limit, and their content differs from
    // the new results.
    const QByteArray old = QByteArray("Found something near 1 2\n").repeated(10);
    writeBytes(QStringLiteral("full/results.dat"), old);

    // A file size limit of one kilobyte stands for a disk that fills up.
    const Run run = runScript(
        QStringLiteral(
            "trap '' XFSZ; ulimit -f 1; exec \"$DETECT\" -o full/results.dat s.png b.png"),
        folder.path());
    // The script ignores the XFSZ signal, and an ignored signal stays ignored across exec. The
    // write then fails with an error the detector can report; otherwise the signal would kill it
    // and no status 1 would come back.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QByteArray("ostrel-detect: cannot write full/results.dat: File too large\n"));
    QCOMPARE(readAll(results), old);
    // Hidden files are listed too, so a temporary file left under a dotted name would show up.
    QCOMPARE(QDir(path(QStringLiteral("full"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("results.dat")});
}

// Short of memory anywhere in a run, the detector says so; it never crashes
// and never reports an answer for pixels it did not examine. The 8192x4096
// pair has exactly two finds. Here 300 MB is short for reading, 500 MB for
// the passes, 650 MB enough.
void tst_Cli::shortMemoryNeverAnswersWrongly_data()
{
    QTest::addColumn<int>("megabytes");

    // The number becomes part of the row's name, which keeps the names distinct.
    for (int megabytes : {300, 500, 650})
        QTest::addRow("address space of %d MB", megabytes) << megabytes;
}

void tst_Cli::shortMemoryNeverAnswersWrongly()
{
    QFETCH(int, megabytes);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than any limit here leaves");
#endif
#ifndef Q_OS_UNIX
    QSKIP("Needs a POSIX shell to limit the address space");
#endif
    const QString results = path(QStringLiteral("short.dat"));
    const QString marked = path(QStringLiteral("short.png"));
    // Known old content shows below whether a failed run touched the results file.
    writeBytes(QStringLiteral("short.dat"), "old\n");
    // A row with enough memory leaves this picture behind, and the check for its absence would
    // then fail in a later row.
    QFile::remove(marked);
    // ulimit -v counts units of 1024 bytes, so 300 becomes 300000 units, or about 307 million
    // bytes.
    const Run run
        = runScript(QStringLiteral("ulimit -v %1; exec \"$DETECT\" -o short.dat --marked short.png "
                                   "%2/screen-8192x4096.png %2/background-8192x4096.png")
                        .arg(megabytes * 1000)
                        .arg(QStringLiteral(OSTREL_TEST_DATA)),
                    folder.path());
    // Either outcome is accepted for any limit, since memory needs vary between systems. A run
    // that reports success must have both finds and the marked picture right, though.
    if (run.exitCode == 0) {
        QCOMPARE(run.err, foundLine(2));
        QCOMPARE(readAll(results),
                 QByteArray("Found something near 105 105\nFound something near 4101 2053\n"));
        // This pixel lies 19 above the first find at 105,105, on the red circle drawn around it.
        QCOMPARE(QImage(marked).pixel(105, 86), qRgb(255, 0, 0));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    // The start of the message is left open because it depends on where memory ran out. A single
    // line end shows that no library added a message of its own.
    QVERIFY2(run.err.endsWith("not enough memory for 8192x4096\n") && run.err.count('\n') == 1,
             run.err.constData());
    // A failed run must leave both outputs alone: the old results stay and no marked picture
    // appears.
    QCOMPARE(readAll(results), QByteArray("old\n"));
    QVERIFY(!QFile::exists(marked));
}

// Qt names files in UTF-8 only; such a name is refused with that reason
// rather than taken for a missing file.
void tst_Cli::nameNotUtf8IsExplained()
{
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("File names are bytes only on Linux");
    const Run run = runScript(
        // Qt could not remove the copy either, so the script does.
        QStringLiteral(
            "cp screen.png $'caf\\xe9.png' && \"$DETECT\" $'caf\\xe9.png' background.png;"
            "status=$?; rm $'caf\\xe9.png'; exit $status"),
        folder.path());
    // In UTF-8 the byte e9 opens a three-byte sequence, and the dot after it cannot continue one,
    // so the name is invalid. The script saves the detector's status before rm runs; without that,
    // the status of rm would be checked here.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.endsWith(".png: the path is not valid UTF-8\n") && run.err.count('\n') == 1,
             run.err.constData());
}

// This main creates a QCoreApplication, so the test needs no display either; QImage works without
// a GUI application.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
