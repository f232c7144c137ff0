#include "clifixture.h"

using namespace clifixture;

class tst_CliLimits : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullStandardOutputFails();
    void resultsReplacedWholeOrNotAtAll();
    void fileSizeLimitIsAnError_data();
    void fileSizeLimitIsAnError();
    void shortMemoryNeverAnswersWrongly_data();
    void shortMemoryNeverAnswersWrongly();
    void noThreadCanStart_data();
    void noThreadCanStart();
};

void tst_CliLimits::initTestCase()
{
    prepareFolder();
}

void tst_CliLimits::fullStandardOutputFails()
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

void tst_CliLimits::resultsReplacedWholeOrNotAtAll()
{
#ifndef Q_OS_UNIX
    QSKIP("Needs a POSIX shell to limit the file size");
#endif
    const samples::Pair pair = samples::makePair(samples::Content::AllGreen, QSize(200, 150), 3);
    writePair(pair, QStringLiteral("s.png"), QStringLiteral("b.png"));
    QVERIFY(detect(pair).lines.size() > 1024);
    QDir(folder.path()).mkdir(QStringLiteral("full"));
    const QString results = path(QStringLiteral("full/results.dat"));
    const QByteArray old = QByteArray("Found something near 1 2\n").repeated(10);
    writeBytes(QStringLiteral("full/results.dat"), old);

    // A file size limit of one kilobyte stands for a disk that fills up.
    const Run run
        = runScript(QStringLiteral("ulimit -f 1; exec \"$DETECT\" -o full/results.dat s.png b.png"),
                    folder.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QByteArray("ostrel-detect: cannot write full/results.dat: File too large\n"));
    QCOMPARE(readAll(results), old);
    QCOMPARE(QDir(path(QStringLiteral("full"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("results.dat")});
}

// Past a file size limit the system would end the program with a signal and
// no word; the detector says why instead, and an older file stays whole.
void tst_CliLimits::fileSizeLimitIsAnError_data()
{
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<QString>("message");

    QTest::newRow("marked capture")
        << "--marked limited/old.png"
        << "ostrel-detect: cannot write limited/old.png: File too large\n";
    QTest::newRow("results redirected into a file")
        << "> limited/old.png"
        << "ostrel-detect: cannot write standard output: File too large\n";
}

void tst_CliLimits::fileSizeLimitIsAnError()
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

    const Run run = runScript(
        QStringLiteral("ulimit -f 1; exec \"$DETECT\" %1 s.png b.png").arg(outputs), folder.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromLocal8Bit(run.err), message);
    if (!redirected)
        QCOMPARE(readAll(path(QStringLiteral("limited/old.png"))), old);
    QCOMPARE(QDir(path(QStringLiteral("limited"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("old.png")});
}

// Short of memory anywhere in a run, the detector says so; it never crashes
// and never reports an answer for pixels it did not examine. The 8192x4096
// pair has exactly two finds. Here 300 MB is short for reading, 500 MB for
// the passes, 650 MB enough.
void tst_CliLimits::shortMemoryNeverAnswersWrongly_data()
{
    QTest::addColumn<int>("megabytes");

    for (int megabytes : {300, 410, 420, 500, 650})
        QTest::addRow("address space of %d MB", megabytes) << megabytes;
}

void tst_CliLimits::shortMemoryNeverAnswersWrongly()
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
    writeBytes(QStringLiteral("short.dat"), "old\n");
    QFile::remove(marked);
    const Run run
        = runScript(QStringLiteral("ulimit -v %1; exec \"$DETECT\" -o short.dat --marked short.png "
                                   "%2/screen-8192x4096.png %2/background-8192x4096.png")
                        .arg(megabytes * 1000)
                        .arg(QStringLiteral(OSTREL_TEST_DATA)),
                    folder.path());
    if (run.exitCode == 0) {
        QCOMPARE(run.err, foundLine(2));
        QCOMPARE(readAll(results),
                 QByteArray("Found something near 105 105\nFound something near 4101 2053\n"));
        QCOMPARE(QImage(marked).pixel(105, 86), qRgb(255, 0, 0));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.endsWith("not enough memory for 8192x4096\n") && run.err.count('\n') == 1,
             run.err.constData());
    QCOMPARE(readAll(results), QByteArray("old\n"));
    QVERIFY(!QFile::exists(marked));
}

// A process limit lets no thread start: reading side by side, Qt's
// conversions and the PNG writer's workers must all fall back to the one
// thread there is, with the same answer, rather than wait for ever. Root is
// exempt from the limit, so the run drops to an unprivileged user first.
void tst_CliLimits::noThreadCanStart_data()
{
    QTest::addColumn<QImage::Format>("captureFormat");

    QTest::newRow("grey capture, converted to paint on") << QImage::Format_Grayscale8;
    QTest::newRow("palette capture") << QImage::Format_Indexed8;
}

void tst_CliLimits::noThreadCanStart()
{
    QFETCH(QImage::Format, captureFormat);
#ifdef Q_OS_UNIX
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        QSKIP("The process limit is a Linux one here");
    QString dropToUser;
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("Running as root without setpriv: the process limit would not hold");
        dropToUser = QStringLiteral("setpriv --reuid=65534 --regid=65534 --clear-groups ");
    }
#else
    QSKIP("The process limit is a Linux one here");
    const QString dropToUser;
#endif

    // Big enough that Qt would share each conversion out to its pool.
    const samples::Pair pair = samples::makePair(samples::Content::Typical, QSize(2048, 1024), 4);
    const QString shared = path(QStringLiteral("threads"));
    QDir(shared).removeRecursively();
    QVERIFY(QDir().mkpath(shared));
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QVERIFY(
        QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(shared, everyone));
    QVERIFY(pair.screen.convertToFormat(captureFormat).save(shared + QStringLiteral("/s.png")));
    QVERIFY(pair.background.convertToFormat(captureFormat).save(shared + QStringLiteral("/b.png")));
    // The other user may not reach the build, as in a home folder of mode
    // 700: it runs a copy of the detector beside the pictures.
    QVERIFY(QFile::copy(QStringLiteral(OSTREL_DETECT), shared + QStringLiteral("/ostrel-detect")));
    for (const QString &name :
         {QStringLiteral("/s.png"), QStringLiteral("/b.png"), QStringLiteral("/ostrel-detect")})
        QVERIFY(QFile::setPermissions(
            shared + name, QFile::permissions(shared + name) | QFile::ReadOther | QFile::ExeOther));
    const QString outputs = QStringLiteral("--marked marked.png --difference difference.png");
    const Run free
        = runScript(QStringLiteral("exec \"$DETECT\" %1 s.png b.png").arg(outputs), shared);
    QCOMPARE(free.exitCode, 0);
    const QByteArray marked = readAll(shared + QStringLiteral("/marked.png"));
    const QByteArray difference = readAll(shared + QStringLiteral("/difference.png"));
    QFile::remove(shared + QStringLiteral("/marked.png"));
    QFile::remove(shared + QStringLiteral("/difference.png"));

    // One process and not a thread more; a hang ends in timeout's status.
    const Run limited = runScript(
        QStringLiteral("timeout 50 %1bash -c 'ulimit -u 1 && exec ./ostrel-detect %2 s.png b.png'")
            .arg(dropToUser, outputs),
        shared);
    QCOMPARE(limited.exitCode, 0);
    QCOMPARE(limited.out, free.out);
    QCOMPARE(limited.err, free.err);
    QCOMPARE(readAll(shared + QStringLiteral("/marked.png")), marked);
    QCOMPARE(readAll(shared + QStringLiteral("/difference.png")), difference);
}

QTEST_GUILESS_MAIN(tst_CliLimits)
#include "tst_clilimits.moc"
