/*
 * Drives the main window through its buttons and checks the labels, pixmaps, status text and files
 * that result. Take Screen adopts the capture a test supplies, Save as BG stores it as
 * background.png, and Find Objects compares the two and writes results.dat. The pictures are plain
 * maps with square patches painted in, so the finds are known beforehand. Files go by relative
 * names, and the window looks for background.png while it is built, so every test makes its
 * WorkFolder before its window.
 */
#include "windowfixture.h"

#include <QFile>
#include <QFont>
#include <QMenuBar>
#include <QTextDocument>
#include <QtTest>

#include <sys/resource.h>
#include <csignal>

namespace {

// startupMessage compares the whole string, so this has to match the window's text letter by
// letter, odd spellings and line breaks included.
const QString instructions = QStringLiteral(
        "No background file found! Create it like this:\n"
        "a) Open Brivane in your max-sized browser.\n"
        "b) Make sure there is no collectible left on your map at the moment\n"
        "c) Zoom out as far as possible\n"
        "d) Move to a fixed position(e.g.: hitting 5 on your keyboard)\n"
        "e) Grab a flowerbed or other 1x1 decorational item from you starmenu (Most of the map "
        "should apear greenish now)\n"
        "f) Open this program, move the window somewhere in your screen where it only hides "
        "water\n"
        "g) Hit Take Screen\n"
        "h) Hit Save as BG\n"
        "\n"
        "!Redo this everytime you move/erase/build new stuff on your map!");

// A greenish map; the collectibles are 10 by 10 patches whose green differs by 80.
QImage mapPicture(QSize size = QSize(640, 480))
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(qRgb(40, 120, 60));
    return picture;
}

// Takes the picture by value and returns the changed one, so the caller's image stays plain. Each
// place is a patch's upper left corner: {100, 200} recolours x 100 to 109 and y 200 to 209.
// Patches must lie wholly inside the picture.
QImage withCollectibles(QImage picture, const QList<QPoint> &places)
{
    for (const QPoint &place : places)
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y)
                picture.setPixel(place + QPoint(x, y), qRgb(40, 200, 60));
    return picture;
}

// The placeholder keeps a missing file apart from an empty one, which matters where an empty
// results.dat is the expected outcome.
QByteArray readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    // A failing QVERIFY returns from this helper alone: the test is marked as failed, but its
    // caller carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads the file size limit back at the end of a test.
struct FileSizeLimit
{
    // Lowers only the soft limit. The hard limit stays as it was, and that is what allows the
    // destructor to raise the soft one again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // A write past the limit sends SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error code that the window can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved {};
};

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void formWidgets_data();
    void formWidgets();
    void richTextLabel();
    void startState();
    void startupMessage_data();
    void startupMessage();
    void everyButtonReachesItsSlot();

    void findWritesResultsInScanOrder();
    void findWithoutFinds();
    void findInDebugMode();
    void findWithoutBackgroundDoesNothing();
    void findReportsUnwritableResults_data();
    void findReportsUnwritableResults();

    void saveAfterCapture();
    void saveFailureKeepsOldBackground_data();
    void saveFailureKeepsOldBackground();
    void saveWithoutCapture();
    void showBackground();
    void loadScreen_data();
    void loadScreen();
    void loadScreenComparesSizesOnly();
};

void tst_MainWindow::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");

    // The default font size differs between systems, so it is read at run time; only the rows with
    // 12 expect a size set by the form.
    const int plain = QFont().pointSize();
    QTest::newRow("take screen") << "takescreenButton" << QRect(10, 5, 75, 23) << "Take Screen" << plain;
    QTest::newRow("find") << "findButton" << QRect(100, 5, 75, 23) << "Find Objects" << plain;
    // The text is empty but not null, so formWidgets does compare it and would notice leftover
    // placeholder text.
    QTest::newRow("preview, emptied") << "screenlabel" << QRect(10, 40, 640, 480) << "" << plain;
    QTest::newRow("shrink") << "resizeButton" << QRect(190, 5, 31, 23) << "<<" << plain;
    QTest::newRow("save background") << "savebgButton" << QRect(570, 5, 75, 23) << "Save as BG" << plain;
    QTest::newRow("load screen") << "debugloadButton" << QRect(375, 5, 75, 23) << "Load Screen" << plain;
    QTest::newRow("discovered") << "fixlabel" << QRect(240, 10, 91, 16) << "Discovered:" << 12;
    QTest::newRow("count") << "countlabel" << QRect(330, 10, 31, 16) << "0" << 12;
    // The null text tells formWidgets to skip the comparison, because this label holds rich text
    // that richTextLabel examines.
    QTest::newRow("zoom hint") << "fixlabel_2" << QRect(360, 0, 101, 35) << QString() << 12;
    QTest::newRow("show background") << "showbgButton" << QRect(480, 5, 75, 23) << "Show BG" << plain;
}

void tst_MainWindow::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pointSize);

    WorkFolder folder;
    WindowUnderTest test;
    QWidget *central = test.window->centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(central->layout(), nullptr);

    auto *widget = test.window->findChild<QWidget *>(name);
    // Ends the test if the form has no widget of that name, before the pointer is used below.
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), central);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->font().pointSize(), pointSize);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (!text.isNull())
        QCOMPARE(qobject_cast<QLabel *>(widget)->text(), text);

    // The central widget has no layout: growing the window moves nothing.
    test.window->resize(660, 560);
    QCOMPARE(widget->geometry(), geometry);
}

void tst_MainWindow::richTextLabel()
{
    WorkFolder folder;
    WindowUnderTest test;
    auto *label = test.widget<QLabel>("fixlabel_2");
    QVERIFY(Qt::mightBeRichText(label->text()));
    // Rendering the HTML to plain text checks the words and the line break a user sees, without
    // tying the test to the exact markup.
    QTextDocument document;
    document.setHtml(label->text());
    QCOMPARE(document.toPlainText(), QStringLiteral("Zoom out as\nfar as possible!"));
    // The markup's own size wins over the label's 12-point font, so it has to be looked for in the
    // text rather than in font().
    QVERIFY(label->text().contains(QLatin1String("font-size:10pt")));
    QCOMPARE(test.window->menuBar()->objectName(), QStringLiteral("menuBar"));
    QCOMPARE(test.window->statusBar()->objectName(), QStringLiteral("statusBar"));
}

void tst_MainWindow::startState()
{
    WorkFolder folder;
    mapPicture().save(QStringLiteral("background.png"));
    WindowUnderTest test;
    QCOMPARE(test.window->windowTitle(), QStringLiteral("Ostrel Finder build 13-10-21"));
    // The compact width decides which buttons can be reached: Take Screen starts at x = 10, while
    // Find Objects starts at x = 100, the first column outside.
    QCOMPARE(test.window->size(), QSize(100, 50));
    QVERIFY(test.widget("screenlabel")->isHidden());
    QVERIFY(test.widget("findButton")->isHidden());
    // The window is not on screen yet, so isVisible() would be false; isVisibleTo() asks whether
    // the label would appear together with the window.
    QVERIFY(test.widget("fixlabel_2")->isVisibleTo(test.window.get()));
    QVERIFY(test.widget("debugloadButton")->isHidden());

    // Only "Take Screen" starts inside the compact window.
    for (auto *button : test.window->findChildren<QPushButton *>())
        QCOMPARE(button->x() < 100, button->objectName() == QLatin1String("takescreenButton"));
    // Checked again after exposure, since showing the window must not stretch it to the size of
    // the form.
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QCOMPARE(test.window->size(), QSize(100, 50));
}

void tst_MainWindow::startupMessage_data()
{
    QTest::addColumn<QByteArray>("background");
    QTest::addColumn<bool>("ready");

    // Encoded in memory so that one row can use the whole file and another only its first half.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        mapPicture(QSize(64, 48)).save(&buffer, "PNG");
    }
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("text, not an image") << QByteArray("not a picture\n") << false;
    // The first half still begins with the PNG signature, so the type is recognised and the
    // failure has to come from decoding.
    QTest::newRow("truncated png") << png.left(png.size() / 2) << false;
    // At startup there is no capture to compare with, so 64 by 48 counts as ready; a size mismatch
    // only matters after Take Screen.
    QTest::newRow("valid png of another size") << png << true;
}

void tst_MainWindow::startupMessage()
{
    QFETCH(QByteArray, background);
    QFETCH(bool, ready);

    WorkFolder folder;
    // Empty bytes stand for the missing file, so nothing is written for that row.
    if (!background.isEmpty())
        writeFile(QStringLiteral("background.png"), background);
    WindowUnderTest test;
    QCOMPARE(test.window->isBackgroundReady(), ready);
    QCOMPARE(test.boxes.texts, ready ? QStringList() : QStringList{instructions});
    // The message came before the window was ever shown.
    QVERIFY(!test.window->isVisible());
    QCOMPARE(test.window->size(), QSize(100, 50));
}

// The order of clicks matters: Save as BG needs the capture that Take Screen adopts, and Find
// Objects needs the background saved just before it.
void tst_MainWindow::everyButtonReachesItsSlot()
{
    WorkFolder folder;
    const QImage capture = mapPicture();
    capture.save(QStringLiteral("screen.png"));
    WindowUnderTest test({QStringLiteral("-d")});
    test.setCapture(capture);

    test.click("takescreenButton");
    QCOMPARE(test.window->size(), QSize(660, 560));
    test.click("resizeButton");
    QCOMPARE(test.window->size(), QSize(100, 50));
    test.click("savebgButton");
    QVERIFY(QFile::exists(QStringLiteral("background.png")));
    QVERIFY(test.window->isBackgroundReady());
    test.click("findButton");
    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
    // Background and capture have the same pixels here, so comparing pictures would prove nothing.
    // The cache key changes when the pixmap is replaced, even by one that looks the same.
    const qint64 before = test.window->currentScreenPixmap().cacheKey();
    test.click("showbgButton");
    QVERIFY(test.window->currentScreenPixmap().cacheKey() != before);
    // With the file gone, Load Screen has to complain in the status bar, and that message is the
    // sign that its slot ran.
    QFile::remove(QStringLiteral("screen.png"));
    test.click("debugloadButton");
    QVERIFY(test.status().contains(QLatin1String("screen.png")));
}

void tst_MainWindow::findWritesResultsInScanOrder()
{
    WorkFolder folder;
    const QImage background = mapPicture();
    background.save(QStringLiteral("background.png"));
    WindowUnderTest test;
    // The places are deliberately out of order. Results come by column from left to right and from
    // top to bottom within one, so {100, 200} is listed first and {300, 50} last. Each line names
    // a point 5 pixels into its patch: 100 + 5 and 200 + 5 give "105 205".
    test.setCapture(withCollectibles(background, {{300, 50}, {100, 400}, {100, 200}}));
    test.click("takescreenButton");
    test.click("findButton");

    QCOMPARE(readAll(QStringLiteral("results.dat")),
             QByteArray("Found something near 105 205\n"
                        "Found something near 105 405\n"
                        "Found something near 305 55\n"));
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("3"));
    // The circle's top passes just below the box's upper edge.
    const QImage marked = test.window->currentScreenImage();
    // Nineteen pixels straight above the reported point: 205 - 19 = 186.
    QCOMPARE(marked.pixel(105, 186), qRgb(255, 0, 0));
    // A pixmap may hold its pixels in another format than the image, so it is converted before the
    // two are compared.
    QCOMPARE(test.window->currentScreenPixmap().toImage().convertToFormat(marked.format()), marked);
    // The patch ends at 109, 209, so this pixel lies just outside it: the blue mark covers more
    // than the pixels that differ.
    QCOMPARE(test.window->currentDifferenceImage().pixel(110, 210), qRgb(0, 0, 255));
    QVERIFY(test.status().isEmpty());
    // The difference picture is written to disk only in debug mode, and this window was started
    // without -d.
    QVERIFY(!QFile::exists(QStringLiteral("ostrel.png")));
}

void tst_MainWindow::findWithoutFinds()
{
    WorkFolder folder;
    const QImage background = mapPicture();
    background.save(QStringLiteral("background.png"));
    WindowUnderTest test;
    test.setCapture(background);
    test.click("takescreenButton");
    // Kept from before the search, to show that a run without finds leaves the preview as it was.
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    test.click("findButton");

    // results.dat is created even when nothing is found, so an empty file means a finished run
    // with no finds.
    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
    QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray());
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("0"));
    QCOMPARE(test.widget<QLabel>("screenlabel")->pixmap().toImage(), preview);
}

void tst_MainWindow::findInDebugMode()
{
    WorkFolder folder;
    const QImage background = mapPicture();
    background.save(QStringLiteral("background.png"));
    WindowUnderTest test({QStringLiteral("-d")});
    test.setCapture(withCollectibles(background, {{200, 200}}));
    test.click("takescreenButton");
    // In debug mode the find is not marked on the screen pixmap, so its key must survive the
    // search; the preview label shows the difference instead.
    const qint64 capture = test.window->currentScreenPixmap().cacheKey();
    test.click("findButton");

    QCOMPARE(test.window->currentScreenPixmap().cacheKey(), capture);
    const QImage difference = test.window->currentDifferenceImage();
    QCOMPARE(difference.format(), QImage::Format_RGB32);
    // A PNG may load in another format than the one saved, so both sides are brought to RGB32
    // before comparing.
    QCOMPARE(QImage(QStringLiteral("ostrel.png")).convertToFormat(QImage::Format_RGB32), difference);
    QCOMPARE(QImage(QStringLiteral("current.png")).convertToFormat(QImage::Format_RGB32),
             test.window->currentScreenImage().convertToFormat(QImage::Format_RGB32));
    // Six pixels beyond the patch, which ends at 209, 209, and still inside the blue mark.
    QCOMPARE(difference.pixel(215, 215), qRgb(0, 0, 255));
    // The preview shows the difference: black, with the blue square.
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    QCOMPARE(preview.size(), QSize(640, 480));
    QCOMPARE(preview.pixel(210, 210), qRgb(0, 0, 255));
    QCOMPARE(preview.pixel(10, 10), qRgb(0, 0, 0));

    // Every run rewrites both files.
    QFile::remove(QStringLiteral("ostrel.png"));
    // Both files are deleted first, because otherwise the ones from the first run would satisfy
    // the checks below.
    QFile::remove(QStringLiteral("current.png"));
    test.click("findButton");
    QVERIFY(QFile::exists(QStringLiteral("ostrel.png")));
    QVERIFY(QFile::exists(QStringLiteral("current.png")));
}

void tst_MainWindow::findWithoutBackgroundDoesNothing()
{
    WorkFolder folder;
    WindowUnderTest test;
    test.setCapture(mapPicture());
    test.click("takescreenButton");
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    test.click("findButton");
    QVERIFY(!QFile::exists(QStringLiteral("results.dat")));
    QCOMPARE(test.widget<QLabel>("screenlabel")->pixmap().toImage(), preview);
    // A search would have left a picture here; the null image shows that no comparison took place.
    QCOMPARE(test.window->currentDifferenceImage(), QImage());
}

void tst_MainWindow::findReportsUnwritableResults_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason");
    // "folder" is a keyword for the test, not a path: a directory takes the name results.dat, so
    // opening the file for writing fails.
    QTest::newRow("cannot be created") << "folder" << "Is a directory";
    // This value is a real path that results.dat links to. The device can be opened but refuses
    // writes, so the row covers an error that appears after a successful open.
    QTest::newRow("disk full") << "/dev/full" << "No space left on device";
}

void tst_MainWindow::findReportsUnwritableResults()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);

    WorkFolder folder;
    const QImage background = mapPicture();
    background.save(QStringLiteral("background.png"));
    // The obstacle has to occupy the name results.dat before Find Objects runs, either as a
    // directory or as a symbolic link.
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(QStringLiteral("results.dat")));
    else if (!QFile::exists(obstacle) || !QFile::link(obstacle, QStringLiteral("results.dat")))
        QSKIP("This system has no /dev/full to stand for a full disk");

    WindowUnderTest test({QStringLiteral("-d")});
    test.setCapture(withCollectibles(background, {{50, 60}, {400, 300}}));
    test.click("takescreenButton");
    test.click("findButton");

    // The run itself completes: count, difference, debug pictures.
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("2"));
    QVERIFY(QFile::exists(QStringLiteral("ostrel.png")));
    // The whole message is compared, so both the file name and the system's reason must reach the
    // user.
    QCOMPARE(test.status(), QStringLiteral("Could not write results.dat: %1").arg(reason));
}

void tst_MainWindow::saveAfterCapture()
{
    WorkFolder folder;
    WindowUnderTest test;
    QVERIFY(!test.window->isBackgroundReady());
    // The patch becomes part of the saved background. The search further down therefore compares
    // the capture with itself and has to count 0, although a patch is plainly there.
    const QImage capture = withCollectibles(mapPicture(), {{30, 30}});
    test.setCapture(capture);
    test.click("takescreenButton");
    test.click("savebgButton");

    QVERIFY(test.window->isBackgroundReady());
    QCOMPARE(QImage(QStringLiteral("background.png")).convertToFormat(QImage::Format_RGB32),
             capture);
    // The folder must hold nothing else, so a temporary file left behind by saving would fail
    // here.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("background.png")});
    test.click("findButton");
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("0"));
    QVERIFY(test.status().isEmpty());
}

void tst_MainWindow::saveFailureKeepsOldBackground_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("read-only folder") << false;
    QTest::newRow("disk full while writing") << true;
}

void tst_MainWindow::saveFailureKeepsOldBackground()
{
    QFETCH(bool, diskFull);

    WorkFolder folder;
    // An older background of another size: it must neither be lost nor accepted.
    mapPicture(QSize(320, 240)).save(QStringLiteral("background.png"));
    const QByteArray old = readAll(QStringLiteral("background.png"));
    WindowUnderTest test;
    test.setCapture(mapPicture());
    test.click("takescreenButton");
    // The old picture is readable and raised no message at startup; only Take Screen, comparing
    // 320 by 240 with 640 by 480, finds the mismatch.
    QCOMPARE(test.boxes.texts, QStringList{QStringLiteral("Background file has wrong resolution!")});

    QString reason;
    if (diskFull) {
        // Lives just for the click: at the end of this block the destructor restores the limit,
        // before the checks below.
        FileSizeLimit limit(4096);
        test.click("savebgButton");
        reason = QStringLiteral("File too large");
    } else {
        // This forbids new files in the folder but not writing into the existing background.png,
        // so the expected refusal arises when saving has to create a file beside it.
        QFile::setPermissions(QDir::currentPath(), QFile::ReadOwner | QFile::ExeOwner);
        // Root is not bound by permission bits, so the test finds out by trying. If the open
        // fails, no probe file is left to disturb the file list checked at the end.
        QFile probe(QStringLiteral("probe"));
        const bool writable = probe.open(QIODevice::WriteOnly);
        if (writable) {
            // QSKIP leaves the function at once, so the permissions have to be put back before it.
            QFile::setPermissions(QDir::currentPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("Running as root: a folder without write permission is still writable");
        }
        test.click("savebgButton");
        // Restored before any check can return early, because entries of a folder without write
        // permission cannot be deleted.
        QFile::setPermissions(QDir::currentPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        reason = QStringLiteral("Permission denied");
    }

    // Compared byte by byte, so even a rewrite with the same picture but another encoding would be
    // noticed.
    QCOMPARE(readAll(QStringLiteral("background.png")), old);
    QVERIFY(!test.window->isBackgroundReady());
    QVERIFY2(test.status().startsWith(QLatin1String("Could not save background.png: ")),
             qPrintable(test.status()));
    // The beginning and the reason are checked separately, which leaves room for other words
    // between them.
    QVERIFY2(test.status().contains(reason), qPrintable(test.status()));
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("background.png")});
}

void tst_MainWindow::saveWithoutCapture()
{
    WorkFolder folder;
    {
        // The inner block destroys this window before the second one is built, so the second
        // starts afresh with the new file.
        WindowUnderTest test;
        test.click("savebgButton");
        QVERIFY(!QFile::exists(QStringLiteral("background.png")));
        QVERIFY(!test.window->isBackgroundReady());
        // With neither a capture nor an old background there is nothing to save, and the user is
        // told so in the same words as for a failed write.
        QVERIFY(test.status().startsWith(QLatin1String("Could not save background.png: ")));
    }
    // An existing background is reloaded and, with no capture to compare, accepted.
    mapPicture(QSize(32, 24)).save(QStringLiteral("background.png"));
    const QByteArray old = readAll(QStringLiteral("background.png"));
    WindowUnderTest test;
    test.click("savebgButton");
    QVERIFY(test.window->isBackgroundReady());
    // Without a capture the click must not touch the file; it only takes in what is already there.
    QCOMPARE(readAll(QStringLiteral("background.png")), old);
}

void tst_MainWindow::showBackground()
{
    WorkFolder folder;
    WindowUnderTest withoutBackground;
    const QImage capture = withCollectibles(mapPicture(), {{100, 100}});
    withoutBackground.setCapture(capture);
    withoutBackground.click("takescreenButton");
    // Without a background, Show BG has nothing to display and must leave the captured pixmap in
    // place, which an unchanged key proves.
    const qint64 shown = withoutBackground.window->currentScreenPixmap().cacheKey();
    withoutBackground.click("showbgButton");
    QCOMPARE(withoutBackground.window->currentScreenPixmap().cacheKey(), shown);

    const QImage background = mapPicture();
    background.save(QStringLiteral("background.png"));
    // A second window is needed because the first was built before background.png existed.
    WindowUnderTest test;
    test.setCapture(capture);
    test.click("takescreenButton");
    test.click("showbgButton");
    QCOMPARE(test.window->currentScreenPixmap().toImage().convertToFormat(QImage::Format_RGB32),
             background);
    // Show BG changes only what is displayed. The image that Find Objects compares is held apart
    // from it and still has the patch.
    QCOMPARE(test.window->currentScreenImage(), capture);

    // Find still compares the capture, then shows it marked.
    test.click("findButton");
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("1"));
    // The patch at 100, 100 is reported at 105, 105, and its circle's top lies 19 pixels higher,
    // at y = 86.
    QCOMPARE(test.window->currentScreenPixmap().toImage().pixel(105, 86), qRgb(255, 0, 0));
}

void tst_MainWindow::loadScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("ready");

    QTest::newRow("fitting") << "fitting" << true << true;
    // One column less, 639 by 480, is enough: the sizes must match exactly for the background to
    // stay ready.
    QTest::newRow("another size") << "smaller" << true << false;
    // A failed load keeps the earlier capture, which still fits the background, so the window
    // remains ready.
    QTest::newRow("missing") << "missing" << false << true;
    QTest::newRow("not an image") << "text" << false << true;
    // QPainter cannot draw on an indexed image, so the circle appears only if the loaded picture
    // has been converted first.
    QTest::newRow("palette png, circles must still show") << "palette" << true << true;
}

void tst_MainWindow::loadScreen()
{
    QFETCH(QString, screen);
    QFETCH(bool, loads);
    QFETCH(bool, ready);

    WorkFolder folder;
    const QImage background = mapPicture();
    background.save(QStringLiteral("background.png"));
    const QImage stored = withCollectibles(background, {{100, 100}});
    if (screen == QLatin1String("fitting"))
        stored.save(QStringLiteral("screen.png"));
    else if (screen == QLatin1String("smaller"))
        stored.copy(0, 0, 639, 480).save(QStringLiteral("screen.png"));
    else if (screen == QLatin1String("text"))
        writeFile(QStringLiteral("screen.png"), "not a picture");
    else if (screen == QLatin1String("palette"))
        stored.convertToFormat(QImage::Format_Indexed8).save(QStringLiteral("screen.png"));

    WindowUnderTest test({QStringLiteral("-d")});
    test.setCapture(background);
    test.click("takescreenButton");
    // Made compact beforehand, so that the size check below can tell whether Load Screen enlarges
    // the window.
    test.click("resizeButton");
    test.click("debugloadButton");

    QCOMPARE(test.window->isBackgroundReady(), ready);
    QCOMPARE(test.window->size(), QSize(100, 50));
    // A size mismatch found here raises no message box, unlike the one found by Take Screen.
    QVERIFY(test.boxes.texts.isEmpty());
    // The capture equals the plain background and only the stored picture has a patch, so the
    // pixels reveal which of the two the window now holds.
    const QImage expected = loads ? stored : background;
    const QImage screenImage = test.window->currentScreenImage();
    QCOMPARE(screenImage.size(), loads && !ready ? QSize(639, 480) : QSize(640, 480));
    // The expected picture is cropped to the size actually held, so this one comparison also
    // serves the row that is 639 wide.
    QCOMPARE(screenImage.convertToFormat(QImage::Format_RGB32),
             expected.copy(QRect(QPoint(0, 0), screenImage.size())));
    QCOMPARE(test.status().isEmpty(), loads);
    if (!loads)
        QVERIFY(test.status().startsWith(QLatin1String("Could not load screen.png: ")));

    if (ready) {
        test.click("findButton");
        // The single patch comes from the file, so a count of 1 proves that Find Objects used the
        // loaded picture; after a failed load it compares two equal pictures and counts 0.
        QCOMPARE(test.widget<QLabel>("countlabel")->text(), loads ? QStringLiteral("1") : QStringLiteral("0"));
        if (loads)
            QCOMPARE(test.window->currentScreenImage().pixel(105, 86), qRgb(255, 0, 0));
    }
}

void tst_MainWindow::loadScreenComparesSizesOnly()
{
    WorkFolder folder;
    WindowUnderTest test({QStringLiteral("-d")});
    // No background and no screen: both empty, so they count as equal.
    test.click("debugloadButton");
    QVERIFY(test.window->isBackgroundReady());
    // Searching a pair of empty images has to finish normally, with a count of 0 and an empty
    // results.dat.
    test.click("findButton");
    QCOMPARE(test.widget<QLabel>("countlabel")->text(), QStringLiteral("0"));
    QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray());

    mapPicture().save(QStringLiteral("screen.png"));
    test.click("debugloadButton");
    // The screen now measures 640 by 480 while the background is still empty, so the sizes differ
    // and readiness is withdrawn.
    QVERIFY(!test.window->isBackgroundReady());
}

// One application object serves all tests here; the -d switch reaches a window through
// WindowUnderTest, not through the arguments of the test program.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
