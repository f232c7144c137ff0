/*
 * Drives the main window through its buttons and checks what comes back: the count, the status
 * line, the pictures it holds and the files it writes. A test typically builds a window, hands it
 * a capture with take(), clicks buttons by object name and compares the outcome. Files are named
 * by relative paths, so the current folder has to be the one the fixture prepared. Functions
 * ending in _data fill the rows that the test of the same name fetches, and Qt Test runs that test
 * once for each row.
 */
#include "mainwindowfixtures.h"

#include "core/detection.h"
#include "core/mapview.h"
#include "support/samplemaps.h"

using namespace mainwindowfixtures;

class tst_MainWindowCommands : public QObject
{
    Q_OBJECT

private slots:
    void findWritesResultsInScanOrder();
    void findWithoutFinds();
    void findInDebugMode();
    void countBelongsToItsCapture();
    void findSuggestsMovedMap_data();
    void findSuggestsMovedMap();
    void findSaysHowFarTheMapMoved_data();
    void findSaysHowFarTheMapMoved();
    void largeWindowStaysOnTheScreen();
    void saveAfterCapture();
    void saveWithoutCapture();
    void showBackground();
    void loadScreen_data();
    void loadScreen();
    void loadScreenComparesSizesOnly();
};

void tst_MainWindowCommands::findWritesResultsInScanOrder()
{
    MapWindow test;
    // The points are given out of order, so the file has to show the order of the scan: by x
    // first, then by y. Each reported point is the given one plus 5 in both directions, so {300,
    // 50} comes last, as 305 55.
    test.take(withCollectibles(test.background, {{300, 50}, {100, 400}, {100, 200}}));
    test.click("findButton");

    QCOMPARE(readAll(QStringLiteral("results.dat")),
             textLines("Found something near 105 205\n"
                       "Found something near 105 405\n"
                       "Found something near 305 55\n"));
    QCOMPARE(test.count(), QStringLiteral("3"));
    // The circle's top passes just below the box's upper edge.
    const QImage marked = test.window->currentScreenImage();
    // This is the column of the find at 105 205, 19 rows higher.
    QCOMPARE(marked.pixel(105, 186), qRgb(255, 0, 0));
    // QImage equality also compares the pixel format, so the pixmap's image is converted before
    // the two are compared.
    QCOMPARE(test.window->currentScreenPixmap().toImage().convertToFormat(marked.format()), marked);
    QCOMPARE(test.window->currentDifferenceImage().pixel(110, 210), qRgb(0, 0, 255));
    QCOMPARE(test.status(), QStringLiteral("Wrote results.dat"));
    // Outside debug mode the difference exists only in memory, where it was sampled above.
    QVERIFY(!QFile::exists(QStringLiteral("ostrel.png")));
}

// A run that finds nothing is still a complete run: the file is written empty, the count reads 0
// instead of staying blank, and the preview is the same as before the click.
void tst_MainWindowCommands::findWithoutFinds()
{
    MapWindow test;
    test.take(test.background);
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    test.click("findButton");

    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
    QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray());
    QCOMPARE(test.count(), QStringLiteral("0"));
    QCOMPARE(test.widget<QLabel>("screenlabel")->pixmap().toImage(), preview);
}

void tst_MainWindowCommands::findInDebugMode()
{
    MapWindow test(QSize(640, 480), Mode::Debug);
    test.take(withCollectibles(test.background, {{200, 200}}));
    test.click("findButton");

    QCOMPARE(test.status(), QStringLiteral("Wrote results.dat, ostrel.png and current.png"));
    const QImage difference = test.window->currentDifferenceImage();
    QCOMPARE(difference.format(), QImage::Format_RGB32);
    // A PNG read back may come in another pixel format than the picture that was saved, which
    // alone would make the comparison fail, hence the conversions to RGB32.
    QCOMPARE(QImage(QStringLiteral("ostrel.png")).convertToFormat(QImage::Format_RGB32),
             difference);
    QCOMPARE(QImage(QStringLiteral("current.png")).convertToFormat(QImage::Format_RGB32),
             test.window->currentScreenImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(difference.pixel(215, 215), qRgb(0, 0, 255));
    // The preview shows the difference: black, with the blue square.
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    // The preview is as large as the map, so map coordinates can be used to sample it: 210,210
    // belongs to the collectible placed at 200,200, and 10,10 is far from it.
    QCOMPARE(preview.size(), QSize(640, 480));
    QCOMPARE(preview.pixel(210, 210), qRgb(0, 0, 255));
    QCOMPARE(preview.pixel(10, 10), qRgb(0, 0, 0));

    // Every run rewrites both files.
    QFile::remove(QStringLiteral("ostrel.png"));
    QFile::remove(QStringLiteral("current.png"));
    test.click("findButton");
    QVERIFY(QFile::exists(QStringLiteral("ostrel.png")));
    QVERIFY(QFile::exists(QStringLiteral("current.png")));
}

// A count describes one capture, so taking or loading another picture has to blank it, even when
// the new picture has the same pixels. Blank means that no run has been made; 0 would be the
// answer of a completed run.
void tst_MainWindowCommands::countBelongsToItsCapture()
{
    MapWindow test(QSize(640, 480), Mode::Debug);
    const QImage capture = withCollectibles(test.background, {{200, 200}});
    // The same picture is stored as screen.png and set as the next capture, so both buttons bring
    // in something with exactly one find.
    capture.save(QStringLiteral("screen.png"));
    test.setCapture(capture);
    auto *count = test.widget<QLabel>("countlabel");

    test.click("takescreenButton");
    test.click("findButton");
    QCOMPARE(count->text(), QStringLiteral("1"));
    test.click("takescreenButton");
    QCOMPARE(count->text(), QString());
    test.click("findButton");
    QCOMPARE(count->text(), QStringLiteral("1"));
    test.click("debugloadButton");
    QCOMPARE(count->text(), QString());
    // Showing the background says so, so the count beside it is not read as its result.
    test.click("findButton");
    test.click("showbgButton");
    QVERIFY2(test.status().contains(QLatin1String("background")), qPrintable(test.status()));
}

void tst_MainWindowCommands::findSuggestsMovedMap_data()
{
    // Rows of the map that change, out of 480: 48 is a tenth and 240 is half. The data leaves open
    // where between the two the hint begins.
    QTest::addColumn<int>("changedRows");
    QTest::addColumn<bool>("noisy");
    QTest::addColumn<bool>("suggests");

    QTest::newRow("a tenth of the map changed: collectibles, no hint") << 48 << false << false;
    QTest::newRow("capture noise on every pixel is no change") << 48 << true << false;
    QTest::newRow("half of the map changed: it has moved") << 240 << false << true;
}

void tst_MainWindowCommands::findSuggestsMovedMap()
{
    QFETCH(int, changedRows);
    QFETCH(bool, noisy);
    QFETCH(bool, suggests);

    MapWindow test;
    QImage capture = test.background;
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            // The top rows get one flat colour. Below them the noise stays within a few steps: red
            // 40 to 43, green 118 to 120, blue 60 to 63. At x = 5, y = 50 it gives 40 + 55 % 4 =
            // 43, 120 - 5 % 3 = 118 and 60 + 50 % 4 = 62.
            if (y < changedRows)
                capture.setPixel(x, y, qRgb(90, 90, 140));
            else if (noisy)
                capture.setPixel(x, y, qRgb(40 + (x + y) % 4, 120 - x % 3, 60 + y % 4));
        }
    }
    test.take(capture);
    test.click("findButton");

    QCOMPARE(test.status().contains(QLatin1String("moved or changed")), suggests);
    // The hint is additional: with or without it the run completes, counts no finds and writes its
    // file.
    QCOMPARE(test.count(), QStringLiteral("0"));
    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
}

void tst_MainWindowCommands::findSaysHowFarTheMapMoved_data()
{
    // Offsets are in pixels with y growing downwards, so a negative y means up.
    QTest::addColumn<QPoint>("moved");
    QTest::newRow("3 px left") << QPoint(-3, 0);
    QTest::newRow("16 px right and up, the farthest searched") << QPoint(16, -16);
}

// The shift is said instead of the hint; the finds stay those of the
// background as it is.
void tst_MainWindowCommands::findSaysHowFarTheMapMoved()
{
    QFETCH(QPoint, moved);
    // The background has to be the one from the generated pair, so it is saved by hand into the
    // folder, and the window is built only after that.
    WorkFolder folder;
    const samples::Pair pair
        = samples::makeMovedPair(samples::Content::Typical, QSize(640, 480), 11, moved);
    QVERIFY(pair.background.save(QStringLiteral("background.png")));
    WindowUnderTest test;
    test.take(pair.screen);
    test.click("findButton");

    // The expected text comes from the same function the program has for it, so this checks the
    // offset that was found, not the wording.
    QCOMPARE(test.status(), detection::mapShiftText(moved));
    // Running the detection directly on a copy of the capture gives the expected count and the
    // expected marked picture, because detect() marks the image it is given.
    QImage marked = pair.screen;
    detection::ScanWorkspace workspace;
    QImage difference;
    const QList<QPoint> finds = detection::detect(marked, pair.background, difference, workspace);
    QCOMPARE(test.count(), QString::number(finds.size()));
    QCOMPARE(test.window->currentScreenImage(), marked);
}

// A capture makes the window grow. Near the corner of the screen it then has to move to keep its
// whole frame visible, and shrinking it again has to return it to the place it was moved to.
void tst_MainWindowCommands::largeWindowStaysOnTheScreen()
{
    MapWindow test;
    test.window->show();
    // Window systems apply moves and sizes with a delay, so the test waits for the window to
    // appear and retries the geometry checks below instead of comparing once.
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    const QRect available = test.window->screen()->availableGeometry();
    // This leaves room for the compact window of 100x50, but not for one that shows a 640x480 map.
    const QPoint place = available.bottomRight() - QPoint(120, 70);
    test.window->move(place);
    QTRY_COMPARE(test.window->pos(), place);
    test.take(test.background);
    QTRY_VERIFY2(available.contains(test.window->frameGeometry()),
                 qPrintable(QDebug::toString(test.window->frameGeometry())));
    test.click("resizeButton");
    QTRY_COMPARE(test.window->pos(), place);
}

void tst_MainWindowCommands::saveAfterCapture()
{
    MapWindow test(noBackground);
    QVERIFY(!test.window->isBackgroundReady());
    const QImage capture = withCollectibles(mapPicture(), {{30, 30}});
    test.take(capture);
    test.click("savebgButton");

    QCOMPARE(test.status(), QStringLiteral("Saved background.png (640x480)"));
    QVERIFY(test.window->isBackgroundReady());
    QCOMPARE(QImage(QStringLiteral("background.png")).convertToFormat(QImage::Format_RGB32),
             capture);
    // Nothing but the background may be in the folder, so a save must not leave a helper file
    // behind.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("background.png")});
    // The saved background contains the collectible of the capture, so comparing the two shows no
    // difference and the count is 0.
    test.click("findButton");
    QCOMPARE(test.count(), QStringLiteral("0"));
    QCOMPARE(test.status(), QStringLiteral("Wrote results.dat"));
}

void tst_MainWindowCommands::saveWithoutCapture()
{
    WorkFolder folder;
    {
        // The inner block destroys this window before a second one is started in the same folder.
        WindowUnderTest test;
        test.click("savebgButton");
        QVERIFY(!QFile::exists(QStringLiteral("background.png")));
        QVERIFY(!test.window->isBackgroundReady());
        QVERIFY(test.status().startsWith(QLatin1String("Could not save background.png: ")));
    }
    // An existing background is reloaded and, with no capture to compare, accepted.
    mapPicture(QSize(32, 24)).save(QStringLiteral("background.png"));
    // Read before the click, so that the last check shows the file's content was left as it was.
    const QByteArray old = readAll(QStringLiteral("background.png"));
    WindowUnderTest test;
    test.click("savebgButton");
    QVERIFY(test.window->isBackgroundReady());
    QCOMPARE(readAll(QStringLiteral("background.png")), old);
}

// The pixmap on display and the capture are separate: showing the background replaces the first
// and leaves the second alone.
void tst_MainWindowCommands::showBackground()
{
    MapWindow test;
    const QImage capture = withCollectibles(test.background, {{100, 100}});
    test.take(capture);
    test.click("showbgButton");
    QCOMPARE(test.window->currentScreenPixmap().toImage().convertToFormat(QImage::Format_RGB32),
             test.background);
    QCOMPARE(test.window->currentScreenImage(), capture);

    // Find still compares the capture, then shows it marked.
    test.click("findButton");
    QCOMPARE(test.count(), QStringLiteral("1"));
    QCOMPARE(test.window->currentScreenPixmap().toImage().pixel(105, 86), qRgb(255, 0, 0));
}

void tst_MainWindowCommands::loadScreen_data()
{
    // "loads" tells whether screen.png can be read, "ready" whether the background fits the
    // capture afterwards. After a failed load the earlier capture stays, so the background still
    // fits; the cropped picture loads but no longer matches it.
    QTest::addColumn<Input>("screen");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("ready");

    QTest::newRow("fitting") << Input::Picture << true << true;
    QTest::newRow("another size") << Input::CroppedPicture << true << false;
    QTest::newRow("missing") << Input::Missing << false << true;
    QTest::newRow("not an image") << Input::Text << false << true;
    QTest::newRow("palette png, circles must still show") << Input::PalettePicture << true << true;
    QTest::newRow("a FIFO does not freeze the window") << Input::Fifo << false << true;
    QTest::newRow("a decompression bomb is refused") << Input::Bomb << false << true;
}

void tst_MainWindowCommands::loadScreen()
{
    QFETCH(Input, screen);
    QFETCH(bool, loads);
    QFETCH(bool, ready);
    if (screen == Input::Fifo && !fifos)
        QSKIP("This system cannot make a FIFO");

    MapWindow test(QSize(640, 480), Mode::Debug);
    const QImage background = test.background;
    const QImage stored = withCollectibles(background, {{100, 100}});
    QVERIFY(putInput(screen, QStringLiteral("screen.png"), stored));
    test.take(background);
    // The window holds a plain capture and is made compact first, so that a failed load has a
    // state to preserve: the size of 100x50, the hidden Find button and the old picture.
    test.click("resizeButton");
    test.click("debugloadButton");

    QCOMPARE(test.window->isBackgroundReady(), ready);
    // A loaded picture is shown like a capture; a failed load changes no state.
    QCOMPARE(test.window->size(), loads ? QSize(660, 560) : QSize(100, 50));
    QCOMPARE(test.widget("findButton")->isHidden(), !loads);
    // The compact status line is too short for the reason, so a box says it.
    QCOMPARE(test.boxes.texts, loads ? QStringList() : QStringList{test.status()});
    const QImage expected = loads ? stored : background;
    const QImage screenImage = test.window->currentScreenImage();
    // The cropped picture is one column narrower than the map. The expected picture is cut to the
    // same size before the pixels are compared.
    QCOMPARE(screenImage.size(), loads && !ready ? QSize(639, 480) : QSize(640, 480));
    QCOMPARE(screenImage.convertToFormat(QImage::Format_RGB32),
             expected.copy(QRect(QPoint(0, 0), screenImage.size())));
    QCOMPARE(test.status().isEmpty(), loads);
    if (!loads)
        QVERIFY(test.status().startsWith(QLatin1String("Could not load screen.png: ")));

    if (ready) {
        test.click("findButton");
        // After a failed load Find still works on the old capture, which equals the background and
        // gives 0; the loaded picture has one collectible.
        QCOMPARE(test.count(), loads ? QStringLiteral("1") : QStringLiteral("0"));
        if (loads)
            QCOMPARE(test.window->currentScreenImage().pixel(105, 86), qRgb(255, 0, 0));
    }
}

// Loading decides whether the background is ready by size alone. Two empty pictures match, and
// Find then completes with a count of 0; once a real screen.png is loaded, the background is still
// empty and no longer fits.
void tst_MainWindowCommands::loadScreenComparesSizesOnly()
{
    MapWindow test(noBackground, Mode::Debug);
    // No background and no screen: both empty, so they count as equal.
    test.click("debugloadButton");
    QVERIFY(test.window->isBackgroundReady());
    test.click("findButton");
    QCOMPARE(test.count(), QStringLiteral("0"));
    QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray());

    mapPicture().save(QStringLiteral("screen.png"));
    test.click("debugloadButton");
    QVERIFY(!test.window->isBackgroundReady());
}

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included after it; otherwise the meta-object would be missing.
QTEST_MAIN(tst_MainWindowCommands)
#include "tst_mainwindowcommands.moc"
