#include "app/mainwindow.h"
#include "capture/desktopsource.h"
#include "capture/sharedmemorysource.h"
#include "picturewindow.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>

#include <memory>

namespace {

// Every pixel differs from its neighbours in all three channels, so a shift,
// a scale or a swapped channel shows up as a mismatch.
// Another `seed` gives another picture of the same kind.
QImage makePicture(QSize size, int seed = 0)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + y + seed) & 0xff, (y * 5 + x * 3 + 2 * seed) & 0xff,
                           (x * 11 + y * 13 + 3 * seed) & 0xff);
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

// The picture for the whole primary screen, in its physical pixels.
QImage screenPicture(int seed = 0)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen->devicePixelRatio();
    QImage picture = makePicture(screen->geometry().size() * ratio, seed);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

// Whether the X server offers to share memory, as the capture needs it.
bool serverSharesMemory()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(x11->connection(), &xcb_shm_id);
    return shm && shm->present;
}

// The desktop as another X client paints it: a process of its own, so that
// it repaints what the finder uncovers only when the X server tells it to.
// It says on standard output once the picture is on the screen.
int paintDesktop(int argc, char **argv)
{
    QApplication app(argc, argv);
    PictureWindow window(screenPicture());
    if (!window.showOver(QGuiApplication::primaryScreen()))
        return 1;
    std::puts("painted");
    std::fflush(stdout);
    return app.exec();
}

const char paintDesktopSwitch[] = "--paint-desktop";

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
    void captureFromReviewHoldsNoFinder();
    void keyboardCannotSaveUnseenCapture();
    void problemsReadableInFull();
    void sameCaptureAsToolkitGrab();
    void capturesKeepTheirPixels();

private:
    void takeScreen();
    void pressTakeScreen();
    // Compares the capture with the painted desktop everywhere but `finder`.
    void compareWithDesktop(const QRect &finder);
    // Compares a capture with `shown` on the whole screen.
    void compareWithShown(const QPixmap &capture, const QImage &shown);

    QScreen *screen = nullptr;
    qreal ratio = 1;
    QImage picture;
    std::unique_ptr<WorkFolder> workFolder;
    ModalCloser *closer = nullptr;
    std::unique_ptr<QProcess> desktop;
    std::unique_ptr<WindowUnderTest> finder;
    MainWindow *window = nullptr;
};

void tst_CaptureX11::initTestCase()
{
    if (const QString reason = withoutX11(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    ratio = screen->devicePixelRatio();
    picture = screenPicture();
}

void tst_CaptureX11::init()
{
    workFolder = std::make_unique<WorkFolder>();
}

void tst_CaptureX11::cleanup()
{
    finder.reset();
    window = nullptr;
    if (desktop) {
        desktop->kill();
        desktop->waitForFinished();
        desktop.reset();
    }
    closer = nullptr;
    workFolder.reset();
}

// The finder starts before the picture shows, so that its instructions box
// has come and gone and left nothing on the screen.
void tst_CaptureX11::takeScreen()
{
    finder = std::make_unique<WindowUnderTest>();
    window = finder->window.get();
    closer = &finder->boxes;

    desktop = std::make_unique<QProcess>();
    desktop->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop->start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(paintDesktopSwitch)});
    QVERIFY2(desktop->waitForStarted(), qPrintable(desktop->errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->canReadLine(), 20000);

    window->move(screen->geometry().topLeft() + QPoint(40, 30));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    pressTakeScreen();
}

void tst_CaptureX11::pressTakeScreen()
{
    QSignalSpy finished(&window->round(), &Round::captureFinished);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("takescreenButton")),
                      Qt::LeftButton);
    if (finished.isEmpty())
        QVERIFY(finished.wait());
}

void tst_CaptureX11::takeScreenCapturesTheDesktop()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    compareWithDesktop(
        QRect(window->frameGeometry().topLeft() * ratio, window->frameGeometry().size() * ratio));
}

void tst_CaptureX11::compareWithDesktop(const QRect &finder)
{
    const QImage actual = window->currentScreenImage().convertToFormat(QImage::Format_RGB32);
    QImage expected = asDisplayed(picture, screen->depth());
    expected.setDevicePixelRatio(1);
    QCOMPARE(actual.size(), expected.size());
    QVERIFY(finder.isValid());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (finder.contains(x, y) || actual.pixel(x, y) == expected.pixel(x, y))
                continue;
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

void tst_CaptureX11::compareWithShown(const QPixmap &capture, const QImage &shown)
{
    QImage expected = asDisplayed(shown, screen->depth());
    expected.setDevicePixelRatio(1);
    const QImage actual = capture.toImage().convertToFormat(QImage::Format_RGB32);
    if (actual == expected)
        return;
    const QString saved = QDir::temp().filePath(
        QStringLiteral("tst_capture_x11-%1.png").arg(QCoreApplication::applicationPid()));
    actual.save(saved);
    QFAIL(qPrintable(QStringLiteral("the capture (%1x%2) is not the picture shown; it is in %3")
                         .arg(actual.width())
                         .arg(actual.height())
                         .arg(saved)));
}

void tst_CaptureX11::captureIsInPhysicalPixels()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    const QPixmap &capture = window->currentScreenPixmap();
    auto *label = window->findChild<QLabel *>(QStringLiteral("screenlabel"));
    const QPixmap preview = label->pixmap();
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

// The large window captured itself, and a background saved from that capture
// gave false finds and hid part of the map.
void tst_CaptureX11::captureFromReviewHoldsNoFinder()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->size(), QSize(660, 560));
    const QPoint corner = window->frameGeometry().topLeft();
    const QSize frame = window->frameGeometry().size() - window->size();

    pressTakeScreen();

    QCOMPARE(window->size(), QSize(660, 560));
    QCOMPARE(window->frameGeometry().topLeft(), corner);
    compareWithDesktop(QRect(corner * ratio, (QSize(100, 50) + frame) * ratio));
}

// "<<", Tab, Space replaced background.png with a capture, unseen.
void tst_CaptureX11::keyboardCannotSaveUnseenCapture()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("resizeButton")),
                      Qt::LeftButton);
    QTRY_COMPARE(window->size(), QSize(100, 50));

    QSignalSpy finished(&window->round(), &Round::captureFinished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("takescreenButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("background.png")));
}

// A failed capture was told in a status line a dozen letters wide.
void tst_CaptureX11::problemsReadableInFull()
{
    takeScreen();
    if (QTest::currentTestFailed())
        return;
    window->setScreenSource(std::make_unique<PictureSource>());
    closer->texts.clear();
    const QString problem = QStringLiteral("Could not capture the screen");
    QStringList shownWhileOpen;
    closer->whileOpen = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible() && screen->geometry().contains(box->frameGeometry()))
            shownWhileOpen << box->text();
    };

    // In the review state the status line is wide enough.
    pressTakeScreen();
    QCOMPARE(window->size(), QSize(660, 560));
    const QStatusBar *bar = window->statusBar();
    QCOMPARE(bar->currentMessage(), problem);
    QVERIFY(bar->isVisible());
    QVERIFY(bar->fontMetrics().horizontalAdvance(problem) < bar->width() / 2);
    QCOMPARE(closer->texts, QStringList());

    // The compact one is not: a box says it.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("resizeButton")),
                      Qt::LeftButton);
    pressTakeScreen();
    // The server may still report the large size it was asked for before
    // "<<" while the box is open; the size asked for after it follows.
    QTRY_COMPARE(window->size(), QSize(100, 50));
    QCOMPARE(shownWhileOpen, QStringList{problem});
}

// Shared memory, where the server offers it, gives what Qt's grab gives:
// format, size, ratio and every pixel, the unused byte of 32-bit pixels too,
// which the server leaves as drawn: Qt draws it opaque, the server's own
// root window clear.
void tst_CaptureX11::sameCaptureAsToolkitGrab()
{
    PictureWindow shown(picture);
    const QRect whole = screen->geometry();
    shown.setGeometry(QRect(whole.topLeft(), QSize(whole.width() / 2, whole.height())));
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QVERIFY(QTest::qWaitFor([&] { return shown.painted; }));
    SharedMemorySource shared;
    DesktopSource toolkit;

    const QPixmap sharedCapture = shared.grab(screen);
    QCOMPARE(shared.lastGrabShared(), serverSharesMemory());
    const QPixmap toolkitCapture = toolkit.grab(screen);

    QCOMPARE(sharedCapture.devicePixelRatio(), 1.0);
    QCOMPARE(sharedCapture.size(), toolkitCapture.size());
    const QImage sharedImage = sharedCapture.toImage();
    const QImage toolkitImage = toolkitCapture.toImage();
    QCOMPARE(sharedImage.format(), toolkitImage.format());
    // QImage's own comparison would overlook the unused byte.
    const qsizetype rowBytes = qsizetype(sharedImage.width()) * sharedImage.depth() / 8;
    for (int y = 0; y < sharedImage.height(); ++y) {
        QVERIFY2(std::memcmp(sharedImage.constScanLine(y), toolkitImage.constScanLine(y), rowBytes)
                     == 0,
                 qPrintable(QStringLiteral("row %1 differs").arg(y)));
    }
}

// The source reuses its memory for later grabs; a capture written over
// while the window still held it (as its capture, the finds view's picture
// or the preview to come) would show a later screen.
void tst_CaptureX11::capturesKeepTheirPixels()
{
    PictureWindow shown(picture);
    QVERIFY(shown.showOver(screen));
    SharedMemorySource source;
    QList<QImage> pictures;
    QList<QPixmap> captures;
    const auto show = [&](int seed) {
        pictures << screenPicture(seed);
        shown.setPicture(pictures.last());
        return QTest::qWaitFor([&] { return shown.painted; });
    };

    // More grabs than the source keeps memory for, every one still held.
    for (int seed = 0; seed < 4; ++seed) {
        QVERIFY(show(seed * 40));
        captures << source.grab(screen);
        QCOMPARE(source.lastGrabShared(), serverSharesMemory());
    }
    // Then some let go of, so that later grabs reuse their memory.
    for (int seed = 4; seed < 8; ++seed) {
        captures[seed % 2] = QPixmap();
        QVERIFY(show(seed * 40));
        captures << source.grab(screen);
    }
    for (int i = 0; i < captures.size(); ++i) {
        if (!captures[i].isNull())
            compareWithShown(captures[i], pictures[i]);
        if (QTest::currentTestFailed())
            return;
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], paintDesktopSwitch) == 0)
        return paintDesktop(argc, argv);

    // Without a reachable X server the tests skip and say why instead of
    // aborting at start.
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    QApplication app(argc, argv);
    tst_CaptureX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_x11.moc"
