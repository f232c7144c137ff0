/*
 * Drives the main window with made-up pictures in place of the real screen and checks its preview,
 * sizes, background check, failure handling and tab order. A test first calls openFinder, which
 * builds the window and gives it a WatchedSource, then takeScreen, which sets the next picture,
 * clicks the button and waits for the round to end. What the window did is read from its widgets,
 * from the boxes noted by `closer` and from the window states noted by `source`. A size may arrive
 * late from the window system, so it is mostly polled with QTRY_COMPARE.
 */
#include "app/mainwindow.h"
#include "capture/screensource.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

const QString wrongResolution = QStringLiteral("Background file has wrong resolution!");
const QSize compactSize(100, 50);
const QSize reviewSize(660, 560);

// Left half red, right half blue: a preview that crops instead of scaling
// loses one of the two.
QPixmap makeCapture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    // Integer division gives the odd column to blue: a width of 5 has 2 red and 3 blue pixels.
    // RGB32 stores four bytes per pixel, which is what lets a scan line be written as QRgb.
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + size.width() / 2, qRgb(255, 0, 0));
    }
    return QPixmap::fromImage(image);
}

bool isReddish(QRgb pixel)
{
    // The limits forgive slight blending from scaling but not a mix: the purple of a blurred seam
    // (127, 0, 127) is neither reddish nor bluish, and nor is a light grey strip (240, 240, 240).
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}

bool isBluish(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60;
}

// Notes the window's state at each grab.
class WatchedSource : public PictureSource
{
public:
    explicit WatchedSource(QWidget *window) : window(window) { }
    QPixmap grab(QScreen *screen) override
    {
        // Noted before the picture is handed over, so this is the state a real grab would have
        // met. geometry() leaves out the window frame, so its size can be compared with
        // compactSize directly.
        footprints << window->geometry();
        visible << window->isVisible();
        return PictureSource::grab(screen);
    }
    QWidget *window;
    QList<QRect> footprints;
    QList<bool> visible;
};

} // namespace

class tst_Capture : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void previewFitsTheLabel_data();
    void previewFitsTheLabel();
    void takeScreenAndShrinkSwitchStates();
    void shrinkBeforeAnyCapture();
    void backgroundSizeCheck_data();
    void backgroundSizeCheck();
    void failedGrabKeepsPreviousState_data();
    void failedGrabKeepsPreviousState();
    void captureAlwaysFromCompactState_data();
    void captureAlwaysFromCompactState();
    void keyboardReachesOnlyVisibleButtons_data();
    void keyboardReachesOnlyVisibleButtons();

private:
    // Writes background.png of the given size first, unless it is empty.
    void openFinder(QSize backgroundSize = QSize(), bool debug = false);
    // Presses "Take Screen" and waits until the capture has ended.
    void takeScreen(const QPixmap &picture);
    // The text is on the screen in full: in the status line, or in a box.
    bool readableInFull(const QString &text) const;
    template <typename T> T *widget(const char *name) const
    {
        // Object name and type must both match, at any depth below the window. QVERIFY would not
        // compile here, as it returns without a value.
        auto *found = window->findChild<T *>(QLatin1String(name));
        Q_ASSERT(found);
        return found;
    }

    std::unique_ptr<WorkFolder> workFolder;
    // Owns the window and the box closer. The three raw pointers below only borrow, and are valid
    // from openFinder until cleanup.
    std::unique_ptr<WindowUnderTest> finder;
    MainWindow *window = nullptr;
    ModalCloser *closer = nullptr;
    WatchedSource *source = nullptr;
};

void tst_Capture::init()
{
    // QTest calls init and cleanup around each data row, not just each test, so every row gets a
    // new folder and a new window.
    workFolder = std::make_unique<WorkFolder>();
}

void tst_Capture::cleanup()
{
    // The window goes before the folder it worked in. The borrowed pointers are cleared because
    // what they point to goes with it.
    finder.reset();
    window = nullptr;
    source = nullptr;
    closer = nullptr;
    workFolder.reset();
}

void tst_Capture::openFinder(QSize backgroundSize, bool debug)
{
    // A default QSize is -1x-1 and so not valid: no file is written then. The file has to be there
    // before the window is built below, so that the window can find it at any time from its start.
    if (backgroundSize.isValid()) {
        QImage background(backgroundSize, QImage::Format_RGB32);
        background.fill(Qt::darkGreen);
        QVERIFY(background.save(QStringLiteral("background.png")));
    }
    finder = std::make_unique<WindowUnderTest>(debug ? QStringList{QStringLiteral("-d")}
                                                     : QStringList());
    window = finder->window.get();
    closer = &finder->boxes;
    auto fake = std::make_unique<WatchedSource>(window);
    // Kept before the move, which leaves `fake` empty; the tests go on setting pictures and
    // reading notes through it.
    source = fake.get();
    window->setScreenSource(std::move(fake));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The start-up instructions are not what these tests are about.
    closer->texts.clear();
}

void tst_Capture::takeScreen(const QPixmap &picture)
{
    // A null picture stands for a failed grab.
    source->picture = picture;
    // The spy must exist before the click, as the round may end within it. In that case wait()
    // would wait for a second signal that does not come, hence the check for an empty spy.
    QSignalSpy finished(&window->round(), &Round::captureFinished);
    QTest::mouseClick(widget<QPushButton>("takescreenButton"), Qt::LeftButton);
    if (finished.isEmpty())
        QVERIFY(finished.wait());
}

bool tst_Capture::readableInFull(const QString &text) const
{
    if (closer->texts.contains(text))
        return true;
    const QStatusBar *bar = window->statusBar();
    // The status bar draws its message 6 px from its left edge and 12 px from
    // the size grip.
    int room = bar->width() - 18;
    // With a grip the text must end before it, so the room is counted from the grip's x. Without
    // one the whole bar counts: 100 px wide leaves 82 px for the text.
    if (auto *grip = bar->findChild<QSizeGrip *>(); grip && grip->isVisible())
        room = grip->x() - 18;
    return bar->isVisible() && bar->currentMessage() == text
        && bar->fontMetrics().horizontalAdvance(text) <= room;
}

void tst_Capture::previewFitsTheLabel_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<QSize>("preview");

    QTest::newRow("4:3 capture not filling the label") << QSize(1280, 960) << QSize(640, 480);
    // The smaller ratio decides: 640/1920 is 1/3 and 480/1080 is 4/9, so the height becomes 1080/3
    // = 360, with 60 px free above and below.
    QTest::newRow("wide capture stretched to the label's height")
        << QSize(1920, 1080) << QSize(640, 360);
    QTest::newRow("tall capture stretched to the label's width")
        << QSize(600, 1000) << QSize(288, 480);
    // 480/1024 of 1280 is 600, which leaves 40 px: 20 on each side when centred.
    QTest::newRow("5:4 capture with a strip on one side only")
        << QSize(1280, 1024) << QSize(600, 480);
}

void tst_Capture::previewFitsTheLabel()
{
    QFETCH(QSize, capture);
    QFETCH(QSize, preview);
    openFinder();
    const QPixmap picture = makeCapture(capture);

    takeScreen(picture);

    const QPixmap shown = widget<QLabel>("screenlabel")->pixmap();
    QCOMPARE(shown.size(), preview);
    QCOMPARE(shown.devicePixelRatio(), 1.0);
    const QImage shownImage = shown.toImage();
    QVERIFY(isReddish(shownImage.pixel(1, preview.height() / 2)));
    QVERIFY(isBluish(shownImage.pixel(preview.width() - 2, preview.height() / 2)));
    // Centred in the label: any strips are equal on both sides.
    const QImage rendered = widget<QLabel>("screenlabel")->grab().toImage();
    // For the 288x480 preview the area starts at x = (640 - 288) / 2 = 176. QRect::right() is the
    // last column inside, here 463, so right() - 1 is still in the picture and right() + 1 is the
    // first column of the strip.
    const QRect area(QPoint((640 - preview.width()) / 2, (480 - preview.height()) / 2), preview);
    const QPoint inRed(area.left() + 1, area.center().y());
    QVERIFY(isReddish(rendered.pixel(inRed)));
    QVERIFY(isBluish(rendered.pixel(area.right() - 1, inRed.y())));
    // Without a strip on this side there is nothing to check, and left() - 1 would lie outside the
    // image.
    if (area.left() > 0) {
        QVERIFY(!isReddish(rendered.pixel(area.left() - 1, inRed.y())));
        QVERIFY(!isBluish(rendered.pixel(area.right() + 1, inRed.y())));
    }
    if (area.top() > 0) {
        // Only red is tested, as this column runs through the red half.
        QVERIFY(!isReddish(rendered.pixel(inRed.x(), area.top() - 1)));
        QVERIFY(!isReddish(rendered.pixel(inRed.x(), area.bottom() + 1)));
    }
    // Detection works on the full-size capture, never on the preview.
    QCOMPARE(window->currentScreenPixmap().size(), capture);
    // Both sides are brought to one format so that only the pixels decide.
    QCOMPARE(window->currentScreenImage().convertToFormat(QImage::Format_RGB32),
             picture.toImage().convertToFormat(QImage::Format_RGB32));
}

void tst_Capture::takeScreenAndShrinkSwitchStates()
{
    openFinder();
    auto *findButton = widget<QPushButton>("findButton");
    auto *screenlabel = widget<QLabel>("screenlabel");

    takeScreen(makeCapture(QSize(800, 600)));
    QTRY_COMPARE(window->size(), reviewSize);
    QVERIFY(findButton->isVisible());
    QVERIFY(screenlabel->isVisible());
    // The key stays the same only while the label holds the same pixmap, so a preview scaled anew
    // would show up below even if it looked alike.
    const qint64 preview = screenlabel->pixmap().cacheKey();

    QTest::mouseClick(widget<QPushButton>("resizeButton"), Qt::LeftButton);
    QTRY_COMPARE(window->size(), compactSize);
    QVERIFY(!findButton->isVisible());
    // isVisible() tells whether the label is hidden, not whether it fits in the small window. Once
    // it has a preview it stays unhidden; shrinkBeforeAnyCapture expects it hidden without one.
    QVERIFY(screenlabel->isVisible());
    QCOMPARE(screenlabel->pixmap().cacheKey(), preview);

    takeScreen(makeCapture(QSize(800, 600)));
    QTRY_COMPARE(window->size(), reviewSize);
    QVERIFY(findButton->isVisible());
}

void tst_Capture::shrinkBeforeAnyCapture()
{
    openFinder();

    QTest::mouseClick(widget<QPushButton>("resizeButton"), Qt::LeftButton);

    QTRY_COMPARE(window->size(), compactSize);
    QVERIFY(!widget<QPushButton>("findButton")->isVisible());
    QVERIFY(!widget<QLabel>("screenlabel")->isVisible());
}

void tst_Capture::backgroundSizeCheck_data()
{
    QTest::addColumn<QSize>("background");
    QTest::addColumn<bool>("complains");
    QTest::addColumn<bool>("readyAfter");

    // The row names tell what has gone wrong when a row fails, not what is expected: 639x480 must
    // be complained about and leave the background not ready.
    QTest::newRow("one pixel narrower background accepted") << QSize(639, 480) << true << false;
    QTest::newRow("one pixel shorter background accepted") << QSize(640, 479) << true << false;
    QTest::newRow("fitting background rejected") << QSize(640, 480) << false << true;
    QTest::newRow("missing background compared") << QSize() << false << false;
}

void tst_Capture::backgroundSizeCheck()
{
    QFETCH(QSize, background);
    QFETCH(bool, complains);
    QFETCH(bool, readyAfter);
    openFinder(background);
    auto *findButton = widget<QPushButton>("findButton");
    bool reviewWhileOpen = false;
    // The box is gone again by the time takeScreen returns, so what stands behind it is noted
    // while it is open and checked afterwards.
    closer->whileOpen = [&] {
        reviewWhileOpen = findButton->isVisible() && widget<QLabel>("screenlabel")->isVisible();
    };

    takeScreen(makeCapture(QSize(640, 480)));
    // The whole list is compared, so a second box would fail the test as well.
    QCOMPARE(closer->texts, complains ? QStringList{wrongResolution} : QStringList());
    // It says what does not fit and what to do about it.
    if (complains)
        QCOMPARE(closer->details,
                 QStringList{QStringLiteral("The background is %1x%2, the capture 640x480.\n"
                                            "Press Save as BG to use this capture as the new "
                                            "background.")
                                 .arg(background.width())
                                 .arg(background.height())});
    QCOMPARE(window->isBackgroundReady(), readyAfter);
    if (complains)
        QVERIFY2(reviewWhileOpen, "the message must come after the review state is shown");

    // Nothing is compared once the background is known not to fit.
    closer->texts.clear();
    takeScreen(makeCapture(QSize(640, 480)));
    QCOMPARE(closer->texts, QStringList());
    QCOMPARE(window->isBackgroundReady(), readyAfter);
    QVERIFY(findButton->isVisible());
}

void tst_Capture::failedGrabKeepsPreviousState_data()
{
    QTest::addColumn<bool>("capturedBefore");

    QTest::newRow("failure wipes the earlier capture, or is cut to a dozen letters") << true;
    QTest::newRow("failure opens the review state empty, or is cut to a dozen letters") << false;
}

void tst_Capture::failedGrabKeepsPreviousState()
{
    QFETCH(bool, capturedBefore);
    // A fitting background: treating the failure as a capture would also
    // reject it as the wrong size.
    openFinder(QSize(640, 480));
    if (capturedBefore)
        takeScreen(makeCapture(QSize(640, 480)));
    auto *findButton = widget<QPushButton>("findButton");
    auto *screenlabel = widget<QLabel>("screenlabel");
    // The size has to settle before the state is noted, or the comparison after the failure would
    // start from a window still changing.
    QTRY_COMPARE(window->size(), capturedBefore ? reviewSize : compactSize);
    const QImage imageBefore = window->currentScreenImage();
    // The key of a null pixmap is 0, so without an earlier capture the same comparison shows that
    // the label is still empty.
    const qint64 previewBefore = screenlabel->pixmap().cacheKey();
    const bool findShownBefore = findButton->isVisible();
    const bool labelShownBefore = screenlabel->isVisible();

    takeScreen(QPixmap());

    const QString status = window->statusBar()->currentMessage();
    QVERIFY2(!status.isEmpty(), "the user must learn that nothing was captured");
    QVERIFY2(!status.contains(QLatin1Char('\n')), qPrintable(status));
    // Either place will do: a box with the same text counts when the status line is too narrow, as
    // in the compact state.
    QVERIFY2(readableInFull(status), qPrintable(status));
    QCOMPARE(window->currentScreenImage(), imageBefore);
    QCOMPARE(screenlabel->pixmap().cacheKey(), previewBefore);
    QCOMPARE(findButton->isVisible(), findShownBefore);
    QCOMPARE(screenlabel->isVisible(), labelShownBefore);
    QCOMPARE(window->size(), capturedBefore ? reviewSize : compactSize);
    QVERIFY(window->isBackgroundReady());
}

void tst_Capture::captureAlwaysFromCompactState_data()
{
    QTest::addColumn<bool>("fromReview");

    QTest::newRow("from the compact state") << false;
    QTest::newRow("from the review state, which captured itself") << true;
}

void tst_Capture::captureAlwaysFromCompactState()
{
    QFETCH(bool, fromReview);
    openFinder();
    // Away from where it first came up, so that a capture which puts the window back at its
    // starting place fails the position check.
    window->move(window->pos() + QPoint(30, 20));
    if (fromReview)
        takeScreen(makeCapture(QSize(640, 480)));
    const QPoint position = window->pos();
    // Drops the grab made while setting up the review state, so that exactly one entry is left to
    // expect.
    source->footprints.clear();
    source->visible.clear();

    takeScreen(makeCapture(QSize(640, 480)));

    QCOMPARE(source->footprints.size(), 1);
    QCOMPARE(source->footprints.first().size(), compactSize);
    // The window is to shrink for the grab, not to hide.
    QCOMPARE(source->visible, QList<bool>{true});
    QCOMPARE(window->pos(), position);
    QTRY_COMPARE(window->size(), reviewSize);
    QVERIFY(widget<QPushButton>("findButton")->isVisible());
}

void tst_Capture::keyboardReachesOnlyVisibleButtons_data()
{
    QTest::addColumn<bool>("review");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("chain");

    const QStringList review{"takescreenButton", "findButton", "resizeButton", "savebgButton",
                             "showbgButton"};
    QStringList reviewDebug = review;
    // Index 4 is showbgButton, so the debug button lands between savebgButton and it.
    reviewDebug.insert(4, QStringLiteral("debugloadButton"));
    QTest::newRow("compact: Tab, Space saved an unseen background")
        << false << false << QStringList{"takescreenButton"};
    QTest::newRow("compact in debug mode: Load Screen unseen")
        << false << true << QStringList{"takescreenButton"};
    QTest::newRow("review keeps its tab order") << true << false << review;
    QTest::newRow("review in debug mode keeps its tab order") << true << true << reviewDebug;
}

void tst_Capture::keyboardReachesOnlyVisibleButtons()
{
    QFETCH(bool, review);
    QFETCH(bool, debug);
    QFETCH(QStringList, chain);

    openFinder(QSize(), debug);
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // loop below dereferences it.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The compact rows pass through the review state too, so the buttons that must be out of reach
    // have been visible before.
    takeScreen(makeCapture(QSize(640, 480)));
    QTRY_COMPARE(window->size(), reviewSize);
    if (!review) {
        // A click moves the focus to "<<", which leaves the window with it.
        QTest::mouseClick(widget<QPushButton>("resizeButton"), Qt::LeftButton);
        QTRY_COMPARE(window->size(), compactSize);
        QCOMPARE(QApplication::focusWidget(), widget<QPushButton>("takescreenButton"));
    }
    widget<QPushButton>("takescreenButton")->setFocus();

    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QStringList reached;
        // The focus is read before each key, so the list starts with the first button. As many
        // presses as there are buttons lead once round and back to it, which is checked at the
        // end.
        for (qsizetype i = 0; i < chain.size(); ++i) {
            reached << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), key);
        }
        QStringList expected = chain;
        // Backwards the walk still starts at the first button: A B C D E becomes A E D C B. With a
        // single button the range is empty and nothing changes.
        if (key == Qt::Key_Backtab)
            std::reverse(expected.begin() + 1, expected.end());
        QCOMPARE(reached, expected);
        QCOMPARE(QApplication::focusWidget()->objectName(), chain.first());
    }

    if (!review) {
        // Space on whatever Tab reached captures again, never saves.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // A new spy, so that only the capture started by Space is counted.
        QSignalSpy finished(&window->round(), &Round::captureFinished);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(finished.size(), 1);
        // openFinder was given no background size, so a file here could only come from the window.
        QVERIFY(!QFile::exists(QStringLiteral("background.png")));
    }
}

// The include below is needed because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_MAIN(tst_Capture)
#include "tst_capture.moc"
