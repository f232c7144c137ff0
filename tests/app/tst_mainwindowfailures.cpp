/*
 * Provokes failures while the main window writes, searches or saves, and checks that the status
 * line gives the reason while earlier files stay intact. The tests are driven by tables: a _data
 * function lists the obstacles with the expected messages, and the test of the same name sets one
 * up, clicks a button and compares. Some obstacles lie in the folder, such as a directory or a
 * link in place of a file; others limit the whole process. Process limits are held by objects in a
 * block around the click, so that setup and checks run without them. Rows that the system cannot
 * provide are skipped.
 */
#include "mainwindowfixtures.h"

using namespace mainwindowfixtures;

class tst_MainWindowFailures : public QObject
{
    Q_OBJECT

private slots:
    void writeFailuresAreReported_data();
    void writeFailuresAreReported();
    void findWhenMemoryIsShort_data();
    void findWhenMemoryIsShort();
    void findAndShowBackgroundSayWhyNot_data();
    void findAndShowBackgroundSayWhyNot();
    void saveFailureKeepsOldBackground_data();
    void saveFailureKeepsOldBackground();
};

void tst_MainWindowFailures::writeFailuresAreReported_data()
{
    // A row names the button, the file that is in the way and a part of the status line that must
    // appear. "input" is filled only for the rows where the output is a link to another picture.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("input"); // what a link leads to
    QTest::addColumn<QString>("problem");

    const QString background = QStringLiteral("background.png");
    QTest::newRow("results.dat is a folder") << "findButton"
                                             << "results.dat" << Obstacle::Folder << QString()
                                             << "Could not write results.dat: is a directory";
    // A FIFO takes a stream, but the window must not wait for a reader.
    QTest::newRow("results.dat links to a FIFO")
        << "findButton"
        << "results.dat" << Obstacle::LinkToFifo << QString()
        << "Could not write results.dat: nothing reads from the FIFO";
    // A limit on file size stands in for the full disk, which is why the expected reason is "File
    // too large".
    QTest::newRow("results.dat keeps its old lines on a full disk")
        << "findButton"
        << "results.dat" << Obstacle::FullDisk << QString()
        << "Could not write results.dat: File too large";
    QTest::newRow("ostrel.png is a folder") << "findButton"
                                            << "ostrel.png" << Obstacle::Folder << QString()
                                            << "Could not write ostrel.png: is a directory";
    QTest::newRow("current.png links to a FIFO")
        << "findButton"
        << "current.png" << Obstacle::LinkToFifo << QString()
        << "Could not write current.png: nothing reads from the FIFO";
    QTest::newRow("background.png links to a FIFO")
        << "savebgButton"
        << "background.png" << Obstacle::LinkToFifo << QString()
        << "Could not save background.png: nothing reads from the FIFO";
    // An output linked to an input would replace the input.
    QTest::newRow("results.dat links to the background")
        << "findButton"
        << "results.dat" << Obstacle::LinkToInput << background
        << "Could not write results.dat: is the same file as background.png";
    QTest::newRow("current.png links to the background")
        << "findButton"
        << "current.png" << Obstacle::LinkToInput << background
        << "Could not write current.png: is the same file as background.png";
    QTest::newRow("ostrel.png is a hard link of the background")
        << "findButton"
        << "ostrel.png" << Obstacle::HardLinkToInput << background
        << "Could not write ostrel.png: is the same file as background.png";
    QTest::newRow("background.png links to screen.png")
        << "savebgButton"
        << "background.png" << Obstacle::LinkToInput << QStringLiteral("screen.png")
        << "Could not save background.png: is the same file as screen.png";
}

// Rows about background.png start without a background, so that the obstacle can take its name;
// the others need one for Find to run. The obstacle is placed first, then the window starts, takes
// a capture with two collectibles and gets the click.
void tst_MainWindowFailures::writeFailuresAreReported()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, input);
    QFETCH(QString, problem);

    // The obstacles are in place before the window starts.
    FolderWithBackground folder(file == QLatin1String("background.png") ? noBackground
                                                                        : QSize(640, 480));
    const QImage background = mapPicture();
    const QByteArray oldResults("Found something near 1 2\n");
    // The old line is there to show later that a failed write did not touch it.
    QVERIFY(writeBytes(QStringLiteral("results.dat"), oldResults));
    QByteArray inputBytes;
    if (obstacle != Obstacle::FullDisk)
        QFile::remove(file);
    // In every row except the full disk the name has just been freed, because a folder, FIFO or
    // link cannot be created where a file exists.
    switch (obstacle) {
    case Obstacle::Folder:
        QVERIFY(QDir().mkdir(file));
        break;
    case Obstacle::LinkToFifo:
        if (!fifos)
            QSKIP("This system cannot make a FIFO");
        // The name under test is only a link; the FIFO itself is the file with .fifo added, which
        // is examined after the click.
        QVERIFY(makeFifo(file, true));
        break;
    // Nothing is placed here. The limit counts for the whole process and would also hit the files
    // that the setup writes, so it waits until the click.
    case Obstacle::FullDisk:
        if (!processLimits)
            QSKIP("This system cannot limit the size of a file");
        break;
    case Obstacle::LinkToInput:
    case Obstacle::HardLinkToInput:
        // The background is in the folder already, while screen.png has to be created before
        // something can link to it.
        if (!QFile::exists(input))
            background.save(input);
        inputBytes = readAll(input);
        if (obstacle == Obstacle::HardLinkToInput) {
#ifdef Q_OS_UNIX
            // link() takes the existing file first and the new name second, and returns 0 on
            // success. It needs 8-bit names, hence encodeName().
            QCOMPARE(
                link(QFile::encodeName(input).constData(), QFile::encodeName(file).constData()), 0);
#else
            QSKIP("Hard links are made with a POSIX call here");
#endif
        } else {
#ifdef Q_OS_WIN
            QSKIP("QFile::link makes a shortcut file on Windows, not a link");
#endif
            // The second argument is the link that gets created, the first is what it leads to.
            QVERIFY(QFile::link(input, file));
        }
        break;
    }

    // The rows about ostrel.png and current.png need debug mode, since a normal run does not write
    // these pictures.
    WindowUnderTest test({QStringLiteral("-d")});
    test.take(withCollectibles(background, {{50, 60}, {400, 300}}));
    {
        std::unique_ptr<FileSizeLimit> limit;
        // Ten bytes are fewer than a single result line takes: "Found something near 55 65" alone
        // has 26 characters. The limit ends with the block, before the files are read back.
        if (obstacle == Obstacle::FullDisk)
            limit = std::make_unique<FileSizeLimit>(10);
        test.click(qPrintable(button));
    }

    // Only a part is compared because one run can report several files: the full disk also stops
    // both debug pictures.
    QVERIFY2(test.status().contains(problem), qPrintable(test.status()));
    if (button == QLatin1String("findButton")) {
        // The run itself completes; results are replaced whole or not at all.
        QCOMPARE(test.count(), QStringLiteral("2"));
        if (obstacle == Obstacle::FullDisk)
            QCOMPARE(readAll(QStringLiteral("results.dat")), oldResults);
    }
    // The FIFO is still a FIFO, not a file put in its place.
    if (obstacle == Obstacle::LinkToFifo)
        QVERIFY(!QFileInfo(file + QStringLiteral(".fifo")).isFile());
    // The input is whole, and the link still leads to it.
    if (!inputBytes.isEmpty()) {
        QCOMPARE(readAll(input), inputBytes);
        // A hard link cannot be told from an ordinary file this way, so for that row the unchanged
        // bytes of the input have to suffice.
        QVERIFY(QFileInfo(file).isSymLink() || obstacle == Obstacle::HardLinkToInput);
    }
}

// Short of memory, Find says so in one message and keeps the previous
// results; it never crashes and never reports an answer for pixels it did not
// examine. A row either leaves the process some address space or takes away
// exactly one kind of memory, or every new thread, whatever came before.
void tst_MainWindowFailures::findWhenMemoryIsShort_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("headroom"); // MB of address space left; 0 for no limit
    QTest::addColumn<Shortage>("shortOf");
    QTest::addColumn<QString>("problem"); // the whole status line
    QTest::addColumn<bool>("examined");

    const QString noRun = QStringLiteral("Could not find objects: not enough memory for 4096x2048");
    const QString noResults
        = QStringLiteral("Could not write results.dat: not enough memory for 4096x2048");
    const QString wrote = QStringLiteral("Wrote results.dat");
    const QString wroteAll = QStringLiteral("Wrote results.dat, ostrel.png and current.png");
    // An empty value means that no kind of memory is refused.
    const Shortage none;
    const Mode normal = Mode::Normal, debug = Mode::Debug;
    // A picture of 4096x2048 with 4 bytes per pixel takes 32 MB, so 8 MB cannot hold even one
    // more.
    QTest::newRow("8 MB to spare, no room for the difference picture")
        << normal << 8 << none << noRun << false;
    QTest::newRow("1000 MB to spare, room for everything")
        << normal << 1000 << none << wrote << true;
    QTest::newRow("no memory for the difference picture")
        << normal << 0 << Shortage(memory::Need::Picture) << noRun << false;
    QTest::newRow("no memory for the scan's buffers")
        << normal << 0 << Shortage(memory::Need::Buffer) << noRun << false;
    // Here the scan has finished before the memory runs out. The finds are therefore counted,
    // although the old results file stays.
    QTest::newRow("no memory to write the results")
        << normal << 0 << Shortage(memory::Need::WriteBuffer) << noResults << true;
    // Each file is tried even after another one failed, and the reasons are joined into one status
    // line in the order of writing.
    QTest::newRow("debug mode, no memory to write any file")
        << debug << 0 << Shortage(memory::Need::WriteBuffer)
        << noResults
            + QStringLiteral("; Could not write ostrel.png: not enough memory for 4096x2048"
                             "; Could not write current.png: not enough memory for 4096x2048")
        << true;
    // Threads only speed the run up: without them it has to give the same files and the same
    // count.
    QTest::newRow("debug mode, no thread can start")
        << debug << 0 << Shortage(memory::Need::Thread) << wroteAll << true;
}

void tst_MainWindowFailures::findWhenMemoryIsShort()
{
    QFETCH(Mode, mode);
    QFETCH(int, headroom);
    QFETCH(Shortage, shortOf);
    QFETCH(QString, problem);
    QFETCH(bool, examined);
#if defined(__SANITIZE_ADDRESS__)
    if (headroom > 0)
        QSKIP("AddressSanitizer reserves more address space than any limit here leaves");
#endif
    if (!processLimits)
        QSKIP("This system cannot limit the address space of a process");

    // Big enough that every picture of the run is a separate 32 MB mapping.
    MapWindow test(QSize(4096, 2048), mode);
    // Content that no run would write, so a kept file can be told from a new one.
    QVERIFY(writeBytes(QStringLiteral("results.dat"), "old\n"));
    QVERIFY(test.window->isBackgroundReady());
    // The capture is taken before memory gets short, so only the run started by the click is
    // affected.
    test.take(withCollectibles(test.background, {{100, 100}, {3000, 2000}}));
    {
        std::unique_ptr<AddressSpaceLimit> limit;
        // The headroom is in MB and the limit in bytes: 8 << 20 is 8388608. Widening to qint64
        // comes before the shift, because 2048 MB would already overflow an int.
        if (headroom > 0)
            limit = std::make_unique<AddressSpaceLimit>(qint64(headroom) << 20);
        // Both guards are released at the end of the block. The checks below load large pictures
        // again and need the memory.
        std::unique_ptr<memory::ForcedShortage> shortage;
        if (shortOf)
            shortage = std::make_unique<memory::ForcedShortage>(*shortOf);
        test.click("findButton");
    }

    QCOMPARE(test.status(), problem);
    const QByteArray finds("Found something near 105 105\nFound something near 3005 2005\n");
    if (!examined) {
        // No count: the capture has had no complete run.
        QCOMPARE(test.count(), QString());
        QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray("old\n"));
        return;
    }
    QCOMPARE(test.count(), QStringLiteral("2"));
    // The expected text tells whether files were written; "examined" alone does not, since a run
    // can find everything and still fail to write.
    const bool wrote = problem.startsWith(QLatin1String("Wrote"));
    QCOMPARE(readAll(QStringLiteral("results.dat")), wrote ? finds : "old\n");
    const bool debug = mode == Mode::Debug;
    // Debug pictures are there whole, or not at all.
    if (debug) {
        // A QImage made from a missing or unreadable file is null and has the size 0x0.
        for (const QString &name : {QStringLiteral("ostrel.png"), QStringLiteral("current.png")})
            QCOMPARE(QImage(name).size(), wrote ? QSize(4096, 2048) : QSize(0, 0));
    }
    // Normally there are background.png and results.dat; a successful debug run adds ostrel.png
    // and current.png. Any other number means a file is missing or a partial one was left behind.
    QCOMPARE(QDir().entryList(QDir::Files).size(), debug && wrote ? 4 : 2);
}

void tst_MainWindowFailures::findAndShowBackgroundSayWhyNot_data()
{
    QTest::addColumn<QSize>("background");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reason");

    const QString none
        = QStringLiteral("No background: press Save as BG on a map without collectibles");
    const QString sizes = QStringLiteral("The background is 320x240, the capture 640x480");
    // A default QSize is invalid and means here that the folder has no background.
    QTest::newRow("find without a background") << QSize() << "findButton" << none;
    QTest::newRow("show without a background") << QSize() << "showbgButton" << none;
    QTest::newRow("find with a background of another size")
        << QSize(320, 240) << "findButton" << sizes;
    QTest::newRow("show a background of another size")
        << QSize(320, 240) << "showbgButton" << sizes;
}

// Both commands did nothing, silently, and the old count read as their result.
void tst_MainWindowFailures::findAndShowBackgroundSayWhyNot()
{
    QFETCH(QSize, background);
    QFETCH(QString, button);
    QFETCH(QString, reason);

    MapWindow test(background);
    test.take(mapPicture());
    // Taking a capture that does not fit the background can already raise a box. The list is
    // emptied so that only boxes from the click would show up below.
    test.boxes.texts.clear();
    // The cache key changes when a pixmap is replaced or painted on, so an equal key proves that
    // it was left alone, which equal pixels would not.
    const qint64 shown = test.window->currentScreenPixmap().cacheKey();
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    test.click(button.toLatin1().constData());

    QCOMPARE(test.status(), reason);
    QCOMPARE(test.boxes.texts, QStringList());
    QCOMPARE(test.count(), QString());
    QCOMPARE(test.window->currentScreenPixmap().cacheKey(), shown);
    QCOMPARE(test.widget<QLabel>("screenlabel")->pixmap().toImage(), preview);
    // A refused command stops before any work: no difference picture, no count and no results
    // file.
    QCOMPARE(test.window->currentDifferenceImage(), QImage());
    QVERIFY(!QFile::exists(QStringLiteral("results.dat")));
}

void tst_MainWindowFailures::saveFailureKeepsOldBackground_data()
{
    QTest::addColumn<QSize>("capture");
    // The obstruction is a function called just before the click. Its result keeps the obstacle in
    // place for as long as it is held; a null result means that this system cannot provide it, and
    // "cannot" becomes the skip message.
    QTest::addColumn<Obstruction>("obstruction");
    QTest::addColumn<QString>("cannot"); // why this system may have no such obstruction
    QTest::addColumn<QString>("reason");

    const QSize map(640, 480);
    QTest::newRow("read-only folder")
        << map << Obstruction(readOnlyFolder)
        << "Running as root: a folder without write permission is still writable"
        << "Permission denied";
    QTest::newRow("disk full while writing") << map << Obstruction([]() -> std::shared_ptr<void> {
        // Less than even this flat capture takes compressed.
        return processLimits ? std::make_shared<FileSizeLimit>(512) : nullptr;
    }) << "This system cannot limit the size of a file"
                                             << "File too large";
    QTest::newRow("no memory for the write") << map << Obstruction([] {
        return std::make_shared<memory::ForcedShortage>(memory::Need::WriteBuffer);
    }) << QString() << files::notEnoughMemoryReason(map);
    // It would be written, but never read back.
    QTest::newRow("capture over the pixel limit")
        << QSize(8000, 5001) << Obstruction([] { return std::make_shared<int>(); }) << QString()
        << "picture too large (8000x5001, at most 40 megapixels)";
}

void tst_MainWindowFailures::saveFailureKeepsOldBackground()
{
    QFETCH(QSize, capture);
    QFETCH(Obstruction, obstruction);
    QFETCH(QString, cannot);
    QFETCH(QString, reason);

    // An older background of another size: it must neither be lost nor accepted.
    MapWindow test(QSize(320, 240));
    const QByteArray old = readAll(QStringLiteral("background.png"));
    test.take(mapPicture(capture));
    // The box shows that the window had already rejected the old background of 320x240 for this
    // capture, before anything was saved.
    QCOMPARE(test.boxes.texts,
             QStringList{QStringLiteral("Background file has wrong resolution!")});
    {
        // Held until the end of the block, so the obstacle is gone when the folder is examined.
        const std::shared_ptr<void> obstacle = obstruction();
        if (!obstacle)
            QSKIP(qPrintable(cannot));
        test.click("savebgButton");
    }

    QCOMPARE(readAll(QStringLiteral("background.png")), old);
    // The old file is still there but still has the wrong size, so a failed save must not make it
    // count as ready.
    QVERIFY(!test.window->isBackgroundReady());
    QVERIFY2(test.status().startsWith(QLatin1String("Could not save background.png: ")),
             qPrintable(test.status()));
    QVERIFY2(test.status().contains(reason), qPrintable(test.status()));
    // A save that breaks off must not leave a partly written file beside the old background.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("background.png")});
}

QTEST_MAIN(tst_MainWindowFailures)
#include "tst_mainwindowfailures.moc"
