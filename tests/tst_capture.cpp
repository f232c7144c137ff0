/*
 * Drives a real MainWindow through its buttons and checks what taking a screen and shrinking do to
 * its size, preview, stored capture, messages and background check. A PictureSource takes the
 * place of the desktop, so a test picks the picture, puts it in the source and clicks. Every test
 * opens the window itself with openFinder() before it clicks, because init() only sets up the
 * working folder and the box closer. Message boxes are answered by ModalCloser, whose recorded
 * texts the tests compare.
 */
#include "app/mainwindow.h"
#include "capture/screensource.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

const QString wrongResolution = QStringLiteral("Background file has wrong resolution!");
const QSize compactSize(100, 50);
// The window's two sizes: compact after shrinking, review once a capture has been taken.
const QSize reviewSize(660, 560);

// Left half red, right half blue: a preview that crops instead of scaling
// loses one of the two.
QPixmap makeCapture(QSize size)
{
    // Filled blue first, then the left width / 2 pixels of each row go red; with an odd width the
    // middle column stays blue.
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + size.width() / 2, qRgb(255, 0, 0));
    }
    return QPixmap::fromImage(image);
}

// The limits leave room for a little blending when the preview is scaled, yet no colour can pass
// both this and isBluish().
bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}

bool isBluish(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60;
}

} // namespace

class tst_Capture : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every data row too, so no row sees the window or
    // files of the one before.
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

private:
    // Writes background.png of the given size first, unless it is empty.
    void openFinder(QSize backgroundSize = QSize());
    void takeScreen(const QPixmap &picture);
    template <typename T> T *widget(const char *name) const
    {
        auto *found = window->findChild<T *>(QLatin1String(name));
        Q_ASSERT(found);
        return found;
    }

    // Declared in this order so that implicit destruction, which runs in reverse, matches
    // cleanup().
    std::unique_ptr<WorkFolder> workFolder;
    std::unique_ptr<ModalCloser> closer;
    std::unique_ptr<MainWindow> window;
    // Not owned: it points into the source handed to the window, so it is valid only while the
    // window keeps that source.
    PictureSource *source = nullptr;
};

void tst_Capture::init()
{
    workFolder = std::make_unique<WorkFolder>();
    closer = std::make_unique<ModalCloser>();
}

void tst_Capture::cleanup()
{
    // The window goes first, while its working folder is still current and boxes are still
    // answered; it takes the source with it, so the pointer is cleared next. The folder goes last.
    window.reset();
    source = nullptr;
    closer.reset();
    workFolder.reset();
}

void tst_Capture::openFinder(QSize backgroundSize)
{
    if (backgroundSize.isValid()) {
        QImage background(backgroundSize, QImage::Format_RGB32);
        background.fill(Qt::darkGreen);
        QVERIFY(background.save(QStringLiteral("background.png")));
    }
    // A writable array, since argv holds plain char pointers; the list ends in a null pointer as a
    // real one does.
    char program[] = "ostrel-finder";
    char *argv[] = {program, nullptr};
    window = std::make_unique<MainWindow>(1, argv);
    auto fake = std::make_unique<PictureSource>();
    // The address is kept before ownership moves to the window, so takeScreen() can still change
    // the picture later.
    source = fake.get();
    window->setScreenSource(std::move(fake));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The start-up instructions are not what these tests are about.
    closer->texts.clear();
}

void tst_Capture::takeScreen(const QPixmap &picture)
{
    source->picture = picture;
    QTest::mouseClick(widget<QPushButton>("takescreenButton"), Qt::LeftButton);
}

void tst_Capture::previewFitsTheLabel_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<QSize>("preview");

    // The expected size uses the smaller of the two scale factors for a 640 by 480 area. For 1920
    // by 1080 these are 1/3 and 0.44, giving 640 by 360; for 600 by 1000 they are 1.07 and 0.48,
    // giving 288 by 480.
    QTest::newRow("4:3 capture not filling the label") << QSize(1280, 960) << QSize(640, 480);
    QTest::newRow("wide capture stretched to the label's height")
        << QSize(1920, 1080) << QSize(640, 360);
    QTest::newRow("tall capture stretched to the label's width")
        << QSize(600, 1000) << QSize(288, 480);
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
    // Sampled one pixel in from each side: a crop from the left or right would show the same
    // colour at both points.
    QVERIFY(isReddish(shownImage.pixel(1, preview.height() / 2)));
    QVERIFY(isBluish(shownImage.pixel(preview.width() - 2, preview.height() / 2)));
    // Detection works on the full-size capture, never on the preview.
    QCOMPARE(window->currentScreenPixmap().size(), capture);
    // QImage comparison also takes the format into account, so both sides are brought to RGB32
    // first.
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
    // The cache key identifies the pixmap's contents, so an equal key after shrinking shows the
    // preview was not made again.
    const qint64 preview = screenlabel->pixmap().cacheKey();

    QTest::mouseClick(widget<QPushButton>("resizeButton"), Qt::LeftButton);
    QTRY_COMPARE(window->size(), compactSize);
    QVERIFY(!findButton->isVisible());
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

    // Row names here give the wrong behaviour a failing row would reveal; the columns hold the
    // right outcome.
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
    // Called from ModalCloser's timer with the box still open, so the flag records how the window
    // looked behind the message. Without a box it stays false, hence the check only when a
    // complaint is expected.
    closer->whileOpen = [&] {
        reviewWhileOpen = findButton->isVisible() && widget<QLabel>("screenlabel")->isVisible();
    };

    takeScreen(makeCapture(QSize(640, 480)));
    QCOMPARE(closer->texts, complains ? QStringList {wrongResolution} : QStringList());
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

    QTest::newRow("failure wipes the earlier capture") << true;
    QTest::newRow("failure opens the review state empty") << false;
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
    QTRY_COMPARE(window->size(), capturedBefore ? reviewSize : compactSize);
    const QImage imageBefore = window->currentScreenImage();
    const qint64 previewBefore = screenlabel->pixmap().cacheKey();
    const bool findShownBefore = findButton->isVisible();
    const bool labelShownBefore = screenlabel->isVisible();

    // A null pixmap stands for a grab that failed.
    takeScreen(QPixmap());

    const QString status = window->statusBar()->currentMessage();
    QVERIFY2(!status.isEmpty(), "the user must learn that nothing was captured");
    QVERIFY2(!status.contains(QLatin1Char('\n')), qPrintable(status));
    QCOMPARE(closer->texts, QStringList());
    QCOMPARE(window->currentScreenImage(), imageBefore);
    QCOMPARE(screenlabel->pixmap().cacheKey(), previewBefore);
    QCOMPARE(findButton->isVisible(), findShownBefore);
    QCOMPARE(screenlabel->isVisible(), labelShownBefore);
    QCOMPARE(window->size(), capturedBefore ? reviewSize : compactSize);
    QVERIFY(window->isBackgroundReady());
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here.
QTEST_MAIN(tst_Capture)
#include "tst_capture.moc"
