/*
 * Starts the detector with wrong or impossible arguments and checks the exit code and the reason
 * it prints. Here 2 means wrong usage, while 1 means that the command line was understood but a
 * picture or an output could not be used. Most cases are rows from failures_data(), which
 * failures() runs or skips by what the system can provide. A closed standard input and a file name
 * with stray bytes need a shell to set them up, so they are tests of their own. Another test holds
 * the help text to the same limit and codes.
 */
#include "clifixture.h"

using namespace clifixture;

class tst_CliUsage : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failures_data();
    void failures();
    void helpTellsLimitsAndExitCodes();
    void closedStandardInputFailsAtOnce();
    void nameNotUtf8IsExplained();
};

void tst_CliUsage::initTestCase()
{
    // The rows name broken, linked and special files that are not made here, so this has to run
    // before the table is built.
    prepareFolder();
}

void tst_CliUsage::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // A part of the first line and not all of it: failures() accepts the text anywhere within that
    // line.
    QTest::addColumn<QString>("message");
    QTest::addColumn<Needs>("needs");

    // The flags stand in the order linuxCalls, symbolicLink, unreadableFile. An unreadable file is
    // {true, false, true}: it takes Linux calls to make and a user whom permissions bind. The
    // first constant relies on the defaults of Needs.
    const Needs nothing, linuxCalls{true, false, false}, aLink{false, true, false},
        linuxCallsAndALink{true, true, false}, anUnreadableFile{true, false, true};
    const QString screen = path(QStringLiteral("screen.png"));
    const QString background = path(QStringLiteral("background.png"));
    const QString missing = path(QStringLiteral("missing.png"));
    const QString notImage = path(QStringLiteral("notimage.png"));
    const QString truncated = path(QStringLiteral("truncated.png"));
    const QString small = path(QStringLiteral("small.png"));
    // The folder in this path must stay missing; creating it would make the rows that write there
    // succeed.
    const QString nowhere = path(QStringLiteral("no-such-folder/out"));
    const QString crc = path(QStringLiteral("crc.png"));
    const QString truncatedPalette = path(QStringLiteral("truncated-palette.png"));
    const QString forged = path(QStringLiteral("forged.png"));
    const QString deep = path(QStringLiteral("deep.png"));
    // This picture comes from the test data and not from the prepared folder.
    const QString bomb = QStringLiteral(OSTREL_TEST_DATA "/mono-32768x32768.png");
    const QString directory = path(QStringLiteral("folder.png"));
    const QString fifo = path(QStringLiteral("fifo.png"));
    const QString socket = path(QStringLiteral("socket.png"));
    const QString toSocket = path(QStringLiteral("to-socket.png"));
    const QString unreadable = path(QStringLiteral("unreadable.png"));
    const QString link = path(QStringLiteral("link.png"));
    const QString hardLink = path(QStringLiteral("hardlink.png"));
    const QString out = path(QStringLiteral("out.png"));
    const QString results = QStringLiteral("-o");
    const QString difference = QStringLiteral("--difference");
    const QString marked = QStringLiteral("--marked");

    QTest::newRow("no arguments") << QStringList() << 2 << "missing SCREEN and BACKGROUND"
                                  << nothing;
    QTest::newRow("one argument") << QStringList{screen} << 2 << "missing BACKGROUND" << nothing;
    QTest::newRow("an extra argument")
        << QStringList{screen, background, background} << 2
        << QStringLiteral("unexpected argument '%1'").arg(background) << nothing;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour"), screen, background}
                                    << 2 << "Unknown option 'colour'" << nothing;
    QTest::newRow("option without its file") << QStringList{screen, background, marked} << 2
                                             << "Missing value after '--marked'" << nothing;
    // A quoted shell variable that is unset gives such an empty argument. It has to be refused,
    // not treated as if the option were absent.
    QTest::newRow("empty results name is not standard output")
        << QStringList{results, QString(), screen, background} << 2
        << "empty file name for --results" << nothing;
    QTest::newRow("empty difference name is not ignored")
        << QStringList{difference, QString(), screen, background} << 2
        << "empty file name for --difference" << nothing;
    QTest::newRow("empty marked name is not ignored")
        << QStringList{marked, QString(), screen, background} << 2 << "empty file name for --marked"
        << nothing;
    // Standard input can be read through only once, so a second '-' would find nothing left.
    QTest::newRow("both pictures from standard input")
        << QStringList{QStringLiteral("-"), QStringLiteral("-")} << 2
        << "only one picture can come from standard input" << nothing;
    // Standard output carries the result lines unless -o sends them elsewhere, and a picture would
    // be mixed with them.
    QTest::newRow("a picture to standard output")
        << QStringList{marked, QStringLiteral("-"), screen, background} << 2
        << "--marked cannot write to standard output" << nothing;

    QTest::newRow("results over the capture")
        << QStringList{results, screen, screen, background} << 2
        << QStringLiteral("SCREEN and --results name the same file %1").arg(screen) << nothing;
    QTest::newRow("marked capture over the background")
        << QStringList{marked, background, screen, background} << 2
        << QStringLiteral("BACKGROUND and --marked name the same file %1").arg(background)
        << nothing;
    // Neither name is an input and the file does not exist yet, so the clash is between the two
    // outputs alone.
    QTest::newRow("two outputs on one path")
        << QStringList{difference, out, marked, out, screen, background} << 2
        << QStringLiteral("--difference and --marked name the same file %1").arg(out) << nothing;
    // The message has to quote the link as typed, not the picture it leads to.
    QTest::newRow("output through a link to the capture")
        << QStringList{marked, link, screen, background} << 2
        << QStringLiteral("SCREEN and --marked name the same file %1").arg(link) << aLink;
    // A hard link has no target to follow: both names are equal entries for one file. Comparing
    // resolved paths would miss it, so the files themselves have to be compared.
    QTest::newRow("output over a hard link of the capture")
        << QStringList{results, hardLink, screen, background} << 2
        << QStringLiteral("SCREEN and --results name the same file %1").arg(hardLink) << linuxCalls;

    QTest::newRow("missing screen")
        << QStringList{missing, background} << 1
        << QStringLiteral("cannot read %1: No such file").arg(missing) << nothing;
    QTest::newRow("missing background")
        << QStringList{screen, missing} << 1
        << QStringLiteral("cannot read %1: No such file").arg(missing) << nothing;
    // Both are read side by side; the capture's reason comes, alone, as before.
    QTest::newRow("both pictures unreadable")
        << QStringList{missing, truncated} << 1
        << QStringLiteral("cannot read %1: No such file").arg(missing) << nothing;
    // The message stops after the colon, which leaves the wording of the reason open.
    QTest::newRow("not an image") << QStringList{notImage, background} << 1
                                  << QStringLiteral("cannot read %1: ").arg(notImage) << nothing;
    QTest::newRow("truncated PNG")
        << QStringList{screen, truncated} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(truncated) << nothing;
    // A palette picture has to end in the same words as the truncated picture above, whichever
    // reader decodes it.
    QTest::newRow("truncated palette PNG, read by Qt")
        << QStringList{screen, truncatedPalette} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(truncatedPalette) << nothing;
    QTest::newRow("PNG with a broken checksum")
        << QStringList{crc, background} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(crc) << nothing;
    // 100000 x 100000 is 10000 megapixels, 250 times the limit. The size stated in the header is
    // enough to refuse it.
    QTest::newRow("forged size refused from the header")
        << QStringList{forged, background} << 1
        << QStringLiteral(
               "cannot read %1: picture too large (100000x100000, at most 40 megapixels)")
               .arg(forged)
        << nothing;
    // 6324 x 6324 is 39992976 pixels, just under 40 million, so a count of pixels alone would let
    // it pass. At 8 bytes each it takes 319943808 bytes, while 40 million pixels at 4 bytes take
    // 160000000.
    QTest::newRow("16 bits a channel counted in bytes")
        << QStringList{screen, deep} << 1
        << QStringLiteral("cannot read %1: picture too large (6324x6324 at 64 bits a pixel, at "
                          "most 40 megapixels at 32)")
               .arg(deep)
        << nothing;
    // 32768 x 32768 is 1073741824 pixels, which would take 4 GiB at 32 bits each, however small
    // the file is.
    QTest::newRow("decompression bomb refused before decoding")
        << QStringList{screen, bomb} << 1
        << QStringLiteral("cannot read %1: picture too large (32768x32768, at most 40 megapixels)")
               .arg(bomb)
        << nothing;
    QTest::newRow("a directory") << QStringList{directory, background} << 1
                                 << QStringLiteral("cannot read %1: is a directory").arg(directory)
                                 << nothing;
    // Opening a FIFO for reading normally waits for a writer, and none comes here. It has to be
    // recognised before such an open, or the detector would hang.
    QTest::newRow("a FIFO does not block")
        << QStringList{fifo, background} << 1
        << QStringLiteral("cannot read %1: not a regular file").arg(fifo) << linuxCalls;
    QTest::newRow("an unreadable file")
        << QStringList{unreadable, background} << 1
        << QStringLiteral("cannot read %1: permission denied").arg(unreadable) << anUnreadableFile;
    QTest::newRow("sizes differ")
        << QStringList{screen, small} << 1
        << QStringLiteral("%1 is 160x120 but %2 is 80x60").arg(screen, small) << nothing;

    // A results file needs no suffix, while the two picture rows that follow add .png to the same
    // path, so that the missing folder is what fails.
    QTest::newRow("results into a missing folder")
        << QStringList{results, nowhere, screen, background} << 1
        << QStringLiteral("cannot write %1: ").arg(nowhere) << nothing;
    QTest::newRow("difference into a missing folder")
        << QStringList{difference, nowhere + QStringLiteral(".png"), screen, background} << 1
        << QStringLiteral("cannot write %1.png: ").arg(nowhere) << nothing;
    QTest::newRow("marked capture into a missing folder")
        << QStringList{marked, nowhere + QStringLiteral(".png"), screen, background} << 1
        << QStringLiteral("cannot write %1.png: ").arg(nowhere) << nothing;
    QTest::newRow("results onto a directory")
        << QStringList{results, directory, screen, background} << 1
        << QStringLiteral("cannot write %1: is a directory").arg(directory) << nothing;
    // Neither a file nor a stream: nothing to write into, and not to be replaced.
    QTest::newRow("results through a link to a socket")
        << QStringList{results, toSocket, screen, background} << 1
        << QStringLiteral("cannot write %1: not a regular file").arg(toSocket)
        << linuxCallsAndALink;
    // The same refusal without a link in between, so this row needs Linux calls but no symbolic
    // links.
    QTest::newRow("marked capture onto a socket")
        << QStringList{marked, socket, screen, background} << 1
        << QStringLiteral("cannot write %1: not a regular file").arg(socket) << linuxCalls;
}

void tst_CliUsage::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(Needs, needs);
    // Skipping here and not in the table keeps the row in the report, with its reason, and leaves
    // the other rows running.
    if (needs.linuxCalls && QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("FIFOs, sockets, hard links and unreadable files are made with Linux calls here");
    if (needs.symbolicLink && !symbolicLinks)
        QSKIP(noSymbolicLinks);
#ifdef Q_OS_UNIX
    // Permission bits do not stop root from reading, so the failure this row waits for would not
    // happen. geteuid() exists on Unix only, hence the guard.
    if (needs.unreadableFile && geteuid() == 0)
        QSKIP("Running as root: every file is readable");
#endif

    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Exactly one line of ours and nothing from the libraries; wrong usage
    // adds the usage line and a hint.
    const QStringList lines
        = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Splitting drops the empty piece after the last line break, so a single message counts as 1.
    // This check also has to stay ahead of the next ones, which use lines[0].
    QVERIFY2(lines.size() == (exitCode == 2 ? 3 : 1), run.err.constData());
    QVERIFY2(lines[0].startsWith(QLatin1String("ostrel-detect: ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(message), qPrintable(lines[0]));
    // A refused command must not leave an output behind, not even an empty one.
    QVERIFY(!QFile::exists(path(QStringLiteral("out.png"))));
    // A regular file here would mean that the detector had replaced the FIFO. The check also holds
    // where no FIFO could be made, as isFile() is false for a missing file.
    QCOMPARE(QFileInfo(path(QStringLiteral("fifo.png"))).isFile(), false);
    QCOMPARE(QFileInfo(path(QStringLiteral("socket.png"))).isFile(), false);
}

void tst_CliUsage::helpTellsLimitsAndExitCodes()
{
    const Run run = runDetector({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    const QString help = QString::fromLocal8Bit(run.out);
    // The same 40 megapixels as in the messages of failures_data(); a new limit has to change
    // both.
    QVERIFY2(help.contains(QLatin1String("more than 40 megapixels are refused")), run.out);
    QVERIFY2(help.contains(QLatin1String("Exit status: 0 on success")), run.out);
    // The line break is part of the wrapped help text, so rewording that paragraph can move it and
    // fail this check.
    QVERIFY2(help.contains(QString::fromLatin1(text("2 for wrong\nusage"))), run.out);
    // Every option it lists is one the program takes.
    QVERIFY2(!help.contains(QLatin1String("--help-all")), run.out);
    for (const QString &option : {QStringLiteral("--results"), QStringLiteral("--difference"),
                                  QStringLiteral("--marked"), QStringLiteral("--version")})
        QVERIFY2(help.contains(option), qPrintable(option));
}

// Closed, descriptor 0 would go to the first file the toolkit opens, and a
// read of '-' would wait on it; a hang ends in timeout's status.
void tst_CliUsage::closedStandardInputFailsAtOnce()
{
#ifdef Q_OS_UNIX
    // <&- starts the command with descriptor 0 closed, which differs from an empty input that can
    // be read to its end. When time runs out, timeout ends with 124, so a hang cannot pass for the
    // expected 1.
    const Run run
        = runScript(QStringLiteral("timeout 20 \"$DETECT\" - background.png <&-"), folder.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // The reason is the system's text for EBADF, so the detector must not have let another file
    // take the free descriptor.
    QCOMPARE(run.err, QByteArray("ostrel-detect: cannot read -: Bad file descriptor\n"));
#else
    QSKIP("A shell closes standard input here only on Unix");
#endif
}

// Qt names files in UTF-8 only; such a name is refused with that reason
// rather than taken for a missing file.
void tst_CliUsage::nameNotUtf8IsExplained()
{
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("File names are bytes only on Linux");
    // The shell turns \xe9 into a single byte. In UTF-8 that byte opens a sequence of three, but a
    // dot follows, so the name is invalid. The status is kept before rm, which would overwrite it.
    // A failed cp could also end in 1, but then the message checked below would be absent.
    const Run run = runScript(
        // Qt could not remove the copy either, so the script does.
        QStringLiteral(
            "cp screen.png $'caf\\xe9.png' && \"$DETECT\" $'caf\\xe9.png' background.png;"
            "status=$?; rm $'caf\\xe9.png'; exit $status"),
        folder.path());
    QCOMPARE(run.exitCode, 1);
    // The name itself is not compared, only what follows it, since its stray byte has no sure
    // printed form. Counting line breaks makes sure nothing else was printed.
    QVERIFY2(run.err.endsWith(".png: the path is not valid UTF-8\n") && run.err.count('\n') == 1,
             run.err.constData());
}

QTEST_GUILESS_MAIN(tst_CliUsage)
#include "tst_cliusage.moc"
