/*
 * Covers the primary X11 screen with a known picture, has the main window capture the screen
 * through its button, and compares the capture with the picture outside the window's own frame.
 * The screen, its ratio and the picture are set up once, while windows and helpers are made anew
 * for each test. A failed check in takeScreen returns from that helper alone, so both tests ask
 * currentTestFailed before they touch the capture.
 */
#include "app/mainwindow.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// Every pixel differs from its neighbours in all three channels, so a shift,
// a scale or a swapped channel shows up as a mismatch.
QImage makePicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // RGB32 stores a pixel as one 32-bit QRgb, which is what lets the cast line be indexed by
        // x.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The mask wraps values into 0 to 255: pixel (1,0) is 7, 3, 11 and pixel (0,1) is 1, 5,
        // 13, while red at (37,0) is 259, stored as 3.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (y * 5 + x * 3) & 0xff, (x * 11 + y * 13) & 0xff);
    }
    return image;
}

// What the picture becomes on the screen: a 16-bit display keeps 5, 6 and 5
// bits of red, green and blue.
QImage asDisplayed(const QImage &picture, int depth)
{
    if (depth != 16)
        return picture;
    return picture.convertToFormat(QImage::Format_RGB16).convertToFormat(QImage::Format_RGB32);
}

// Shows the picture pixel for pixel over the whole screen.
class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QImage &picture)
        : QWidget(nullptr, Qt::FramelessWindowHint), picture(picture)
    {
        // Tells Qt that paintEvent fills the window, so no background is drawn first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // Exposure alone does not prove that the picture was drawn, so takeScreen waits for this flag
    // too.
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The picture carries the screen's pixel ratio, so one of its pixels lands on one physical
        // pixel.
        painter.drawImage(0, 0, picture);
        painted = true;
    }

private:
    QImage picture;
};

} // namespace

class tst_CaptureX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void takeScreenCapturesTheDesktop();
    void captureIsInPhysicalPixels();

private:
    void takeScreen();

    QScreen *screen = nullptr;
    qreal ratio = 1;
    QImage picture;
    std::unique_ptr<WorkFolder> workFolder;
    std::unique_ptr<ModalCloser> closer;
    std::unique_ptr<PictureWindow> pictureWindow;
    std::unique_ptr<MainWindow> window;
};

void tst_CaptureX11::initTestCase()
{
    // main lets Qt fall back to another platform. A skip here skips the test functions as well.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP(qPrintable(QStringLiteral("no X server reachable at DISPLAY=\"%1\"; "
                                        "tests/run-xvfb.sh starts one")
                             .arg(qEnvironmentVariable("DISPLAY"))));
    screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    ratio = screen->devicePixelRatio();
    // Geometry is in logical units: 1000x750 at ratio 2 needs a picture of 2000x1500 pixels.
    picture = makePicture(screen->geometry().size() * ratio);
    picture.setDevicePixelRatio(ratio);
}

void tst_CaptureX11::init()
{
    workFolder = std::make_unique<WorkFolder>();
    closer = std::make_unique<ModalCloser>();
}

void tst_CaptureX11::cleanup()
{
    // Windows go first, while the closer and the work folder still exist.
    window.reset();
    pictureWindow.reset();
    closer.reset();
    workFolder.reset();
}

// The finder starts before the picture shows, so that its instructions box
// has come and gone and left nothing on the screen.
void tst_CaptureX11::takeScreen()
{
    char program[] = "ostrel-finder";
    char *argv[] = {program, nullptr};
    window = std::make_unique<MainWindow>(1, argv);

    pictureWindow = std::make_unique<PictureWindow>(picture);
    pictureWindow->setGeometry(screen->geometry());
    pictureWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(pictureWindow.get()));
    QTRY_VERIFY(pictureWindow->painted);

    window->move(screen->geometry().topLeft() + QPoint(40, 30));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The tests read the capture as soon as this returns, so the click has to finish the capture
    // before it comes back.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("takescreenButton")),
                      Qt::LeftButton);
}

void tst_CaptureX11::takeScreenCapturesTheDesktop()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    const QImage actual = window->currentScreenImage().convertToFormat(QImage::Format_RGB32);
    QImage expected = asDisplayed(picture, screen->depth());
    expected.setDevicePixelRatio(1);
    QCOMPARE(actual.size(), expected.size());

    // The frame is in logical units and the capture in physical pixels: at ratio 2 a corner at
    // 40,30 becomes 80,60.
    const QRect finder(window->frameGeometry().topLeft() * ratio,
                       window->frameGeometry().size() * ratio);
    // An invalid rectangle contains no pixel, and the finder itself would then be reported as a
    // mismatch.
    QVERIFY(finder.isValid());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (finder.contains(x, y) || actual.pixel(x, y) == expected.pixel(x, y))
                continue;
            // The process id keeps captures of parallel runs apart.
            const QString saved = QDir::temp().filePath(
                QStringLiteral("tst_capture_x11-%1.png").arg(QCoreApplication::applicationPid()));
            actual.save(saved);
            QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, the screen shows %4; capture in %5")
                                 .arg(x)
                                 .arg(y)
                                 .arg(actual.pixel(x, y), 8, 16)
                                 .arg(expected.pixel(x, y), 8, 16)
                                 .arg(saved)));
        }
    }
}

void tst_CaptureX11::captureIsInPhysicalPixels()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    const QPixmap &capture = window->currentScreenPixmap();
    auto *label = window->findChild<QLabel *>(QStringLiteral("screenlabel"));
    const QPixmap preview = label->pixmap();
    // Logged before the checks, so the figures are there when one of them fails.
    qInfo("screen %dx%d at depth %d and ratio %g: capture %dx%d, ratio %g, %d bits; "
          "preview %dx%d, ratio %g",
          screen->geometry().width(), screen->geometry().height(), screen->depth(), ratio,
          capture.width(), capture.height(), capture.devicePixelRatio(), capture.depth(),
          preview.width(), preview.height(), preview.devicePixelRatio());

    QCOMPARE(capture.size(), screen->geometry().size() * ratio);
    // Results and markers are in pixels of the capture.
    QCOMPARE(capture.devicePixelRatio(), 1.0);
    QCOMPARE(window->currentScreenImage().devicePixelRatio(), 1.0);
    QCOMPARE(window->currentScreenImage().size(), capture.size());

    // A 4:3 screen fills the label, with one preview pixel per physical pixel.
    QCOMPARE(label->devicePixelRatioF(), ratio);
    QCOMPARE(preview.devicePixelRatio(), ratio);
    QCOMPARE(preview.size(), label->size() * ratio);
}

int main(int argc, char **argv)
{
    // Without a reachable X server the tests skip and say why instead of
    // aborting at start.
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    // The constructor reads the platform list, so the variable has to be set before it.
    QApplication app(argc, argv);
    tst_CaptureX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_x11.moc"
