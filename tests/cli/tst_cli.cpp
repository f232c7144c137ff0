/*
 * Runs the detector as a child process and checks its exit status, its streams and the files it
 * leaves against what the detection unit computes inside the test. One temporary folder is filled
 * at the start with good, damaged and special files, which later tests name in their arguments and
 * must leave as they are. Tests that need other pictures write their own beside them, often as
 * s.png and b.png, replacing those of the test before. Status 0 stands for success, 1 for a file,
 * stream or memory that failed, and 2 for wrong usage. Several tests run through a shell to set
 * limits or redirections, and skip themselves where the system cannot provide these.
 */
#include "core/detection.h"
#include "support/samplemaps.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// What one child process left behind, filled by runProcess only after a normal exit.
struct Run
{
    // Stays -1 when the process did not start, crashed or ran out of time, so a comparison with 0,
    // 1 or 2 fails.
    int exitCode = -1;
    // Empty when the run sent its standard output to a file.
    QByteArray out;
    QByteArray err;
};

// The detector must work on a machine without a desktop session, so no run
// gets one: no display and no platform plugin choice. $DETECT names it for
// scripts.
Run runProcess(const QString &program, const QStringList &arguments, const QString &folder = {},
               const QString &standardOutputFile = {}, const QString &standardInputFile = {})
{
    QProcess process;
    // This is a copy, so the changes below reach the child and leave the test's own environment
    // alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DETECT"), QStringLiteral(OSTREL_DETECT));
    process.setProcessEnvironment(environment);
    // An empty folder leaves the child in the test's own working directory, so relative names work
    // only for callers that pass a folder.
    process.setWorkingDirectory(folder);
    // Redirections take effect only if they are set before the process starts.
    if (!standardOutputFile.isEmpty())
        process.setStandardOutputFile(standardOutputFile);
    if (!standardInputFile.isEmpty())
        process.setStandardInputFile(standardInputFile);
    process.start(program, arguments);
    Run run;
    // A process that failed to start ends up here too, as the wait then returns false. The minute
    // is longer than the 20 and 50 seconds the scripts give to timeout, so a hang there is
    // reported by timeout's status first.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Passes no working folder, so files in the test folder have to be given as full names, as path()
// makes them.
Run runDetector(const QStringList &arguments, const QString &standardOutputFile = {})
{
    return runProcess(QStringLiteral(OSTREL_DETECT), arguments, {}, standardOutputFile);
}

// For what a plain argument list cannot say: limits, redirections, names
// that are not UTF-8.
Run runScript(const QString &script, const QString &folder)
{
    // Bash is named outright because a script relies on its $'...' quoting to spell a raw byte.
    return runProcess(QStringLiteral("bash"), {QStringLiteral("-c"), script}, folder);
}

// Lines as text files and the standard streams end them on this system.
QByteArray text(QByteArray lines)
{
#ifdef Q_OS_WIN
    // Expects plain line feeds: a line that already ended in a carriage return and a line feed
    // would get a second carriage return.
    lines.replace("\n", "\r\n");
#endif
    return lines;
}

// Gives the raw bytes, with line ends untouched. A file that cannot be opened gives a marker text
// instead of an empty array, so it cannot pass for an empty file.
QByteArray readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Overwrites four bytes in place, which must already exist from `at` on.
void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value)
{
    // The highest byte goes first: 100000 is 0x000186A0 and is stored as 00 01 86 A0, with shifts
    // of 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// PNG's chunk checksum, so a forged header still passes the decoder's check.
quint32 pngCrc(QByteArrayView bytes)
{
    // The checksum starts with all bits set and is inverted at the end; both steps belong to the
    // standard, and a decoder would reject the result without either.
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        // The cast keeps a byte above 0x7F from being sign-extended where char is signed: 0x89
        // would otherwise become 0xFFFFFF89 and disturb the upper 24 bits.
        crc ^= quint8(byte);
        // Subtracting the lowest bit from zero gives all ones or zero, so the polynomial is mixed
        // in only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims `size` over the pixels of a small one.
QByteArray forgedSize(QByteArray png, QSize size)
{
    // Points at the chunk's type name. The width follows 4 bytes later and the height 8 bytes
    // later.
    const qsizetype header = png.indexOf("IHDR");
    putBigEndian(png, header + 4, quint32(size.width()));
    putBigEndian(png, header + 8, quint32(size.height()));
    // Has to come after both sizes are written, since the checksum covers them: 4 bytes of type
    // name and 13 of data make 17, and the stored checksum starts right behind.
    putBigEndian(png, header + 17, pngCrc(QByteArrayView(png).sliced(header, 17)));
    return png;
}

// A PNG with one byte of its pixel data flipped, its checksum now wrong.
QByteArray brokenChecksum(QByteArray png)
{
    // The first byte of compressed data, just past the chunk's type name.
    const qsizetype data = png.indexOf("IDAT") + 4;
    // Skips the two header bytes of the zlib stream, so the damage lands in the compressed pixels.
    // An exclusive or with a value other than zero is sure to change the byte.
    png[data + 2] = char(png[data + 2] ^ 0x55);
    return png;
}

// What the detection unit itself gives for a pair.
struct Expected
{
    // Already carries this system's line ends, so it compares directly with the bytes the program
    // wrote.
    QByteArray lines;
    // Equals the number of lines, and is what foundLine turns into the summary.
    int count = 0;
    QImage difference;
    QImage marked;
};

// Gives the reference for a pair without starting the program, so that a difference points at the
// program around the unit: its reading, writing or options.
Expected detect(const samples::Pair &pair)
{
    Expected expected;
    // The capture goes in under the name marked; after the call the same image is compared with
    // the file that --marked wrote. The pair's own picture stays unchanged, because a QImage copy
    // separates on the first write.
    expected.marked = pair.screen;
    detection::ScanWorkspace workspace;
    const QList<QPoint> finds
        = detection::detect(expected.marked, pair.background, expected.difference, workspace);
    // Lines are joined in the order the unit returned the finds, so the tests check the order as
    // well as the content.
    for (const QPoint &find : finds)
        expected.lines += text(detection::resultsLine(find));
    expected.count = int(finds.size());
    return expected;
}

#ifdef Q_OS_UNIX
// A socket file, bound and left; only its place on disk matters.
bool makeSocket(const QString &name)
{
    // Zeroed first, so that the name copied in below without its terminator still ends in a zero
    // byte.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(name);
    // A name that fills the array exactly is refused too, as no room would be left for that zero
    // byte. A very long temporary folder name therefore ends in false here and fails the setup.
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    // It is bind that creates the file; it is tried only when a descriptor was obtained.
    const bool bound = descriptor >= 0
        && bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the file, which is what the tests need.
    if (descriptor >= 0)
        close(descriptor);
    return bound;
}
#endif

// QFile::link makes a symbolic link on Unix, a shortcut file on Windows.
#ifdef Q_OS_WIN
constexpr bool symbolicLinks = false;
#else
// An ordinary constant, so the code for both answers is compiled on all systems and the choice is
// made when a test runs.
constexpr bool symbolicLinks = true;
#endif
// The reason shared by the tests that skip themselves when symbolicLinks is false.
const char *const noSymbolicLinks = "QFile::link makes a shortcut file on Windows, not a link";

// What the files a row names need of the system.
struct Needs
{
    bool linuxCalls = false; // FIFOs, sockets, hard links, permissions
    bool symbolicLink = false;
    bool unreadableFile = false; // and a user whom permissions stop
};

// The summary a successful run writes to standard error; a count of 2 gives the line "2 found".
QByteArray foundLine(int count)
{
    return text(QByteArray::number(count) + " found\n");
}

} // namespace

// Lets these types travel as columns of a data table. The macro has to stand outside any
// namespace, and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(samples::Content)
Q_DECLARE_METATYPE(Needs)

class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this slot once before the tests. The others follow in the order declared here,
    // with a slot ending in _data called first to fill the table and its test then run once for
    // each row.
    void initTestCase();
    void failures_data();
    void failures();
    void streamOutputs_data();
    void streamOutputs();
    void outputsOnOneNewFile_data();
    void outputsOnOneNewFile();
    void inputsLeftIntact_data();
    void inputsLeftIntact();
    void helpTellsLimitsAndExitCodes();
    void resultsMatchTheUnit_data();
    void resultsMatchTheUnit();
    void standardStreams();
    void slowPipeGivesTheFileAnswer_data();
    void slowPipeGivesTheFileAnswer();
    void closedStandardInputFailsAtOnce();
    void picturesMatchTheUnit_data();
    void picturesMatchTheUnit();
    void linkToRegularFileKeepsWorking();
    void fullStandardOutputFails();
    void resultsReplacedWholeOrNotAtAll();
    void fileSizeLimitIsAnError_data();
    void fileSizeLimitIsAnError();
    void shortMemoryNeverAnswersWrongly_data();
    void shortMemoryNeverAnswersWrongly();
    void noThreadCanStart_data();
    void noThreadCanStart();
    void nameNotUtf8IsExplained();

private:
    // Only builds the name; the file need not exist, which the rows about missing files rely on.
    QString path(const QString &name) const { return folder.filePath(name); }
    void writePair(const samples::Pair &pair, const QString &screen, const QString &background);
    void writeBytes(const QString &name, const QByteArray &bytes);
    void comparePicture(const QString &written, const QImage &expected);

    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir folder;
    // The pair behind screen.png and background.png. Tests that run on those files compute their
    // expectation from it, so the files and this member have to stay in step.
    samples::Pair typical;
};

// A failed check in this helper marks the test as failed but returns only from the helper; the
// caller goes on. The same holds for writeBytes and comparePicture.
void tst_Cli::writePair(const samples::Pair &pair, const QString &screen, const QString &background)
{
    QVERIFY(pair.screen.save(path(screen)));
    QVERIFY(pair.background.save(path(background)));
}

void tst_Cli::writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(path(name));
    // Opening for writing empties a file that already exists, so old content does not linger
    // behind shorter new content.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed when the function returns, so a process started afterwards sees all the
    // bytes.
    QCOMPARE(file.write(bytes), bytes.size());
}

// Passes silently when the pixels agree, and otherwise keeps both pictures for inspection and
// fails.
void tst_Cli::comparePicture(const QString &written, const QImage &expected)
{
    // The format a file is read back in may differ from the unit's, so it is converted first and
    // only the pixels decide. A file that cannot be read gives a null image, which does not equal
    // a real picture.
    const QImage actual = QImage(written).convertToFormat(expected.format());
    if (actual == expected)
        return;
    // Kept outside the test folder, which is deleted at the end. For marked.png the names are
    // marked-expected.png and marked-actual.png.
    const QString kept = QDir::temp().filePath(QFileInfo(written).completeBaseName());
    expected.save(kept + QStringLiteral("-expected.png"));
    // QFile::copy refuses to overwrite, so a picture kept by an earlier run would otherwise stay
    // and mislead.
    QFile::remove(kept + QStringLiteral("-actual.png"));
    QFile::copy(written, kept + QStringLiteral("-actual.png"));
    QFAIL(qPrintable(QStringLiteral("%1 differs from the unit's picture; see %2-actual.png and "
                                    "%2-expected.png")
                         .arg(written, kept)));
}

// Makes the files that the rows name. screen.png has to be written first, because the damaged
// copies, the links and the unreadable file are all made from it.
void tst_Cli::initTestCase()
{
    QVERIFY(folder.isValid());
    typical = samples::makePair(samples::Content::Typical, QSize(160, 120), 7);
    writePair(typical, QStringLiteral("screen.png"), QStringLiteral("background.png"));
    // Half the size each way, a valid picture whose only fault is that it does not match the
    // 160x120 background.
    QVERIFY(typical.screen.scaled(80, 60).save(path(QStringLiteral("small.png"))));
    writeBytes(QStringLiteral("notimage.png"), "These are words, not pixels.\n");

    const QByteArray png = readAll(path(QStringLiteral("screen.png")));
    // The first half keeps the header with its true size, so reading gets past the size check and
    // fails in the pixel data.
    writeBytes(QStringLiteral("truncated.png"), png.left(png.size() / 2));
    writeBytes(QStringLiteral("crc.png"), brokenChecksum(png));
    // Claims ten thousand megapixels in a file of a few kilobytes or less, with a valid header
    // checksum, so only the claimed size can be the reason for refusal.
    writeBytes(QStringLiteral("forged.png"), forgedSize(png, QSize(100000, 100000)));
    QBuffer deep;
    deep.open(QIODevice::WriteOnly);
    // This format is saved with 16 bits a channel. The size forged below gives 6324 x 6324 =
    // 39,992,976 pixels, just under 40 million, so the count alone would be accepted and only the
    // depth makes it too large.
    QVERIFY(typical.screen.convertToFormat(QImage::Format_RGBA64).save(&deep, "PNG"));
    // Within the pixel limit, but at 64 bits a pixel twice the memory allowed.
    writeBytes(QStringLiteral("deep.png"), forgedSize(deep.data(), QSize(6324, 6324)));
    // A palette goes to Qt's reader, whose libpng prints its own errors.
    QBuffer palette;
    palette.open(QIODevice::WriteOnly);
    QVERIFY(typical.screen.convertToFormat(QImage::Format_Indexed8).save(&palette, "PNG"));
    writeBytes(QStringLiteral("truncated-palette.png"), palette.data().left(palette.size() / 2));
    // A directory with a picture's suffix, so that the name gives nothing away.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.png")));
    QVERIFY(QFile::link(path(QStringLiteral("screen.png")), path(QStringLiteral("link.png"))));
#ifdef Q_OS_UNIX
    // Other Unix systems go without these files; the tests that need them ask the same question
    // and skip.
    if (QSysInfo::kernelType() == QLatin1String("linux")) {
        // Nothing holds the other end of this FIFO, so a plain blocking open would wait on it.
        QCOMPARE(mkfifo(QFile::encodeName(path(QStringLiteral("fifo.png"))).constData(), 0600), 0);
        QVERIFY(QFile::link(path(QStringLiteral("fifo.png")), path(QStringLiteral("to-fifo.png"))));
        QVERIFY(makeSocket(path(QStringLiteral("socket.png"))));
        QVERIFY(
            QFile::link(path(QStringLiteral("socket.png")), path(QStringLiteral("to-socket.png"))));
        // A second name for the very same file. Unlike a symbolic link it leaves nothing to
        // resolve, so only the identity of the file can show that the two are one.
        QCOMPARE(link(QFile::encodeName(path(QStringLiteral("screen.png"))).constData(),
                      QFile::encodeName(path(QStringLiteral("hardlink.png"))).constData()),
                 0);
        writeBytes(QStringLiteral("unreadable.png"), png);
        // Comes after the content is written, as the file could not be opened for writing
        // afterwards. Root can still read it, which is why failures() checks the user.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("unreadable.png")), {}));
    }
#endif
}

// Rows with status 2 are refused for their arguments, rows with status 1 for what happened to a
// file. The message is a part that the first error line must contain, so a text ending in a colon
// and a space leaves the reason after it open.
void tst_Cli::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Needs>("needs");

    // The values follow the order of the fields in Needs: Linux calls, symbolic link, unreadable
    // file.
    const Needs nothing, linuxCalls{true, false, false}, aLink{false, true, false},
        linuxCallsAndALink{true, true, false}, anUnreadableFile{true, false, true};
    const QString screen = path(QStringLiteral("screen.png"));
    const QString background = path(QStringLiteral("background.png"));
    const QString missing = path(QStringLiteral("missing.png"));
    const QString notImage = path(QStringLiteral("notimage.png"));
    const QString truncated = path(QStringLiteral("truncated.png"));
    const QString small = path(QStringLiteral("small.png"));
    // The folder in this name is not created, so no output can be placed there.
    const QString nowhere = path(QStringLiteral("no-such-folder/out"));
    const QString crc = path(QStringLiteral("crc.png"));
    const QString truncatedPalette = path(QStringLiteral("truncated-palette.png"));
    const QString forged = path(QStringLiteral("forged.png"));
    const QString deep = path(QStringLiteral("deep.png"));
    // Comes with the test data instead of being made here. It really has 32768 x 32768 pixels,
    // over a thousand million, unlike forged.png, which only claims its size.
    const QString bomb = QStringLiteral(OSTREL_TEST_DATA "/mono-32768x32768.png");
    const QString directory = path(QStringLiteral("folder.png"));
    const QString fifo = path(QStringLiteral("fifo.png"));
    const QString socket = path(QStringLiteral("socket.png"));
    const QString toSocket = path(QStringLiteral("to-socket.png"));
    const QString unreadable = path(QStringLiteral("unreadable.png"));
    const QString link = path(QStringLiteral("link.png"));
    const QString hardLink = path(QStringLiteral("hardlink.png"));
    const QString out = path(QStringLiteral("out.png"));
    // The short form of --results; the error messages use the long name whichever form was given.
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
    // An empty string still reaches the program as an argument of its own, and must be refused
    // instead of being treated as an option left out.
    QTest::newRow("empty results name is not standard output")
        << QStringList{results, QString(), screen, background} << 2
        << "empty file name for --results" << nothing;
    QTest::newRow("empty difference name is not ignored")
        << QStringList{difference, QString(), screen, background} << 2
        << "empty file name for --difference" << nothing;
    QTest::newRow("empty marked name is not ignored")
        << QStringList{marked, QString(), screen, background} << 2 << "empty file name for --marked"
        << nothing;
    // Standard input is one stream and cannot hold two separate pictures.
    QTest::newRow("both pictures from standard input")
        << QStringList{QStringLiteral("-"), QStringLiteral("-")} << 2
        << "only one picture can come from standard input" << nothing;
    QTest::newRow("a picture to standard output")
        << QStringList{marked, QStringLiteral("-"), screen, background} << 2
        << "--marked cannot write to standard output" << nothing;

    // In these rows two names lead to one file, which must be noticed before anything is written.
    // The message quotes the name given for the second of the two roles it mentions.
    QTest::newRow("results over the capture")
        << QStringList{results, screen, screen, background} << 2
        << QStringLiteral("SCREEN and --results name the same file %1").arg(screen) << nothing;
    QTest::newRow("marked capture over the background")
        << QStringList{marked, background, screen, background} << 2
        << QStringLiteral("BACKGROUND and --marked name the same file %1").arg(background)
        << nothing;
    QTest::newRow("two outputs on one path")
        << QStringList{difference, out, marked, out, screen, background} << 2
        << QStringLiteral("--difference and --marked name the same file %1").arg(out) << nothing;
    // The names differ as text; only following the link shows that the output would land on the
    // capture.
    QTest::newRow("output through a link to the capture")
        << QStringList{marked, link, screen, background} << 2
        << QStringLiteral("SCREEN and --marked name the same file %1").arg(link) << aLink;
    QTest::newRow("output over a hard link of the capture")
        << QStringList{results, hardLink, screen, background} << 2
        << QStringLiteral("SCREEN and --results name the same file %1").arg(hardLink) << linuxCalls;

    // From here on the arguments are in order and reading or writing fails, so the status is 1 and
    // no usage line follows.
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
    // The suffix promises a PNG but the content is plain text. What the reader says about it is
    // left open.
    QTest::newRow("not an image") << QStringList{notImage, background} << 1
                                  << QStringLiteral("cannot read %1: ").arg(notImage) << nothing;
    QTest::newRow("truncated PNG")
        << QStringList{screen, truncated} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(truncated) << nothing;
    QTest::newRow("truncated palette PNG, read by Qt")
        << QStringList{screen, truncatedPalette} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(truncatedPalette) << nothing;
    QTest::newRow("PNG with a broken checksum")
        << QStringList{crc, background} << 1
        << QStringLiteral("cannot read %1: corrupt PNG data").arg(crc) << nothing;
    QTest::newRow("forged size refused from the header")
        << QStringList{forged, background} << 1
        << QStringLiteral(
               "cannot read %1: picture too large (100000x100000, at most 40 megapixels)")
               .arg(forged)
        << nothing;
    QTest::newRow("16 bits a channel counted in bytes")
        << QStringList{screen, deep} << 1
        << QStringLiteral("cannot read %1: picture too large (6324x6324 at 64 bits a pixel, at "
                          "most 40 megapixels at 32)")
               .arg(deep)
        << nothing;
    QTest::newRow("decompression bomb refused before decoding")
        << QStringList{screen, bomb} << 1
        << QStringLiteral("cannot read %1: picture too large (32768x32768, at most 40 megapixels)")
               .arg(bomb)
        << nothing;
    QTest::newRow("a directory") << QStringList{directory, background} << 1
                                 << QStringLiteral("cannot read %1: is a directory").arg(directory)
                                 << nothing;
    // No process writes to this FIFO. A detector that waited for one would run into the time limit
    // of runProcess and give -1 instead of 1.
    QTest::newRow("a FIFO does not block")
        << QStringList{fifo, background} << 1
        << QStringLiteral("cannot read %1: not a regular file").arg(fifo) << linuxCalls;
    QTest::newRow("an unreadable file")
        << QStringList{unreadable, background} << 1
        << QStringLiteral("cannot read %1: permission denied").arg(unreadable) << anUnreadableFile;
    // Both pictures can be read on their own; the fault shows only when they are compared, and the
    // message names both.
    QTest::newRow("sizes differ")
        << QStringList{screen, small} << 1
        << QStringLiteral("%1 is 160x120 but %2 is 80x60").arg(screen, small) << nothing;

    // The rest of the rows fail on the output side, with both pictures readable.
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
    // Named directly this time; the row above reaches the same socket through a link and so needs
    // symbolic links as well.
    QTest::newRow("marked capture onto a socket")
        << QStringList{marked, socket, screen, background} << 1
        << QStringLiteral("cannot write %1: not a regular file").arg(socket) << linuxCalls;
}

// Runs one row and checks the status, the error text and that nothing was written or replaced.
void tst_Cli::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(Needs, needs);
    // The same condition under which initTestCase made these files; without them the rows would
    // fail for another reason than the one expected.
    if (needs.linuxCalls && QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("FIFOs, sockets, hard links and unreadable files are made with Linux calls here");
    if (needs.symbolicLink && !symbolicLinks)
        QSKIP(noSymbolicLinks);
#ifdef Q_OS_UNIX
    // Permissions do not stop root, so the detector would read the file and succeed.
    if (needs.unreadableFile && geteuid() == 0)
        QSKIP("Running as root: every file is readable");
#endif

    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Exactly one line of ours and nothing from the libraries; wrong usage
    // adds the usage line and a hint.
    const QStringList lines
        = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == (exitCode == 2 ? 3 : 1), run.err.constData());
    QVERIFY2(lines[0].startsWith(QLatin1String("ostrel-detect: ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(message), qPrintable(lines[0]));
    // The row with two outputs on one path names this file. The refusal has to come before either
    // output is opened.
    QVERIFY(!QFile::exists(path(QStringLiteral("out.png"))));
    // isFile is also false for a name that does not exist, so both checks hold where the special
    // files were not made. On Linux they fail if the detector put a regular file in place of one.
    QCOMPARE(QFileInfo(path(QStringLiteral("fifo.png"))).isFile(), false);
    QCOMPARE(QFileInfo(path(QStringLiteral("socket.png"))).isFile(), false);
}

// A FIFO or a device takes each output as a stream, as from any other tool;
// the FIFO stays a FIFO.
void tst_Cli::streamOutputs_data()
{
    // The message is compared only in rows with a status other than 0.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // This name is a link to fifo.png, so the row covers following a link to a stream as well.
    QTest::newRow("results into a FIFO with a reader") << "-o"
                                                       << "to-fifo.png" << 0 << "";
    QTest::newRow("marked capture into a FIFO with a reader") << "--marked"
                                                              << "to-fifo.png" << 0 << "";
    // Has no suffix to tell the picture's format. The test makes this FIFO itself when it is first
    // needed.
    QTest::newRow("difference into a FIFO named without a suffix") << "--difference"
                                                                   << "pipe" << 0 << "";
    QTest::newRow("results into /dev/null") << "-o"
                                            << "/dev/null" << 0 << "";
    QTest::newRow("marked capture into /dev/null") << "--marked"
                                                   << "/dev/null" << 0 << "";
    // Opening this device works, but writing to it fails as on a disk with no space left.
    QTest::newRow("difference into a full device")
        << "--difference"
        << "/dev/full" << 1 << "ostrel-detect: cannot write /dev/full: No space left on device\n";
}

void tst_Cli::streamOutputs()
{
    QFETCH(QString, option);
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
#ifdef Q_OS_UNIX
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("FIFOs and devices are Linux calls and names here");
    // Devices exist already and the linked FIFO comes from initTestCase, so only this one is made
    // here.
    if (target == QLatin1String("pipe") && !QFileInfo::exists(path(target)))
        QCOMPARE(mkfifo(QFile::encodeName(path(target)).constData(), 0600), 0);
#else
    QSKIP("FIFOs and devices are Linux calls and names here");
#endif

    const QString received = path(QStringLiteral("received.dat"));
    // Removes what an earlier row received, so a row is not judged by old bytes.
    QFile::remove(received);
    // Targets are either devices under /dev or FIFOs in the test folder.
    const bool fifo = !target.startsWith(QLatin1String("/dev/"));
    // The reader comes after the detector has started, which waits for it; a
    // reader left without a writer gives up rather than outlive the test.
    const QString script = fifo
        ? QStringLiteral("\"$DETECT\" %1 %2 screen.png background.png & "
                         "detector=$!; timeout 50 cat %2 > received.dat; "
                         "wait $detector")
        : QStringLiteral("exec \"$DETECT\" %1 %2 screen.png background.png");
    // With a FIFO the detector runs in the background, because opening one for writing waits until
    // a reader opens the other end. Waiting for its process last makes the script end with the
    // detector's status instead of that of cat. Both uses of %2 receive the target.
    const Run run = runScript(script.arg(option, target), folder.path());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QCOMPARE(QString::fromLocal8Bit(run.err), message);
        return;
    }
    const Expected expected = detect(typical);
    // The summary goes to standard error and is the same whichever output was redirected.
    QCOMPARE(run.err, foundLine(expected.count));
    if (fifo) {
        // A save that renames a finished file over the target would have left a regular file here.
        QVERIFY(!QFileInfo(path(target)).isFile());
        // Results are compared as bytes. Pictures are decoded first; the reader recognises them by
        // content, as received.dat has no picture suffix.
        if (option == QLatin1String("-o"))
            QCOMPARE(readAll(received), expected.lines);
        else
            comparePicture(received,
                           option == QLatin1String("--marked") ? expected.marked
                                                               : expected.difference);
    } else {
        QVERIFY(!QFileInfo(target).isFile());
        // Results sent to the device leave standard output empty; a picture option does not change
        // where the results go.
        QCOMPARE(run.out, option == QLatin1String("-o") ? QByteArray() : expected.lines);
    }
}

// Two outputs that would land in one file not written yet: whichever came
// second would silently replace the other.
void tst_Cli::outputsOnOneNewFile_data()
{
    // The outputs are split at spaces and taken relative to the folder "one", where the detector
    // is started.
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("throughLinks");

    QTest::newRow("one relative, one with a dot")
        << "--difference ./new.png --marked new.png"
        << "--difference and --marked name the same file new.png" << false;
    // Leaves the folder and comes back to it, so the two names agree only once the path is
    // resolved.
    QTest::newRow("through the folder and back")
        << "--difference new.png --marked ../one/new.png"
        << "--difference and --marked name the same file ../one/new.png" << false;
    // dangling.png points at new.png, which does not exist. The link has to be followed although
    // there is no file at its end to compare.
    QTest::newRow("through a dangling link")
        << "-o dangling.png --marked new.png"
        << "--results and --marked name the same file new.png" << true;
    // chain.png leads to dangling.png and from there to new.png, so following a single link is not
    // enough.
    QTest::newRow("through a link to a link")
        << "-o new.png --difference chain.png"
        << "--results and --difference name the same file chain.png" << true;
}

void tst_Cli::outputsOnOneNewFile()
{
    QFETCH(QString, outputs);
    QFETCH(QString, message);
    QFETCH(bool, throughLinks);
    if (throughLinks && !symbolicLinks)
        QSKIP(noSymbolicLinks);

    const QString one = path(QStringLiteral("one"));
    // Starts each row with an empty folder, so new.png is sure to be missing and the links can be
    // made again.
    QDir(one).removeRecursively();
    QVERIFY(QDir().mkpath(one));
    if (symbolicLinks) {
        // The link texts are relative and so are resolved from the folder that holds the links.
        QVERIFY(QFile::link(QStringLiteral("new.png"), one + QStringLiteral("/dangling.png")));
        QVERIFY(QFile::link(QStringLiteral("dangling.png"), one + QStringLiteral("/chain.png")));
    }
    const Run run
        = runProcess(QStringLiteral(OSTREL_DETECT),
                     outputs.split(QLatin1Char(' '))
                         << QStringLiteral("../screen.png") << QStringLiteral("../background.png"),
                     one);
    QCOMPARE(run.exitCode, 2);
    // Only the start is compared, since the usage line and the hint follow.
    QVERIFY2(run.err.startsWith(text("ostrel-detect: " + message.toUtf8() + '\n')), run.err);
    // Refused in time, the run has created neither output.
    QVERIFY(!QFileInfo::exists(one + QStringLiteral("/new.png")));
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
    if (target == QLatin1String("link.png") && !symbolicLinks)
        QSKIP(noSymbolicLinks);

    // Both files are read before the run, so the comparison is with their real bytes and not with
    // a picture saved anew.
    const QByteArray screen = readAll(path(QStringLiteral("screen.png")));
    const QByteArray background = readAll(path(QStringLiteral("background.png")));
    const Run run = runDetector({option, path(target), path(QStringLiteral("screen.png")),
                                 path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(readAll(path(QStringLiteral("screen.png"))), screen);
    QCOMPARE(readAll(path(QStringLiteral("background.png"))), background);
    // The link itself must survive as well: replacing it by a regular file would leave the capture
    // intact and still lose the link.
    QCOMPARE(QFileInfo(path(QStringLiteral("link.png"))).isSymLink(), symbolicLinks);
}

void tst_Cli::helpTellsLimitsAndExitCodes()
{
    const Run run = runDetector({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    const QString help = QString::fromLocal8Bit(run.out);
    // The same limit that the refusals in failures_data quote; a change to it has to be made in
    // both places.
    QVERIFY2(help.contains(QLatin1String("more than 40 megapixels are refused")), run.out);
    QVERIFY2(help.contains(QLatin1String("Exit status: 0 on success")), run.out);
    // The help text breaks its line between these two words, so wrapping it differently makes this
    // check fail.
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

    // An empty answer is a success with status 0, not an error.
    QTest::newRow("no finds still succeeds") << samples::Content::Equal << false;
    QTest::newRow("typical map to standard output") << samples::Content::Typical << false;
    QTest::newRow("many finds keep the scan order") << samples::Content::AllGreen << false;
    // Same content as the row before, so the two differ only in where the results go.
    QTest::newRow("many finds into a results file") << samples::Content::AllGreen << true;
}

void tst_Cli::resultsMatchTheUnit()
{
    QFETCH(samples::Content, content);
    QFETCH(bool, toFile);

    const samples::Pair pair = samples::makePair(content, QSize(120, 90), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    const Expected expected = detect(pair);
    // Guards the samples themselves: only Equal may have no finds. Without this a pair that lost
    // its finds would let the other rows pass on empty output.
    QCOMPARE(expected.count == 0, content == samples::Content::Equal);

    const QString resultsPath = path(QStringLiteral("results.dat"));
    // An old file with the right content would hide a run that wrote nothing.
    QFile::remove(resultsPath);
    QStringList arguments{path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))};
    if (toFile)
        arguments << QStringLiteral("--results") << resultsPath;
    const Run run = runDetector(arguments);
    QCOMPARE(run.exitCode, 0);
    // The summary stays on standard error for both targets and does not mix with the results.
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
    // With no finds, empty output would pass and the test would show nothing.
    QVERIFY(expected.count > 0);

    // A capture piped in, results to '-': both mean the standard streams.
    const Run run = runProcess(
        QStringLiteral(OSTREL_DETECT),
        {QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("b.png")},
        folder.path(), {}, path(QStringLiteral("s.png")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    QCOMPARE(run.err, foundLine(expected.count));
    // A detector that took the dash for a file name would have left such a file in its working
    // folder.
    QVERIFY(!QFile::exists(path(QStringLiteral("-"))));
}

// Closed, descriptor 0 would go to the first file the toolkit opens, and a
// read of '-' would wait on it; a hang ends in timeout's status.
void tst_Cli::closedStandardInputFailsAtOnce()
{
#ifdef Q_OS_UNIX
    // The redirection closes standard input for timeout and so for the detector it starts. A
    // detector that hangs is ended after 20 seconds with status 124, which the next check tells
    // apart from 1.
    const Run run
        = runScript(QStringLiteral("timeout 20 \"$DETECT\" - background.png <&-"), folder.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, QByteArray("ostrel-detect: cannot read -: Bad file descriptor\n"));
#else
    QSKIP("A shell closes standard input here only on Unix");
#endif
}

// A writer that is slower than the reader: every byte must still arrive
// before decoding, whatever the format.
void tst_Cli::slowPipeGivesTheFileAnswer_data()
{
    // The suffix selects the format in which the capture is saved.
    QTest::addColumn<QString>("suffix");

    QTest::newRow("PNG") << "png";
    QTest::newRow("BMP") << "bmp";
    QTest::newRow("JPEG") << "jpg";
}

void tst_Cli::slowPipeGivesTheFileAnswer()
{
    QFETCH(QString, suffix);
    // Some formats come as plugins, which an installation may lack.
    if (!QImageWriter::supportedImageFormats().contains(suffix.toLatin1()))
        QSKIP("This build of Qt has no plugin for the format");
    const samples::Pair pair = samples::makePair(samples::Content::Typical, QSize(400, 300), 9);
    const QString capture = path(QStringLiteral("piped.") + suffix);
    QVERIFY(pair.screen.save(capture));
    QVERIFY(pair.background.save(path(QStringLiteral("piped-background.png"))));
    // The same saved file is read once by name to get the expected answer. The unit's answer for
    // the pair would not do, because JPEG changes pixels when saving.
    const Run fromFile = runDetector({capture, path(QStringLiteral("piped-background.png"))});
    QCOMPARE(fromFile.exitCode, 0);
    QVERIFY(fromFile.out.count('\n') > 0);

    // runProcess can only feed a complete file, so this process is driven by hand to control when
    // the bytes arrive.
    QProcess detector;
    detector.start(QStringLiteral(OSTREL_DETECT),
                   {QStringLiteral("-"), path(QStringLiteral("piped-background.png"))});
    QVERIFY(detector.waitForStarted());
    const QByteArray bytes = readAll(capture);
    // Pauses between pieces leave the pipe empty while the detector reads.
    constexpr int pieces = 5;
    for (int i = 0; i < pieces; ++i) {
        // Multiplying before dividing makes the pieces meet without gap or overlap, even if the
        // size is not a multiple of five: 12 bytes are cut at 0, 2, 4, 7, 9 and 12.
        const qsizetype from = bytes.size() * i / pieces, to = bytes.size() * (i + 1) / pieces;
        detector.write(bytes.mid(from, to - from));
        // A detector that stopped reading has closed its end; its answer tells why.
        if (!detector.waitForBytesWritten(10000))
            break;
        QThread::msleep(50);
    }
    // Tells the detector that the picture has ended; without it the detector would go on waiting
    // for more.
    detector.closeWriteChannel();
    QVERIFY(detector.waitForFinished(60000));
    QCOMPARE(detector.exitStatus(), QProcess::NormalExit);
    // Compared before the exit code, so that a failed run shows its own message in the test
    // report.
    QCOMPARE(detector.readAllStandardError(), fromFile.err);
    QCOMPARE(detector.exitCode(), 0);
    QCOMPARE(detector.readAllStandardOutput(), fromFile.out);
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
    // Reducing to a palette can change colours, so the reference is built from the file as saved,
    // read back and converted, not from typical.screen.
    const Expected expected
        = detect({QImage(capture).convertToFormat(QImage::Format_RGB32), typical.background});
    QVERIFY(expected.count > 0);
    const QString difference = path(QStringLiteral("difference.png"));
    const QString marked = path(QStringLiteral("marked.png"));

    // Asks for both pictures in one run while the results still go to standard output, so all
    // three outputs are checked together.
    const Run run
        = runDetector({QStringLiteral("--difference"), difference, QStringLiteral("--marked"),
                       marked, capture, path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.lines);
    comparePicture(difference, expected.difference);
    comparePicture(marked, expected.marked);
}

void tst_Cli::linkToRegularFileKeepsWorking()
{
    if (!symbolicLinks)
        QSKIP(noSymbolicLinks);
    const QString target = path(QStringLiteral("kept-results.dat"));
    const QString link = path(QStringLiteral("results-link.dat"));
    // The old content makes sure the check below sees a file that was really rewritten.
    writeBytes(QStringLiteral("kept-results.dat"), "old\n");
    QVERIFY(QFile::link(target, link));

    const Run run = runDetector({QStringLiteral("-o"), link, path(QStringLiteral("screen.png")),
                                 path(QStringLiteral("background.png"))});
    QCOMPARE(run.exitCode, 0);
    // Writing a new file and renaming it over the given name would replace the link. The link must
    // stay and the file behind it take the results.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), detect(typical).lines);
}

void tst_Cli::fullStandardOutputFails()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("Needs /dev/full to make every write fail");
    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(120, 90), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));

    // Only standard output goes to the full device; standard error is still collected, so the
    // message can be checked.
    const Run run = runDetector({path(QStringLiteral("s.png")), path(QStringLiteral("b.png"))},
                                QStringLiteral("/dev/full"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("ostrel-detect: cannot write standard output: "), run.err);
}

void tst_Cli::resultsReplacedWholeOrNotAtAll()
{
#ifndef Q_OS_UNIX
    QSKIP("Needs a POSIX shell to limit the file size");
#endif
    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(200, 150), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    // The results have to be larger than the limit set below, or the run would succeed and prove
    // nothing.
    QVERIFY(detect(pair).lines.size() > 1024);
    // A folder of its own, so that the listing at the end shows just what this run left.
    QDir(folder.path()).mkdir(QStringLiteral("full"));
    const QString results = path(QStringLiteral("full/results.dat"));
    // Ten lines of 25 bytes, 250 in all. They look like results but differ from the new ones, so a
    // partly replaced file would show.
    const QByteArray old = QByteArray("Found something near 1 2\n").repeated(10);
    writeBytes(QStringLiteral("full/results.dat"), old);

    // A file size limit of one kilobyte stands for a disk that fills up.
    const Run run
        = runScript(QStringLiteral("ulimit -f 1; exec \"$DETECT\" -o full/results.dat s.png b.png"),
                    folder.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QByteArray("ostrel-detect: cannot write full/results.dat: File too large\n"));
    QCOMPARE(readAll(results), old);
    // Hidden files are listed too, so a temporary file left behind after the failure is noticed.
    QCOMPARE(QDir(path(QStringLiteral("full"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("results.dat")});
}

// Past a file size limit the system would end the program with a signal and
// no word; the detector says why instead, and an older file stays whole.
void tst_Cli::fileSizeLimitIsAnError_data()
{
    // This text is pasted into a shell command, so it may be an option for the detector or a
    // redirection that the shell carries out.
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<QString>("message");

    QTest::newRow("marked capture")
        << "--marked limited/old.png"
        << "ostrel-detect: cannot write limited/old.png: File too large\n";
    QTest::newRow("results redirected into a file")
        << "> limited/old.png"
        << "ostrel-detect: cannot write standard output: File too large\n";
}

void tst_Cli::fileSizeLimitIsAnError()
{
    QFETCH(QString, outputs);
    QFETCH(QString, message);
#ifndef Q_OS_UNIX
    QSKIP("Needs a POSIX shell to limit the file size");
#endif

    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(200, 150), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    QDir(folder.path()).mkdir(QStringLiteral("limited"));
    const QByteArray old("an older file\n");
    writeBytes(QStringLiteral("limited/old.png"), old);
    // Redirected, the shell empties the file before the detector runs.
    const bool redirected = outputs.startsWith(QLatin1Char('>'));

    // The limit is set in the shell and carries over to the detector, which takes the shell's
    // place through exec.
    const Run run = runScript(
        QStringLiteral("ulimit -f 1; exec \"$DETECT\" %1 s.png b.png").arg(outputs), folder.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromLocal8Bit(run.err), message);
    // A redirected file has lost its old content to the shell already, so only the picture case
    // can ask for it back.
    if (!redirected)
        QCOMPARE(readAll(path(QStringLiteral("limited/old.png"))), old);
    // One file in, one file out: the failed run leaves no temporary file beside it, hidden or not.
    QCOMPARE(QDir(path(QStringLiteral("limited"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("old.png")});
}

// Short of memory anywhere in a run, the detector says so; it never crashes
// and never reports an answer for pixels it did not examine. The 8192x4096
// pair has exactly two finds. Here 300 MB is short for reading, 500 MB for
// the passes, 650 MB enough.
void tst_Cli::shortMemoryNeverAnswersWrongly_data()
{
    QTest::addColumn<int>("megabytes");

    // The steps lie below, between and above the points where memory runs out in different stages.
    // The test accepts either outcome in any row, as long as it is a complete one.
    for (int megabytes : {300, 410, 420, 500, 650})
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
    // Known old content for the results and no marked picture at all, so that a failed run can be
    // shown to have touched neither.
    writeBytes(QStringLiteral("short.dat"), "old\n");
    QFile::remove(marked);
    // The limit is counted in units of 1024 bytes, so 300 becomes 300000 units, about 307 million
    // bytes.
    const Run run
        = runScript(QStringLiteral("ulimit -v %1; exec \"$DETECT\" -o short.dat --marked short.png "
                                   "%2/screen-8192x4096.png %2/background-8192x4096.png")
                        .arg(megabytes * 1000)
                        .arg(QStringLiteral(OSTREL_TEST_DATA)),
                    folder.path());
    // A run that reports success must have the full answer: both finds, in order, and a drawn
    // picture.
    if (run.exitCode == 0) {
        QCOMPARE(run.err, foundLine(2));
        QCOMPARE(readAll(results),
                 QByteArray("Found something near 105 105\nFound something near 4101 2053\n"));
        // This point lies 19 pixels straight above the first find at 105, 105, on the red circle
        // drawn around it.
        QCOMPARE(QImage(marked).pixel(105, 86), qRgb(255, 0, 0));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    // Exactly one line, so no library has added words of its own about the failed allocation.
    QVERIFY2(run.err.endsWith("not enough memory for 8192x4096\n") && run.err.count('\n') == 1,
             run.err.constData());
    // After a failure the older results are whole and no picture exists, not even a partial one.
    QCOMPARE(readAll(results), QByteArray("old\n"));
    QVERIFY(!QFile::exists(marked));
}

// A process limit lets no thread start: reading side by side, Qt's
// conversions and the PNG writer's workers must all fall back to the one
// thread there is, with the same answer, rather than wait for ever. Root is
// exempt from the limit, so the run drops to an unprivileged user first.
void tst_Cli::noThreadCanStart_data()
{
    QTest::addColumn<QImage::Format>("captureFormat");

    QTest::newRow("grey capture, converted to paint on") << QImage::Format_Grayscale8;
    QTest::newRow("palette capture") << QImage::Format_Indexed8;
}

void tst_Cli::noThreadCanStart()
{
    QFETCH(QImage::Format, captureFormat);
#ifdef Q_OS_UNIX
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("The process limit is a Linux one here");
    QString dropToUser;
    if (geteuid() == 0) {
        // Without the tool there is no way here to leave root, and the test would pass without
        // having limited anything.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("Running as root without setpriv: the process limit would not hold");
        // The trailing space matters, as the text is put directly in front of the next command.
        // For a user other than root it stays empty and that command runs as it is.
        dropToUser = QStringLiteral("setpriv --reuid=65534 --regid=65534 --clear-groups ");
    }
#else
    QSKIP("The process limit is a Linux one here");
    const QString dropToUser;
#endif

    // Big enough that Qt would share each conversion out to its pool.
    const samples::Pair pair = samples::makePair(samples::Content::Typical, QSize(2048, 1024), 4);
    const QString shared = path(QStringLiteral("threads"));
    // QFile::copy does not overwrite and each row copies the detector again, so the folder has to
    // start empty.
    QDir(shared).removeRecursively();
    QVERIFY(QDir().mkpath(shared));
    // The limited run may belong to another user and has to create its pictures in this folder,
    // hence write permission for others.
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // A temporary folder is open to its owner only. Others need the execute permission on it to
    // reach the folder inside.
    QVERIFY(
        QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(shared, everyone));
    QVERIFY(pair.screen.convertToFormat(captureFormat).save(shared + QStringLiteral("/s.png")));
    QVERIFY(pair.background.convertToFormat(captureFormat).save(shared + QStringLiteral("/b.png")));
    // The other user may not reach the build, as in a home folder of mode
    // 700: it runs a copy of the detector beside the pictures.
    QVERIFY(QFile::copy(QStringLiteral(OSTREL_DETECT), shared + QStringLiteral("/ostrel-detect")));
    // Others must be able to read all three files and to execute the last.
    for (const QString &name :
         {QStringLiteral("/s.png"), QStringLiteral("/b.png"), QStringLiteral("/ostrel-detect")})
        QVERIFY(QFile::setPermissions(
            shared + name, QFile::permissions(shared + name) | QFile::ReadOther | QFile::ExeOther));
    const QString outputs = QStringLiteral("--marked marked.png --difference difference.png");
    // The same command without a limit gives the reference for the streams and for both pictures.
    const Run free
        = runScript(QStringLiteral("exec \"$DETECT\" %1 s.png b.png").arg(outputs), shared);
    QCOMPARE(free.exitCode, 0);
    const QByteArray marked = readAll(shared + QStringLiteral("/marked.png"));
    const QByteArray difference = readAll(shared + QStringLiteral("/difference.png"));
    // The limited run has to make these itself; left in place, the old ones would pass the
    // comparison below even if it wrote nothing.
    QFile::remove(shared + QStringLiteral("/marked.png"));
    QFile::remove(shared + QStringLiteral("/difference.png"));

    // One process and not a thread more; a hang ends in timeout's status.
    const Run limited = runScript(
        QStringLiteral("timeout 50 %1bash -c 'ulimit -u 1 && exec ./ostrel-detect %2 s.png b.png'")
            .arg(dropToUser, outputs),
        shared);
    // A hang would give the status 124 from timeout here. The limit is set only in the inner
    // shell, after timeout has started its child, and exec then needs no further process.
    QCOMPARE(limited.exitCode, 0);
    QCOMPARE(limited.out, free.out);
    QCOMPARE(limited.err, free.err);
    // Compares the files byte for byte, so the encoding has to be the same with and without
    // workers, not just the pixels.
    QCOMPARE(readAll(shared + QStringLiteral("/marked.png")), marked);
    QCOMPARE(readAll(shared + QStringLiteral("/difference.png")), difference);
}

// Qt names files in UTF-8 only; such a name is refused with that reason
// rather than taken for a missing file.
void tst_Cli::nameNotUtf8IsExplained()
{
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("File names are bytes only on Linux");
    // Bash turns the escape into the single byte E9, which is not valid UTF-8 in front of a dot.
    // The status is saved before rm, which would replace it with its own, and is handed on at the
    // end.
    const Run run = runScript(
        // Qt could not remove the copy either, so the script does.
        QStringLiteral(
            "cp screen.png $'caf\\xe9.png' && \"$DETECT\" $'caf\\xe9.png' background.png;"
            "status=$?; rm $'caf\\xe9.png'; exit $status"),
        folder.path());
    QCOMPARE(run.exitCode, 1);
    // Only the end of the line is compared, because how the odd byte appears in the name before it
    // is left open.
    QVERIFY2(run.err.endsWith(".png: the path is not valid UTF-8\n") && run.err.count('\n') == 1,
             run.err.constData());
}

// Starts the tests with a core application only, so the test program itself needs no display
// either. The include below brings in the generated code for a class declared in a source file.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
