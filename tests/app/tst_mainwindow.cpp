/*
 * Drives the main window as a user would: pictures are put in the current folder, the window is
 * handed a capture, buttons are clicked by object name, and then labels, status line, message
 * boxes and written files are checked. Most tests run from a table: a slot ending in _data adds
 * the rows, and the slot without the suffix fetches one row at a time. Font, current folder,
 * process limits and forced shortages belong to the whole process, so small guard objects change
 * them and put them back when a scope ends, even after a failed check. Files that the window reads
 * at startup must be in place before it is constructed.
 */
#include "app/mainwindowform.h"
#include "collectibles.h"
#include "files/imagefiles.h"
#include "memory/shortage.h"
#include "windowfixture.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QMenuBar>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// startupMessage compares this with the whole text of the message box, so every letter, space and
// line break has to stay the same as in the window's own text.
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

// True only when the file opened and write took every byte; an empty array succeeds too, as 0 ==
// 0. WriteOnly empties an existing file first, so nothing of its old content stays behind the new
// bytes. The file is closed on return, before a caller reads it.
bool writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The path is joined at compile time from a macro that must expand to a string literal. A picture
// of the size in the name has 32768 * 32768 = 1,073,741,824 pixels, against the limit of 40
// megapixels that saveFailureKeepsOldBackground expects.
const QString bomb = QStringLiteral(OSTREL_TEST_DATA "/mono-32768x32768.png");

// Sets the application's font for one test, as a user's desktop font would be.
struct ApplicationFont
{
    explicit ApplicationFont(const QFont &font) { QApplication::setFont(font); }
    // Runs on every way out of a test, including the return hidden in a failed QCOMPARE, so the
    // next row starts with the usual font.
    ~ApplicationFont() { QApplication::setFont(saved); }
    // Initialised before the constructor's body runs, so it holds the font from before setFont.
    QFont saved = QApplication::font();
};

#ifdef Q_OS_UNIX
// Puts a FIFO at `name`, or a link to one next to it when `viaLink`.
bool makeFifo(const QString &name, bool viaLink = false)
{
    // With `viaLink`, "results.dat" becomes a link and the FIFO itself is "results.dat.fifo"; a
    // test can then look at the FIFO by its own name after the window has dealt with the link.
    const QString fifo = viaLink ? name + QStringLiteral(".fifo") : name;
    // mkfifo and QFile::link both fail when their name is taken, so a caller has to remove an
    // existing file first.
    if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return false;
    return !viaLink || QFile::link(fifo, name);
}

// Leaves the process only `headroom` bytes of address space beyond what it
// uses now, until the end of a test.
struct AddressSpaceLimit
{
    explicit AddressSpaceLimit(qint64 headroom)
    {
        // The destructor needs the old limits, so they are read before anything is changed.
        getrlimit(RLIMIT_AS, &saved);
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 used = 0;
        if (status.open(QIODevice::ReadOnly)) {
            // A line such as "VmSize:   123456 kB" loses its 7 characters of label, is trimmed to
            // "123456 kB" and split at the space; 123456 * 1024 is then the size in bytes.
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit stays, which is what lets an unprivileged
        // process raise the soft one again in the destructor. Memory that is already mapped stays
        // usable; only new mappings are refused.
        limit.rlim_cur = rlim_t(used + headroom);
        setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved); }
    rlimit saved{};
};

// Sets a file size limit and puts the old one back at the end of a test. The
// signal the system sends past it is left as it is: the window must cope.
struct FileSizeLimit
{
    // The limit holds for every file the process writes, not only the window's. It should
    // therefore live just around the click, after the test has written its own files. A write past
    // it fails with the "File too large" that the rows expect.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved{};
};

// Tests ask these constants at run time and skip a row, so the tables are the same on every
// platform and the log shows what was left out.
const bool processLimits = true;
const bool fifos = true;
#else
// Windows has neither FIFOs in the file system nor limits that a process
// sets on itself.
bool makeFifo(const QString &, bool = false)
{
    // Reports failure, so a test has to look at `fifos` and skip before it calls this, or its
    // QVERIFY fails.
    return false;
}
// Does nothing, but takes the same argument as the Unix one, so the tests compile without
// conditions of their own.
struct AddressSpaceLimit
{
    explicit AddressSpaceLimit(qint64) { }
};
struct FileSizeLimit
{
    // rlim_t comes from a Unix header, hence the plain qint64 here.
    explicit FileSizeLimit(qint64) { }
};
const bool processLimits = false;
const bool fifos = false;
#endif

// What a row puts where the window reads a picture.
enum class Input {
    Missing,
    Picture,
    CroppedPicture,
    PalettePicture,
    Text,
    TruncatedPng,
    Fifo,
    Bomb
};

// Puts `picture` at `name` in the form `input`.
bool putInput(Input input, const QString &name, const QImage &picture)
{
    // The result says whether the setup worked, not whether the window can read the file. Missing
    // is therefore a success with nothing to do.
    switch (input) {
    case Input::Missing:
        return true;
    case Input::Picture:
        return picture.save(name);
    case Input::CroppedPicture:
        // One column narrower: 640x480 becomes 639x480, the smallest difference in width that the
        // window's size comparison can meet.
        return picture.copy(0, 0, picture.width() - 1, picture.height()).save(name);
    case Input::PalettePicture:
        // QPainter cannot paint on an indexed image, so the window has to convert such a picture
        // before it can draw circles on it.
        return picture.convertToFormat(QImage::Format_Indexed8).save(name);
    case Input::Text:
        return writeBytes(name, "not a picture\n");
    case Input::TruncatedPng: {
        // The picture is encoded in memory first, then only the first half of the bytes is
        // written. The file still begins like a PNG, so it opens as one and fails later, while its
        // pixels are read.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        return picture.save(&buffer, "PNG") && writeBytes(name, png.left(png.size() / 2));
    }
    case Input::Fifo:
        return makeFifo(name);
    case Input::Bomb:
        // QFile::copy does not overwrite: this fails when `name` already exists.
        return QFile::copy(bomb, name);
    }
    // Reached only for a value outside the enum.
    return false;
}

// What stands in the way of a write.
enum class Obstacle {
    Folder, // a folder of the file's name
    LinkToFifo, // a link to a FIFO that nobody reads
    FullDisk, // a file size limit of 10 bytes
    LinkToInput, // a symbolic link to a picture the window reads
    // A second name for the same file. Unlike a symbolic link it does not show as a link, so only
    // comparing the identity of the two files reveals it.
    HardLinkToInput,
};

// Takes away the working folder's write permission while it lives.
struct ReadOnlyFolder
{
    ReadOnlyFolder()
    {
        // Without write permission on the folder no file can be created, renamed or removed in it,
        // while existing files can still be read. The path is asked for again in the destructor,
        // so the current folder must not change in between.
        QFile::setPermissions(QDir::currentPath(), QFile::ReadOwner | QFile::ExeOwner);
    }
    ~ReadOnlyFolder()
    {
        // Gives the write permission back, without which the files in the folder could not be
        // cleaned up either.
        QFile::setPermissions(QDir::currentPath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Stands in the way of a save while it lives; null when this system cannot.
using Obstruction = std::function<std::shared_ptr<void>()>;

// Tries the obstruction out before relying on it: root may write in spite of the permissions, and
// then the probe opens and null is returned. In that case the local pointer was the only owner, so
// the permissions are put back at once. The returned pointer to void still runs the destructor of
// ReadOnlyFolder.
std::shared_ptr<void> readOnlyFolder()
{
    auto readOnly = std::make_shared<ReadOnlyFolder>();
    QFile probe(QStringLiteral("probe"));
    return probe.open(QIODevice::WriteOnly) ? nullptr : readOnly;
}

// The one kind of memory a row takes away, if any.
using Shortage = std::optional<memory::Need>;

} // namespace

// Needed to carry these types through QTest::addColumn and QFETCH, which store values in a
// QVariant. The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Shortage)
Q_DECLARE_METATYPE(Input)
Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(Obstruction)

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared. One that ends in _data is not
    // a test: it fills the table for the slot without the suffix, which then runs once per row.
    void formWidgets_data();
    void formWidgets();
    void richTextLabel();
    void startState();
    void startupMessage_data();
    void startupMessage();
    void everyButtonReachesItsSlot();
    void countLabelsReadInFull_data();
    void countLabelsReadInFull();
    void countOfManyFindsInAWideFont();

    void findWritesResultsInScanOrder();
    void findWithoutFinds();
    void findInDebugMode();
    void writeFailuresAreReported_data();
    void writeFailuresAreReported();
    void findWhenMemoryIsShort_data();
    void findWhenMemoryIsShort();
    void findAndShowBackgroundSayWhyNot_data();
    void findAndShowBackgroundSayWhyNot();
    void countBelongsToItsCapture();
    void findSuggestsMovedMap_data();
    void findSuggestsMovedMap();

    void saveAfterCapture();
    void saveFailureKeepsOldBackground_data();
    void saveFailureKeepsOldBackground();
    void saveWithoutCapture();
    void showBackground();
    void loadScreen_data();
    void loadScreen();
    void loadScreenComparesSizesOnly();
};

// Rows are the widgets by object name. An empty text ("") is compared, while a null one
// (QString()) skips the comparison; the zoom hint uses the latter because richTextLabel checks its
// markup.
void tst_MainWindow::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");
    // Sized to its text from here (see countLabelsReadInFull): the geometry is
    // where it starts, and it may only move right.
    QTest::addColumn<bool>("fitted");

    // Size of the application's default font, which depends on the system. Widgets without a size
    // of their own must follow it, while the labels with 12 must not.
    const int plain = QFont().pointSize();
    QTest::newRow("take screen") << "takescreenButton" << QRect(10, 5, 75, 23) << "Take Screen"
                                 << plain << false;
    QTest::newRow("find") << "findButton" << QRect(100, 5, 75, 23) << "Find Objects" << plain
                          << false;
    QTest::newRow("preview, emptied")
        << "screenlabel" << QRect(10, 40, 640, 480) << "" << plain << false;
    QTest::newRow("shrink") << "resizeButton" << QRect(190, 5, 31, 23) << "<<" << plain << false;
    QTest::newRow("save background")
        << "savebgButton" << QRect(570, 5, 75, 23) << "Save as BG" << plain << false;
    QTest::newRow("load screen") << "debugloadButton" << QRect(375, 5, 75, 23) << "Load Screen"
                                 << plain << false;
    QTest::newRow("discovered") << "fixlabel" << QRect(240, 10, 91, 16) << "Discovered:" << 12
                                << true;
    QTest::newRow("count") << "countlabel" << QRect(330, 10, 31, 16) << "0" << 12 << true;
    QTest::newRow("zoom hint") << "fixlabel_2" << QRect(360, 0, 101, 35) << QString() << 12
                               << false;
    QTest::newRow("show background")
        << "showbgButton" << QRect(480, 5, 75, 23) << "Show BG" << plain << false;
}

void tst_MainWindow::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pointSize);
    QFETCH(bool, fitted);

    MapWindow test(noBackground);
    QWidget *central = test.window->centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));
    // Without a layout the positions in the table are exact pixels; a layout would move the
    // widgets as soon as the window changed size.
    QCOMPARE(central->layout(), nullptr);

    auto *widget = test.window->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), central);
    // A fitted label may have moved right to make room, so x has only a lower bound. Its real
    // geometry then replaces the expected one, which the check after the resize compares with.
    if (fitted) {
        QVERIFY(widget->x() >= geometry.x());
        QCOMPARE(widget->y(), geometry.y());
        QCOMPARE(widget->height(), geometry.height());
        geometry = widget->geometry();
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QCOMPARE(widget->font().pointSize(), pointSize);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (!text.isNull())
        QCOMPARE(qobject_cast<QLabel *>(widget)->text(), text);

    // The central widget has no layout: growing the window moves nothing.
    test.window->resize(660, 560);
    QCOMPARE(widget->geometry(), geometry);
}

// Checks what the formWidgets row for this label leaves out: its text, which is markup.
void tst_MainWindow::richTextLabel()
{
    MapWindow test(noBackground);
    auto *label = test.widget<QLabel>("fixlabel_2");
    QVERIFY(Qt::mightBeRichText(label->text()));
    // Lets Qt turn the markup into plain text, so that the check depends on the words and line
    // breaks shown, not on how the tags are written.
    QTextDocument document;
    document.setHtml(label->text());
    QCOMPARE(document.toPlainText(), QStringLiteral("Zoom out as\nfar as possible!"));
    // The size shown comes from the markup and overrides the widget's own font, which formWidgets
    // expects to be 12 pt.
    QVERIFY(label->text().contains(QLatin1String("font-size:10pt")));
    QCOMPARE(test.window->menuBar()->objectName(), QStringLiteral("menuBar"));
    QCOMPARE(test.window->statusBar()->objectName(), QStringLiteral("statusBar"));
}

void tst_MainWindow::startState()
{
    MapWindow test;
    QCOMPARE(test.window->windowTitle(), QStringLiteral("Ostrel Finder build 13-10-21"));
    // The buttons' positions depend on this width: "Find Objects" starts at x = 100, the first
    // pixel outside the compact window, so the loop below compares with x() < 100.
    QCOMPARE(test.window->size(), QSize(100, 50));
    QVERIFY(test.widget("screenlabel")->isHidden());
    QVERIFY(test.widget("findButton")->isHidden());
    // The window is not shown yet, so isVisible would be false for every widget. isVisibleTo tells
    // whether the widget would appear once the window does.
    QVERIFY(test.widget("fixlabel_2")->isVisibleTo(test.window.get()));
    QVERIFY(test.widget("debugloadButton")->isHidden());

    // Only "Take Screen" starts inside the compact window.
    for (auto *button : test.window->findChildren<QPushButton *>())
        QCOMPARE(button->x() < 100, button->objectName() == QLatin1String("takescreenButton"));
    // Showing a window can change its size, for instance to make room for its contents, so the
    // compact size is checked again once the window is on screen.
    test.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(test.window.get()));
    QCOMPARE(test.window->size(), QSize(100, 50));
}

// Any readable picture makes the background ready here, whatever its size, because there is no
// capture yet to compare it with.
void tst_MainWindow::startupMessage_data()
{
    QTest::addColumn<Input>("background");
    QTest::addColumn<bool>("ready");

    QTest::newRow("missing file") << Input::Missing << false;
    QTest::newRow("text, not an image") << Input::Text << false;
    QTest::newRow("truncated png") << Input::TruncatedPng << false;
    QTest::newRow("valid png of another size") << Input::Picture << true;
    QTest::newRow("a FIFO does not keep the window from appearing") << Input::Fifo << false;
    QTest::newRow("a decompression bomb is refused") << Input::Bomb << false;
}

void tst_MainWindow::startupMessage()
{
    QFETCH(Input, background);
    QFETCH(bool, ready);
    if (background == Input::Fifo && !fifos)
        QSKIP("This system cannot make a FIFO");

    // Construction order matters: the folder first, then the file in it, then the window, which
    // reads the background while it is being built.
    WorkFolder folder;
    QVERIFY(putInput(background, QStringLiteral("background.png"), mapPicture(QSize(64, 48))));
    QString reason;
    // Asks the reader directly for its reason, so the expected detail follows the wording of
    // files::readImage instead of repeating it for each row. The row that is ready ignores it.
    files::readImage(QStringLiteral("background.png"), &reason);
    WindowUnderTest test;
    QCOMPARE(test.window->isBackgroundReady(), ready);
    // Compares the whole list, so a second box fails the test as much as a missing one.
    QCOMPARE(test.boxes.texts, ready ? QStringList() : QStringList{instructions});
    // Says what is wrong with the file, not only that it was not found.
    if (!ready)
        QCOMPARE(test.boxes.details, QStringList{QStringLiteral("background.png: ") + reason});
    // The message came before the window was ever shown.
    QVERIFY(!test.window->isVisible());
    QCOMPARE(test.window->size(), QSize(100, 50));
}

// Follows one chain in which each click needs the one before: Save as BG needs the capture from
// Take Screen, and Find needs the background just saved. Each step checks an effect that only its
// own slot has at that point. Debug mode is used because startState expects Load Screen to be
// hidden otherwise.
void tst_MainWindow::everyButtonReachesItsSlot()
{
    MapWindow test(noBackground, Mode::Debug);
    const QImage capture = mapPicture();
    capture.save(QStringLiteral("screen.png"));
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
    // A pixmap's cache key changes when the window puts another picture in its place, so this
    // shows that the slot ran without comparing pixels.
    const qint64 before = test.window->currentScreenPixmap().cacheKey();
    test.click("showbgButton");
    QVERIFY(test.window->currentScreenPixmap().cacheKey() != before);
    // With the file gone the load must fail, and its message naming screen.png proves that the
    // button is connected.
    QFile::remove(QStringLiteral("screen.png"));
    test.click("debugloadButton");
    QVERIFY(test.status().contains(QLatin1String("screen.png")));
}

// Makes 3 fonts * 3 counts * 2 modes = 18 rows. `formSize` is true in just two of them, the system
// font at normal spacing with "0" in either mode; the others may shrink the font to fit.
void tst_MainWindow::countLabelsReadInFull_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("debug");
    // The usual case keeps the form's 12 pt.
    QTest::addColumn<bool>("formSize");

    struct Font
    {
        const char *name;
        QString family;
        int spacing;
    };
    // The last value is a percentage: 100 is the font's normal spacing, 130 makes each character
    // advance 30 percent wider.
    const Font fonts[] = {{"system font", QString(), 100},
                          {"wide monospaced font", QStringLiteral("DejaVu Sans Mono"), 100},
                          {"wide letter spacing", QString(), 130}};
    for (const Font &font : fonts)
        for (const char *count : {"0", "1225", "99999"})
            for (bool debug : {false, true})
                QTest::addRow("%s, %s finds%s", font.name, count, debug ? ", debug mode" : "")
                    << font.family << font.spacing << QString::fromLatin1(count) << debug
                    << (font.family.isEmpty() && font.spacing == 100 && !qstrcmp(count, "0"));
}

// "1225" read "122" and the colon of "Discovered:" was cut in a wider font.
void tst_MainWindow::countLabelsReadInFull()
{
    QFETCH(QString, family);
    QFETCH(int, spacing);
    QFETCH(QString, count);
    QFETCH(bool, debug);
    QFETCH(bool, formSize);

    QFont font = QApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    // Has to come before the form is set up, as the labels take their family and spacing from the
    // application's font.
    ApplicationFont wide(font);
    // The form is set up on a bare window, without the main window's class. That is why the test
    // itself hides the widget that the chosen mode does not show.
    QMainWindow host;
    MainWindowForm form;
    form.setupUi(&host);
    // The row ends at "Load Screen" in debug mode, at the zoom hint otherwise.
    QWidget *next = debug ? static_cast<QWidget *>(form.debugloadButton) : form.fixlabel_2;
    (debug ? static_cast<QWidget *>(form.fixlabel_2) : form.debugloadButton)->hide();
    form.countlabel->setText(count);
    // Called once the row is final, with the text set and one neighbour hidden. Both labels have
    // to fit between x = 240 and the next widget: 120 pixels up to the zoom hint at 360, or 135 up
    // to "Load Screen" at 375.
    form.fitCountLabels();

    for (QLabel *label : {form.fixlabel, form.countlabel}) {
        // Measured with the font the label has after the fit, so widening the label and shrinking
        // its font are both accepted.
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(needed <= label->width(),
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3 at %4 pt")
                                .arg(label->text())
                                .arg(needed)
                                .arg(label->width())
                                .arg(label->font().pointSizeF())));
        QCOMPARE(label->y(), 10);
        // A lower bound, since otherwise a font too small to read would pass as a fit.
        QVERIFY(label->font().pointSizeF() >= 6);
    }
    QCOMPARE(form.fixlabel->x(), 240);
    // right() is the last pixel inside a rectangle (x + width - 1), so being greater than it means
    // that the labels do not overlap.
    QVERIFY(form.countlabel->x() > form.fixlabel->geometry().right());
    QVERIFY(form.countlabel->geometry().right() < next->x());
    QCOMPARE(form.countlabel->font(), form.fixlabel->font());
    if (formSize)
        QCOMPARE(form.fixlabel->font().pointSizeF(), 12.0);
}

// The same check as countLabelsReadInFull, but through the real window: the fit has to happen
// again when a run sets a longer count, not only when the form is set up.
void tst_MainWindow::countOfManyFindsInAWideFont()
{
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    ApplicationFont wide(font);
    MapWindow test(QSize(1750, 1750));
    // 35 by 35 collectibles, 50 pixels apart.
    QList<QPoint> places;
    // x takes the values 20, 70, ... 1720, which are 35 steps, and so does y: 35 * 35 = 1225
    // finds, the four-digit count expected below.
    for (int x = 20; x < 1750; x += 50)
        for (int y = 20; y < 1750; y += 50)
            places << QPoint(x, y);
    test.take(withCollectibles(test.background, places));
    test.click("findButton");

    auto *count = test.widget<QLabel>("countlabel");
    QCOMPARE(count->text(), QStringLiteral("1225"));
    QVERIFY(QFontMetrics(count->font()).horizontalAdvance(count->text()) <= count->width());
    QVERIFY(count->geometry().right() < test.widget("fixlabel_2")->x());
}

// The places are given out of order. The results come sorted by x and then by y, because the scan
// goes down one column after another; a scan by rows would start with the place at y = 50. Each
// reported position is the place plus 5 in both directions: 100, 200 gives 105 205.
void tst_MainWindow::findWritesResultsInScanOrder()
{
    MapWindow test;
    test.take(withCollectibles(test.background, {{300, 50}, {100, 400}, {100, 200}}));
    test.click("findButton");

    QCOMPARE(readAll(QStringLiteral("results.dat")),
             textLines("Found something near 105 205\n"
                       "Found something near 105 405\n"
                       "Found something near 305 55\n"));
    QCOMPARE(test.count(), QStringLiteral("3"));
    // The circle's top passes just below the box's upper edge.
    const QImage marked = test.window->currentScreenImage();
    // 14 pixels above the collectible placed at y = 200. showBackground and loadScreen use the
    // same offset: 100 - 14 = 86.
    QCOMPARE(marked.pixel(105, 186), qRgb(255, 0, 0));
    // A pixmap's pixel format depends on the platform, so the format is made equal before the
    // pixels are compared.
    QCOMPARE(test.window->currentScreenPixmap().toImage().convertToFormat(marked.format()), marked);
    QCOMPARE(test.window->currentDifferenceImage().pixel(110, 210), qRgb(0, 0, 255));
    QVERIFY(test.status().isEmpty());
    // The difference picture is written to disk in debug mode only; findInDebugMode covers that
    // side.
    QVERIFY(!QFile::exists(QStringLiteral("ostrel.png")));
}

// A capture equal to the background is a complete run: the file is written empty and the count is
// "0", not blank.
void tst_MainWindow::findWithoutFinds()
{
    MapWindow test;
    test.take(test.background);
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    test.click("findButton");

    // Asked for separately, as empty content alone does not prove that there is a file.
    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
    QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray());
    QCOMPARE(test.count(), QStringLiteral("0"));
    QCOMPARE(test.widget<QLabel>("screenlabel")->pixmap().toImage(), preview);
}

void tst_MainWindow::findInDebugMode()
{
    MapWindow test(QSize(640, 480), Mode::Debug);
    test.take(withCollectibles(test.background, {{200, 200}}));
    test.click("findButton");

    QCOMPARE(test.status(), QString());
    const QImage difference = test.window->currentDifferenceImage();
    QCOMPARE(difference.format(), QImage::Format_RGB32);
    // A PNG may load in another pixel format than it was saved from. Both sides are brought to
    // RGB32 so that only colours are compared.
    QCOMPARE(QImage(QStringLiteral("ostrel.png")).convertToFormat(QImage::Format_RGB32),
             difference);
    QCOMPARE(QImage(QStringLiteral("current.png")).convertToFormat(QImage::Format_RGB32),
             test.window->currentScreenImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(difference.pixel(215, 215), qRgb(0, 0, 255));
    // The preview shows the difference: black, with the blue square.
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    // The preview has the capture's size, so the positions below are the same in both pictures.
    QCOMPARE(preview.size(), QSize(640, 480));
    QCOMPARE(preview.pixel(210, 210), qRgb(0, 0, 255));
    QCOMPARE(preview.pixel(10, 10), qRgb(0, 0, 0));

    // Every run rewrites both files.
    QFile::remove(QStringLiteral("ostrel.png"));
    QFile::remove(QStringLiteral("current.png"));
    // The capture has not changed since the first run; the files must come back even so.
    test.click("findButton");
    QVERIFY(QFile::exists(QStringLiteral("ostrel.png")));
    QVERIFY(QFile::exists(QStringLiteral("current.png")));
}

// Each row names a button, the file it writes, what stands in the way and the part of the status
// line that must appear. The rows with an input check that the window notices when an output and
// an input are the same file, through either kind of link.
void tst_MainWindow::writeFailuresAreReported_data()
{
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

void tst_MainWindow::writeFailuresAreReported()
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
    // 25 bytes of earlier results, written before any limit applies. The full disk row expects
    // exactly these back.
    QVERIFY(writeBytes(QStringLiteral("results.dat"), oldResults));
    QByteArray inputBytes;
    // Folders, FIFOs and links need the name to be free. The full disk row keeps the file, since
    // its old content is what the test looks for afterwards.
    if (obstacle != Obstacle::FullDisk)
        QFile::remove(file);
    switch (obstacle) {
    case Obstacle::Folder:
        QVERIFY(QDir().mkdir(file));
        break;
    case Obstacle::LinkToFifo:
        if (!fifos)
            QSKIP("This system cannot make a FIFO");
        QVERIFY(makeFifo(file, true));
        break;
    case Obstacle::FullDisk:
        if (!processLimits)
            QSKIP("This system cannot limit the size of a file");
        // Nothing to set up yet: the limit starts only around the click, or it would also hit the
        // files and pictures that the test writes itself.
        break;
    case Obstacle::LinkToInput:
    case Obstacle::HardLinkToInput:
        // background.png is already in the folder for the Find rows; screen.png has to be made
        // before something can link to it.
        if (!QFile::exists(input))
            background.save(input);
        // Kept to prove later that the window did not write through the link into its own input.
        inputBytes = readAll(input);
        if (obstacle == Obstacle::HardLinkToInput) {
#ifdef Q_OS_UNIX
            QCOMPARE(
                link(QFile::encodeName(input).constData(), QFile::encodeName(file).constData()), 0);
#else
            QSKIP("Hard links are made with a POSIX call here");
#endif
        } else {
#ifdef Q_OS_WIN
            QSKIP("QFile::link makes a shortcut file on Windows, not a link");
#endif
            QVERIFY(QFile::link(input, file));
        }
        break;
    }

    // Started with -d so that Find also writes ostrel.png and current.png, which some rows put an
    // obstacle in front of.
    WindowUnderTest test({QStringLiteral("-d")});
    test.take(withCollectibles(background, {{50, 60}, {400, 300}}));
    {
        // Ends with this block, before the checks read files and print messages.
        std::unique_ptr<FileSizeLimit> limit;
        if (obstacle == Obstacle::FullDisk)
            limit = std::make_unique<FileSizeLimit>(10);
        test.click(qPrintable(button));
    }

    // Looks for the row's problem within the line, because one run can report several. On the full
    // disk both debug pictures go past 10 bytes as well.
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
        // Empty for the rows without an input, which skip this block.
        QCOMPARE(readAll(input), inputBytes);
        // A hard link never shows as a symbolic link, so that row only has the bytes to go by.
        QVERIFY(QFileInfo(file).isSymLink() || obstacle == Obstacle::HardLinkToInput);
    }
}

// Short of memory, Find says so in one message and keeps the previous
// results; it never crashes and never reports an answer for pixels it did not
// examine. A row either leaves the process some address space or takes away
// exactly one kind of memory, or every new thread, whatever came before.
void tst_MainWindow::findWhenMemoryIsShort_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("headroom"); // MB of address space left; 0 for no limit
    QTest::addColumn<Shortage>("shortOf");
    QTest::addColumn<QString>("problem"); // the whole status line; empty when all went well
    QTest::addColumn<bool>("examined");

    // The same size stands in every message: it is that of the capture, not the number of bytes
    // that were missing.
    const QString noRun = QStringLiteral("Could not find objects: not enough memory for 4096x2048");
    const QString noResults
        = QStringLiteral("Could not write results.dat: not enough memory for 4096x2048");
    const Shortage none;
    const Mode normal = Mode::Normal, debug = Mode::Debug;
    // One picture takes 4096 * 2048 * 4 bytes = 32 MB, so 8 MB cannot hold the difference picture,
    // while the 1000 MB of the next row could hold about 31 of them.
    QTest::newRow("8 MB to spare, no room for the difference picture")
        << normal << 8 << none << noRun << false;
    QTest::newRow("1000 MB to spare, room for everything")
        << normal << 1000 << none << QString() << true;
    QTest::newRow("no memory for the difference picture")
        << normal << 0 << Shortage(memory::Need::Picture) << noRun << false;
    QTest::newRow("no memory for the scan's buffers")
        << normal << 0 << Shortage(memory::Need::Buffer) << noRun << false;
    // The scan is complete by the time the write fails, so the count is shown and `examined` is
    // true although the results file stays old.
    QTest::newRow("no memory to write the results")
        << normal << 0 << Shortage(memory::Need::WriteBuffer) << noResults << true;
    // One failed file does not stop the next: the three problems are joined with "; " in the order
    // results.dat, ostrel.png, current.png.
    QTest::newRow("debug mode, no memory to write any file")
        << debug << 0 << Shortage(memory::Need::WriteBuffer)
        << noResults
            + QStringLiteral("; Could not write ostrel.png: not enough memory for 4096x2048"
                             "; Could not write current.png: not enough memory for 4096x2048")
        << true;
    // No problem is expected and every file must be there, so the work has to be done even when no
    // extra thread can be started for it.
    QTest::newRow("debug mode, no thread can start")
        << debug << 0 << Shortage(memory::Need::Thread) << QString() << true;
}

void tst_MainWindow::findWhenMemoryIsShort()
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
    // Marks the previous results, so that a file left alone can be told from one that was emptied
    // or rewritten.
    QVERIFY(writeBytes(QStringLiteral("results.dat"), "old\n"));
    QVERIFY(test.window->isBackgroundReady());
    test.take(withCollectibles(test.background, {{100, 100}, {3000, 2000}}));
    {
        // Both guards live just for the click. The background and the capture were made with all
        // the memory they need, and the checks below read large pictures again.
        std::unique_ptr<AddressSpaceLimit> limit;
        // The table gives megabytes: 8 << 20 is 8,388,608 bytes. The widening to qint64 comes
        // first, so the shift cannot overflow an int.
        if (headroom > 0)
            limit = std::make_unique<AddressSpaceLimit>(qint64(headroom) << 20);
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
    // Old or new lines, never a mixture: a failed write must leave the earlier file untouched.
    QCOMPARE(readAll(QStringLiteral("results.dat")), problem.isEmpty() ? finds : "old\n");
    const bool debug = mode == Mode::Debug;
    // Debug pictures are there whole, or not at all.
    if (debug) {
        // QImage gives a null picture of size 0x0 for a file that is missing or does not decode,
        // so a half-written one is caught too if it loads in any other size.
        for (const QString &name : {QStringLiteral("ostrel.png"), QStringLiteral("current.png")})
            QCOMPARE(QImage(name).size(), problem.isEmpty() ? QSize(4096, 2048) : QSize(0, 0));
    }
    // background.png and results.dat make 2; a successful debug run adds ostrel.png and
    // current.png. Any temporary file left behind by a failed write would raise the number.
    QCOMPARE(QDir().entryList(QDir::Files).size(), debug && problem.isEmpty() ? 4 : 2);
}

// An invalid QSize() stands for no background at all. The same reason is expected from both
// buttons, as they need the same thing: a background of the capture's size.
void tst_MainWindow::findAndShowBackgroundSayWhyNot_data()
{
    QTest::addColumn<QSize>("background");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reason");

    const QString none
        = QStringLiteral("No background: press Save as BG on a map without collectibles");
    const QString sizes = QStringLiteral("The background is 320x240, the capture 640x480");
    QTest::newRow("find without a background") << QSize() << "findButton" << none;
    QTest::newRow("show without a background") << QSize() << "showbgButton" << none;
    QTest::newRow("find with a background of another size")
        << QSize(320, 240) << "findButton" << sizes;
    QTest::newRow("show a background of another size")
        << QSize(320, 240) << "showbgButton" << sizes;
}

// Both commands did nothing, silently, and the old count read as their result.
void tst_MainWindow::findAndShowBackgroundSayWhyNot()
{
    QFETCH(QSize, background);
    QFETCH(QString, button);
    QFETCH(QString, reason);

    MapWindow test(background);
    test.take(mapPicture());
    // The startup and the capture may each have shown a box of their own; from here on only the
    // button can add one.
    test.boxes.texts.clear();
    // Together with the preview below this is the state that a refused command has to leave as it
    // was: neither the pixmap nor the label may be replaced.
    const qint64 shown = test.window->currentScreenPixmap().cacheKey();
    const QImage preview = test.widget<QLabel>("screenlabel")->pixmap().toImage();
    test.click(button.toLatin1().constData());

    QCOMPARE(test.status(), reason);
    QCOMPARE(test.boxes.texts, QStringList());
    // Blank rather than "0": no run has examined this capture, and a zero would read as a result.
    QCOMPARE(test.count(), QString());
    QCOMPARE(test.window->currentScreenPixmap().cacheKey(), shown);
    QCOMPARE(test.widget<QLabel>("screenlabel")->pixmap().toImage(), preview);
    QCOMPARE(test.window->currentDifferenceImage(), QImage());
    QVERIFY(!QFile::exists(QStringLiteral("results.dat")));
}

// A count is valid for one capture only. Taking a new screen and loading one must both blank it,
// even when the new picture is identical to the old one, as it is here.
void tst_MainWindow::countBelongsToItsCapture()
{
    MapWindow test(QSize(640, 480), Mode::Debug);
    const QImage capture = withCollectibles(test.background, {{200, 200}});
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

// Of 480 rows, 48 are a tenth and 240 are half. The table thus fixes only that the share of
// changed pixels which brings the hint lies above a tenth and not above a half.
void tst_MainWindow::findSuggestsMovedMap_data()
{
    QTest::addColumn<int>("changedRows");
    QTest::addColumn<bool>("noisy");
    QTest::addColumn<bool>("suggests");

    QTest::newRow("a tenth of the map changed: collectibles, no hint") << 48 << false << false;
    QTest::newRow("capture noise on every pixel is no change") << 48 << true << false;
    QTest::newRow("half of the map changed: it has moved") << 240 << false << true;
}

void tst_MainWindow::findSuggestsMovedMap()
{
    QFETCH(int, changedRows);
    QFETCH(bool, noisy);
    QFETCH(bool, suggests);

    MapWindow test;
    QImage capture = test.background;
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            // The top rows get one solid colour. With `noisy`, the rest stays within 3 steps of
            // (40, 120, 60) in each channel: red 40 to 43, green 118 to 120, blue 60 to 63. If
            // those pixels counted as changed, the whole map would, and the hint would appear.
            if (y < changedRows)
                capture.setPixel(x, y, qRgb(90, 90, 140));
            else if (noisy)
                capture.setPixel(x, y, qRgb(40 + (x + y) % 4, 120 - x % 3, 60 + y % 4));
        }
    }
    test.take(capture);
    test.click("findButton");

    QCOMPARE(test.status().contains(QLatin1String("moved or changed")), suggests);
    // A large changed area is not itself a collectible, so the run ends with no finds whether or
    // not it gives the hint.
    QCOMPARE(test.count(), QStringLiteral("0"));
    QVERIFY(QFile::exists(QStringLiteral("results.dat")));
}

void tst_MainWindow::saveAfterCapture()
{
    MapWindow test(noBackground);
    QVERIFY(!test.window->isBackgroundReady());
    const QImage capture = withCollectibles(mapPicture(), {{30, 30}});
    test.take(capture);
    test.click("savebgButton");

    QVERIFY(test.window->isBackgroundReady());
    QCOMPARE(QImage(QStringLiteral("background.png")).convertToFormat(QImage::Format_RGB32),
             capture);
    // The exact list also shows that no temporary file is left after the save.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("background.png")});
    // The capture is its own background now, so the collectible in it no longer differs and is not
    // found.
    test.click("findButton");
    QCOMPARE(test.count(), QStringLiteral("0"));
    QVERIFY(test.status().isEmpty());
}

// Each obstruction is stored as a function and called only in the test, right before the click;
// made here, it would already be in force while the table and the window are set up.
void tst_MainWindow::saveFailureKeepsOldBackground_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<Obstruction>("obstruction");
    QTest::addColumn<QString>("cannot"); // why this system may have no such obstruction
    QTest::addColumn<QString>("reason");

    const QSize map(640, 480);
    QTest::newRow("read-only folder")
        << map << Obstruction(readOnlyFolder)
        << "Running as root: a folder without write permission is still writable"
        << "Permission denied";
    // The return type is spelled out because the two results, a limit and null, have different
    // types of their own.
    QTest::newRow("disk full while writing") << map << Obstruction([]() -> std::shared_ptr<void> {
        // Less than even this flat capture takes compressed.
        return processLimits ? std::make_shared<FileSizeLimit>(512) : nullptr;
    }) << "This system cannot limit the size of a file"
                                             << "File too large";
    QTest::newRow("no memory for the write") << map << Obstruction([] {
        // The shared pointer keeps the shortage in force for as long as the test holds it.
        return std::make_shared<memory::ForcedShortage>(memory::Need::WriteBuffer);
    }) << QString() << files::notEnoughMemoryReason(map);
    // It would be written, but never read back.
    QTest::newRow("capture over the pixel limit")
        << QSize(8000, 5001) << Obstruction([] { return std::make_shared<int>(); }) << QString()
        << "picture too large (8000x5001, at most 40 megapixels)";
}

void tst_MainWindow::saveFailureKeepsOldBackground()
{
    QFETCH(QSize, capture);
    QFETCH(Obstruction, obstruction);
    QFETCH(QString, cannot);
    QFETCH(QString, reason);

    // An older background of another size: it must neither be lost nor accepted.
    MapWindow test(QSize(320, 240));
    // Compared byte for byte at the end, which also catches a file that was rewritten with the
    // same picture.
    const QByteArray old = readAll(QStringLiteral("background.png"));
    // In the last row this is 8000 * 5001 = 40,008,000 pixels, just above the limit of 40 million.
    test.take(mapPicture(capture));
    QCOMPARE(test.boxes.texts,
             QStringList{QStringLiteral("Background file has wrong resolution!")});
    {
        // Null means that this system cannot build the obstruction, so the row is skipped; the
        // pixel limit row needs none and returns a dummy int to avoid that. The block ends the
        // obstruction before the folder is read below.
        const std::shared_ptr<void> obstacle = obstruction();
        if (!obstacle)
            QSKIP(qPrintable(cannot));
        test.click("savebgButton");
    }

    QCOMPARE(readAll(QStringLiteral("background.png")), old);
    // Still not ready: after a failed save the old background keeps its wrong size for this
    // capture.
    QVERIFY(!test.window->isBackgroundReady());
    QVERIFY2(test.status().startsWith(QLatin1String("Could not save background.png: ")),
             qPrintable(test.status()));
    QVERIFY2(test.status().contains(reason), qPrintable(test.status()));
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("background.png")});
}

void tst_MainWindow::saveWithoutCapture()
{
    WorkFolder folder;
    {
        // This window is gone before a background is put in the folder, so the second one starts
        // from the new state alone.
        WindowUnderTest test;
        test.click("savebgButton");
        QVERIFY(!QFile::exists(QStringLiteral("background.png")));
        QVERIFY(!test.window->isBackgroundReady());
        QVERIFY(test.status().startsWith(QLatin1String("Could not save background.png: ")));
    }
    // An existing background is reloaded and, with no capture to compare, accepted.
    mapPicture(QSize(32, 24)).save(QStringLiteral("background.png"));
    const QByteArray old = readAll(QStringLiteral("background.png"));
    WindowUnderTest test;
    test.click("savebgButton");
    QVERIFY(test.window->isBackgroundReady());
    // Without a capture there is nothing to write, so the file has to stay as it was.
    QCOMPARE(readAll(QStringLiteral("background.png")), old);
}

void tst_MainWindow::showBackground()
{
    MapWindow test;
    const QImage capture = withCollectibles(test.background, {{100, 100}});
    test.take(capture);
    test.click("showbgButton");
    QCOMPARE(test.window->currentScreenPixmap().toImage().convertToFormat(QImage::Format_RGB32),
             test.background);
    // The window keeps the capture apart from the picture on show. Find works on the capture, so
    // showing the background must not replace it.
    QCOMPARE(test.window->currentScreenImage(), capture);

    // Find still compares the capture, then shows it marked.
    test.click("findButton");
    QCOMPARE(test.count(), QStringLiteral("1"));
    QCOMPARE(test.window->currentScreenPixmap().toImage().pixel(105, 86), qRgb(255, 0, 0));
}

// `loads` tells whether the file can be read, `ready` whether the background fits afterwards. A
// failed load leaves the earlier capture, which fits, so `ready` stays true there.
void tst_MainWindow::loadScreen_data()
{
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

void tst_MainWindow::loadScreen()
{
    QFETCH(Input, screen);
    QFETCH(bool, loads);
    QFETCH(bool, ready);
    if (screen == Input::Fifo && !fifos)
        QSKIP("This system cannot make a FIFO");

    MapWindow test(QSize(640, 480), Mode::Debug);
    const QImage background = test.background;
    // Only the stored picture has a collectible, the capture taken first has none. The count at
    // the end, 1 or 0, therefore tells which of the two Find has examined.
    const QImage stored = withCollectibles(background, {{100, 100}});
    QVERIFY(putInput(screen, QStringLiteral("screen.png"), stored));
    test.take(background);
    // Makes the window compact, so that a successful load has to enlarge it again and a failed one
    // visibly leaves it alone.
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
    // Only the cropped row loads without being ready, and it is one column narrower.
    QCOMPARE(screenImage.size(), loads && !ready ? QSize(639, 480) : QSize(640, 480));
    // The expected picture is cut to the size on hand, which changes something only for the 639
    // pixel wide one.
    QCOMPARE(screenImage.convertToFormat(QImage::Format_RGB32),
             expected.copy(QRect(QPoint(0, 0), screenImage.size())));
    QCOMPARE(test.status().isEmpty(), loads);
    if (!loads)
        QVERIFY(test.status().startsWith(QLatin1String("Could not load screen.png: ")));

    if (ready) {
        test.click("findButton");
        QCOMPARE(test.count(), loads ? QStringLiteral("1") : QStringLiteral("0"));
        if (loads)
            QCOMPARE(test.window->currentScreenImage().pixel(105, 86), qRgb(255, 0, 0));
    }
}

void tst_MainWindow::loadScreenComparesSizesOnly()
{
    MapWindow test(noBackground, Mode::Debug);
    // No background and no screen: both empty, so they count as equal.
    test.click("debugloadButton");
    QVERIFY(test.window->isBackgroundReady());
    test.click("findButton");
    // A run on two empty pictures counts as complete, so it gives "0" and an empty file, not the
    // message about a missing background.
    QCOMPARE(test.count(), QStringLiteral("0"));
    QCOMPARE(readAll(QStringLiteral("results.dat")), QByteArray());

    mapPicture().save(QStringLiteral("screen.png"));
    // The screen is 640x480 now while the background is still empty, so the sizes differ and the
    // background is no longer ready.
    test.click("debugloadButton");
    QVERIFY(!test.window->isBackgroundReady());
}

// Expands to a main function that creates the application and runs the slots. The class is
// declared in this source file, so the code that moc generates for its Q_OBJECT has to be included
// after it.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
