#include "app/mainwindow.h"

#include "app/findsview.h"
#include "app/mainwindowform.h"
#include "capture/platformsource.h"
#include "files/imagefiles.h"
#include "files/preview.h"
#include "files/resultsfile.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace {

const QString backgroundFile = QStringLiteral("background.png");
const QString screenFile = QStringLiteral("screen.png");
const QString resultsFileName = QStringLiteral("results.dat");
const QString differenceFile = QStringLiteral("ostrel.png");
const QString markedFile = QStringLiteral("current.png");
// What the window reads: no output may replace one of them through a link.
const QStringList inputFiles{backgroundFile, screenFile};

constexpr QSize compactSize(100, 50);
constexpr QSize reviewSize(660, 560);

// The status bar draws its message 6 pixels from the left and 12 from the
// right edge (or from the size grip).
constexpr int statusLineMargins = 18;

// The longest the window manager, a compositor and the programs under the
// finder get to repaint what the shrunken window uncovered before the desktop
// is grabbed, for a window system that never tells.
constexpr int repaintDelayMs = 200;
// How often the window system and the screen are asked meanwhile, at how many
// finds' rings, and at a grid of how many points across each leaving frame.
constexpr int repaintCheckMs = 2;
constexpr int ringsChecked = 8;
// Points of a leaving frame: a grid this many across and down, of which at
// most so many that can tell a repaint are watched.
constexpr int frameGridAcross = 16;
constexpr int framePointsKept = 24;

// A run where more than this share of the pixels differs has compared two
// different views of the map, not the same view with a few collectibles.
constexpr double movedMapShare = 0.25;
// A map drawn again differs from its background by a little noise at most;
// the rings' red differs from any green map by far more.
bool nearlyEqual(QRgb a, QRgb b)
{
    constexpr int noise = 16;
    return qAbs(qRed(a) - qRed(b)) <= noise && qAbs(qGreen(a) - qGreen(b)) <= noise
        && qAbs(qBlue(a) - qBlue(b)) <= noise;
}

QString instructionsMessage()
{
    const QStringList lines{
        QStringLiteral("No background file found! Create it like this:"),
        QStringLiteral("a) Open Brivane in your max-sized browser."),
        QStringLiteral("b) Make sure there is no collectible left on your map at the moment"),
        QStringLiteral("c) Zoom out as far as possible"),
        QStringLiteral("d) Move to a fixed position(e.g.: hitting 5 on your keyboard)"),
        QStringLiteral("e) Grab a flowerbed or other 1x1 decorational item from you starmenu "
                       "(Most of the map should apear greenish now)"),
        QStringLiteral("f) Open this program, move the window somewhere in your screen where "
                       "it only hides water"),
        QStringLiteral("g) Hit Take Screen"),
        QStringLiteral("h) Hit Save as BG"),
        QString(),
        QStringLiteral("!Redo this everytime you move/erase/build new stuff on your map!"),
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace

MainWindow::MainWindow(int argc, char **argv, QWidget *parent)
    : QMainWindow(parent),
      form(new MainWindowForm),
      windowSync(createWindowSync()),
      screenSource(platformSource())
{
    captureTimer.setInterval(repaintCheckMs);
    connect(&captureTimer, &QTimer::timeout, this, &MainWindow::captureOnceRepainted);

    form->setupUi(this);
    setWindowTitle(QStringLiteral("Ostrel Finder build 13-10-21"));

    debugMode = argc > 1 && std::strcmp(argv[1], "-d") == 0;
    form->fixlabel_2->setVisible(!debugMode);
    form->debugloadButton->setVisible(debugMode);
    form->fitCountLabels();

    backgroundReady = false;
    form->screenlabel->setText(QString());
    // A capture of another shape than 4:3 leaves even strips on both sides.
    form->screenlabel->setAlignment(Qt::AlignCenter);
    form->screenlabel->hide();
    // Without a minimum of its own, Windows opens a window with a caption at
    // least as wide as its smallest caption (104 pixels under wine).
    setMinimumSize(compactSize);
    enterCompactState();
    form->screenlabel->setToolTip(
        tr("After Find Objects, click here or press Enter to see every find at full size"));
    form->screenlabel->installEventFilter(this);

    // The rings' keys of the finds view, also where the finder is when the
    // view has stepped aside for them.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this), &QShortcut::activated, this,
            [this] {
                if (findsView && findsView->ringsShown())
                    removeRings();
                else if (findsReady)
                    makeFindsView()->setRingsShown(true);
            });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &MainWindow::removeRings);

    // The file's header gives the size, so the warm-up runs while the
    // background is decoded; a FIFO or a device would block the reader.
    if (QFileInfo(backgroundFile).isFile())
        warmUpFor(QImageReader(backgroundFile).size());
    QString error;
    backgroundImage = files::readImage(backgroundFile, &error);
    if (!backgroundImage.isNull())
        backgroundReady = true;
    if (warmUp.valid() && (!backgroundReady || backgroundImage.size() != warmedSize)) {
        // Memory for a size no run will have.
        warmUp.get();
        scanWorkspace.reserve(QSize());
    }
    if (!backgroundReady)
        showMessage(instructionsMessage(), tr("%1: %2").arg(backgroundFile, error));
}

MainWindow::~MainWindow()
{
    if (warmUp.valid())
        warmUp.wait();
    delete form;
}

// The first Find of a session would fault in the difference picture's fresh
// pages, 33 MB at 4K, at times taking over a hundred milliseconds; a thread
// does it while the background is read and the window appears.
void MainWindow::warmUpFor(QSize size)
{
    // Only for a size a capture can have: the background's, where a screen
    // has it (or a debug capture may load it).
    bool usable = debugMode;
    for (const QScreen *screen : QGuiApplication::screens())
        usable = usable || screen->geometry().size() * screen->devicePixelRatio() == size;
    if (!usable || size.isEmpty())
        return;
    warmedSize = size;
    warmUp = scanWorkspace.reserveAhead(size);
}

// Waits for the warm-up, if it has not ended; the run takes its memory.
void MainWindow::takeWarmUp()
{
    if (warmUp.valid())
        warmUp.get();
}

void MainWindow::setScreenSource(std::unique_ptr<ScreenSource> source)
{
    screenSource = std::move(source);
}

void MainWindow::setWindowSync(std::unique_ptr<WindowSync> sync)
{
    windowSync = std::move(sync);
}

void MainWindow::on_takescreenButton_clicked()
{
    if (captureTimer.isActive())
        return;
    // Every capture, and so every background, is taken with the same small
    // footprint; the large window would hide part of the map from the grab
    // and leave its own picture in it.
    captureFromReview = reviewState || reviewBeforeRings;
    reviewBeforeRings = false;
    // Rings on the desktop must never enter a capture either, nor what they
    // leave behind until the windows below have repainted. The finds view
    // steps aside for the grab as well, and comes back after it.
    const bool ringsRemoved = findsView && findsView->ringsShown();
    const bool viewMoved = findsView && findsView->isVisible();
    const bool windowShrinks = reviewState && isVisible();
    QScreen *grabbed = screen();
    QList<QRect> leaving;
    if (windowShrinks)
        leaving << frameGeometry();
    if (viewMoved)
        leaving << findsView->frameGeometry();
    QList<QWindow *> shownBefore;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            shownBefore << window;
    // Where the compact window comes, the screen shows the finder anyway.
    const QRect compact(
        windowShrinks ? compactAt : pos(),
        compactSize.grownBy(windowHandle() ? windowHandle()->frameMargins() : QMargins()));
    leavingSamples.clear();
    if (grabbed)
        sampleLeavingScreen(grabbed, leaving, compact);
    if (findsView)
        findsView->setAside(true);
    enterCompactState();

    expectedWindows.clear();
    for (QWindow *window : std::as_const(shownBefore))
        if (!window->isVisible())
            expectedWindows << WindowSync::Expected{window, QRect()};
    if (windowShrinks)
        expectedWindows << WindowSync::Expected{windowHandle(), compact};
    if (windowShrinks || ringsRemoved || viewMoved) {
        repaintWait.start();
        captureTimer.start();
    } else {
        captureScreen();
    }
}

// Notes what `screen` shows now at points of the rings and of the frames
// about to leave it. A point where the background shows the same could not
// tell a repaint, nor can one where the compact window comes.
void MainWindow::sampleLeavingScreen(QScreen *screen, const QList<QRect> &leaving,
                                     const QRect &staying)
{
    const QRect area = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    auto telling = [&](QPoint at, QRgb shown) {
        const QPoint pixel = (QPointF(at) * ratio).toPoint();
        return !staying.contains(at + area.topLeft())
            && (!backgroundReady || !backgroundImage.rect().contains(pixel)
                || !nearlyEqual(shown, backgroundImage.pixel(pixel)));
    };
    for (const QRect &frame : leaving) {
        // One grab of the whole frame, then a grid over it.
        const QRect seen = frame.intersected(area).translated(-area.topLeft());
        if (seen.isEmpty())
            continue;
        const QImage shot
            = screen->grabWindow(0, seen.x(), seen.y(), seen.width(), seen.height()).toImage();
        if (shot.isNull())
            continue;
        QList<ScreenSample> candidates;
        for (int i = 0; i < frameGridAcross; ++i) {
            for (int j = 0; j < frameGridAcross; ++j) {
                const QPoint offset(seen.width() * (2 * i + 1) / (2 * frameGridAcross),
                                    seen.height() * (2 * j + 1) / (2 * frameGridAcross));
                const QPoint inShot = (QPointF(offset) * ratio).toPoint();
                if (!shot.rect().contains(inShot))
                    continue;
                const QRgb shown = shot.pixel(inShot);
                if (telling(seen.topLeft() + offset, shown))
                    candidates << ScreenSample{seen.topLeft() + offset, shown};
            }
        }
        const qsizetype step = qMax<qsizetype>(1, candidates.size() / framePointsKept);
        for (qsizetype k = 0; k < candidates.size(); k += step)
            leavingSamples << candidates[k];
    }
    if (findsView && findsView->ringsShown() && capturedScreen == screen) {
        for (const QPoint &point : findsView->ringSamples(ringsChecked)) {
            const QPoint at = (QPointF(point) / ratio).toPoint();
            if (!QRect(QPoint(), area.size()).contains(at))
                continue;
            const QImage shown = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
            if (!shown.isNull() && telling(at, shown.pixel(0, 0)))
                leavingSamples << ScreenSample{at, shown.pixel(0, 0)};
        }
    }
}

void MainWindow::captureOnceRepainted()
{
    // A window system that never says so still gets the grab, after the bound.
    if (repaintWait.elapsed() < repaintDelayMs
        && !(windowSync->caughtUp(expectedWindows) && screenRepainted()))
        return;
    captureTimer.stop();
    expectedWindows.clear();
    leavingSamples.clear();
    captureScreen();
}

// Whether the screen shows, at every point sampled, something else than
// before or the background: what was below has been drawn again there.
bool MainWindow::screenRepainted()
{
    QScreen *screen = this->screen();
    if (!screen)
        return true;
    const qreal ratio = screen->devicePixelRatio();
    leavingSamples.removeIf([&](const ScreenSample &sample) {
        const QImage shown = screen->grabWindow(0, sample.at.x(), sample.at.y(), 1, 1).toImage();
        if (shown.isNull())
            return false;
        const QRgb now = shown.pixel(0, 0);
        const QPoint pixel = (QPointF(sample.at) * ratio).toPoint();
        return !nearlyEqual(now, sample.shown)
            || (backgroundReady && backgroundImage.rect().contains(pixel)
                && nearlyEqual(now, backgroundImage.pixel(pixel)));
    });
    return leavingSamples.isEmpty();
}

void MainWindow::playRound()
{
    if (captureTimer.isActive() || roundPending)
        return;
    roundPending = true;
    on_takescreenButton_clicked();
}

void MainWindow::captureScreen()
{
    // The screen the player put the finder on is the one with the game.
    QScreen *screen = this->screen();
    QPixmap grabbed = screenSource ? screenSource->grab(screen) : QPixmap();
    const bool round = std::exchange(roundPending, false);
    inRound = round;
    if (grabbed.isNull()) {
        // Keep the previous capture rather than comparing against nothing.
        if (captureFromReview && !round)
            enterReviewState();
        if (findsView)
            findsView->setAside(false);
        reportProblem(tr("Could not capture the screen"));
        emit captureFinished();
        inRound = false;
        if (round)
            emit roundFinished();
        return;
    }
    clearFinds();
    screenPixmap = grabbed;
    capturedScreen = screen;
    screenImage = screenPixmap.toImage();
    showInPreview(screenPixmap);
    if (round)
        form->screenlabel->show();
    else
        enterReviewState();
    showCount(QString());
    statusBar()->clearMessage();

    if (backgroundReady && backgroundImage.size() != screenImage.size()) {
        showMessage(
            QStringLiteral("Background file has wrong resolution!"),
            tr("The background is %1, the capture %2.\n"
               "Press Save as BG to use this capture as the new background.")
                .arg(files::sizeText(backgroundImage.size()), files::sizeText(screenImage.size())));
        backgroundReady = false;
    }
    // A round keeps the view aside until its rings are up.
    if (findsView && !round)
        findsView->setAside(false);
    emit captureFinished();
    if (round)
        finishRound();
}

void MainWindow::finishRound()
{
    if (findObjects()) {
        // Where the player looks from the game: the compact window, above the
        // game again where the window manager allows it, without the focus.
        if (statusBar()->currentMessage().isEmpty())
            statusBar()->showMessage(tr("%n found", nullptr, int(lastFinds.size())));
        makeFindsView()->setRingsShown(true);
        raise();
    }
    if (findsView)
        findsView->setAside(false);
    inRound = false;
    emit roundFinished();
}

void MainWindow::removeRings()
{
    if (findsView)
        findsView->removeRings();
}

void MainWindow::ringsShownChanged(bool shown)
{
    // No window of the finder may hide a find the rings point at; the compact
    // one stays, at the place the player chose over water.
    if (shown) {
        reviewBeforeRings = reviewBeforeRings || reviewState;
        enterCompactState();
    } else if (std::exchange(reviewBeforeRings, false)) {
        enterReviewState();
    }
    if (shown)
        showCountWithRings();
}

void MainWindow::showCountWithRings()
{
    // Also over the compact window's place, along its bottom edge, where its
    // status line is: a window manager may keep the finder under the game.
    const QPoint clientOffset = geometry().topLeft() - frameGeometry().topLeft();
    const QPoint corner = compactAt + clientOffset + QPoint(0, compactSize.height() - 1);
    findsView->setRingsNote(tr("%n found", nullptr, int(lastFinds.size())), corner);
}

void MainWindow::pointedAt(QPoint position)
{
    if (reviewState && frameGeometry().contains(position))
        enterCompactState();
}

void MainWindow::on_findButton_clicked()
{
    findObjects();
}

// Find Objects; false when no run could be made, which was reported.
bool MainWindow::findObjects()
{
    if (explainUnusableBackground())
        return false;

    // The pixmaps share memory with the pictures the passes write; letting go
    // of them first spares a copy on write of the whole picture every run,
    // which could also fail halfway through painting.
    const QSize size = screenImage.size();
    takeWarmUp();
    differencePixmap = QPixmap();
    screenPixmap = QPixmap();
    clearFinds();
    QList<QPoint> finds;
    bool examined = false;
    try {
        // A capture that could not be detached reads as empty and would pass
        // as "nothing found"; detect() says so of a difference it cannot make.
        if (size.isEmpty() || screenImage.bits()) {
            finds = detection::detect(screenImage, backgroundImage, differenceImage, scanWorkspace);
            examined = true;
        }
    } catch (const std::bad_alloc &) { }
    if (!examined) {
        differenceImage = QImage();
        screenPixmap = QPixmap::fromImage(screenImage);
        reportProblem(tr("Could not find objects: %1").arg(files::notEnoughMemoryReason(size)));
        return false;
    }

    // The blue squares of the finds count too, but cover only a sliver.
    const bool mapMoved = detection::differingShare(differenceImage) > movedMapShare;
    QStringList problems;
    const QString resultsProblem = writeResults(finds);
    if (!resultsProblem.isEmpty())
        problems << tr("Could not write %1: %2").arg(resultsFileName, resultsProblem);
    lastFinds = finds;
    findsReady = true;
    form->screenlabel->setFocusPolicy(Qt::StrongFocus);
    if (findsView)
        findsView->showFinds(screenImage, lastFinds, capturedScreen);

    showCount(QStringLiteral("%1").arg(finds.size()));
    differencePixmap = QPixmap::fromImage(differenceImage);
    screenPixmap = QPixmap::fromImage(screenImage);
    if (debugMode) {
        showInPreview(differencePixmap);
        problems << writeDebugPictures();
    } else {
        showInPreview(screenPixmap);
    }

    if (!problems.isEmpty())
        reportProblem(problems.join(QStringLiteral("; ")));
    else if (mapMoved)
        reportProblem(tr("Much of the map differs: has it moved or changed since the background "
                         "was saved?"));
    else
        statusBar()->clearMessage();
    return true;
}

// The results file of `finds`; why it could not be written, or nothing.
QString MainWindow::writeResults(const QList<QPoint> &finds)
{
    try {
        files::ResultsFile resultsFile;
        if (resultsFile.open(resultsFileName, inputFiles)) {
            for (const QPoint &find : finds)
                resultsFile.write(detection::resultsLine(find));
            resultsFile.close();
        }
        return resultsFile.error();
    } catch (const std::bad_alloc &) {
        return files::notEnoughMemoryReason(screenImage.size());
    }
}

// The debug run's difference and marked capture; a problem for each that
// could not be written.
QStringList MainWindow::writeDebugPictures()
{
    std::vector<files::PictureToWrite> pictures{{differenceImage, differenceFile, 100, inputFiles},
                                                {screenImage, markedFile, -1, inputFiles}};
    files::writeImages(pictures);
    QStringList problems;
    for (const files::PictureToWrite &picture : pictures)
        if (!picture.written)
            problems << tr("Could not write %1: %2").arg(picture.path, picture.error);
    return problems;
}

void MainWindow::on_resizeButton_clicked()
{
    enterCompactState();
}

void MainWindow::on_savebgButton_clicked()
{
    QString error;
    QImage reloaded;
    // A background over the pixel limit could never be read back: the older
    // file is kept rather than replaced by one the finder cannot open.
    bool saved = false;
    if (files::withinPixelLimit(screenImage.size()))
        saved = files::writeImage(screenImage, backgroundFile, 100, &error, &reloaded, inputFiles);
    else
        error = files::tooLargeReason(screenImage.size());
    if (saved)
        statusBar()->clearMessage();
    else
        reportProblem(tr("Could not save %1: %2").arg(backgroundFile, error));

    // What the file now holds; read only when the writer cannot tell, which
    // spares decoding the file just encoded.
    if (reloaded.isNull())
        reloaded = files::readImage(backgroundFile);
    if (reloaded.isNull())
        return;
    backgroundImage = reloaded;
    // An older file of another size must not pass: the run would compare
    // pixels that do not belong together.
    backgroundReady = screenImage.isNull() || reloaded.size() == screenImage.size();
}

void MainWindow::on_showbgButton_clicked()
{
    if (explainUnusableBackground())
        return;
    screenPixmap = QPixmap::fromImage(backgroundImage);
    showInPreview(screenPixmap);
    // The count beside the preview belongs to the capture, not to this picture.
    statusBar()->showMessage(tr("Showing the background; Find Objects compares the capture "
                                "with it"));
}

void MainWindow::on_debugloadButton_clicked()
{
    if (findsView)
        findsView->removeRings();
    QString error;
    const QImage loaded = files::readCapture(screenFile, &error);
    if (loaded.isNull()) {
        reportProblem(tr("Could not load %1: %2").arg(screenFile, error));
    } else {
        clearFinds();
        screenImage = loaded;
        screenPixmap = QPixmap::fromImage(loaded);
        capturedScreen = screen();
        statusBar()->clearMessage();
        showCount(QString());
    }
    showInPreview(screenPixmap);
    if (!loaded.isNull())
        enterReviewState();
    backgroundReady = backgroundImage.size() == screenPixmap.size();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form->screenlabel) {
        const bool clicked = event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        const bool entered = event->type() == QEvent::KeyPress
            && (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return
                || static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
        if (findsReady && (clicked || entered)) {
            openFindsView();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

FindsView *MainWindow::makeFindsView()
{
    if (findsView)
        return findsView;
    findsView = new FindsView(this);
    connect(findsView, &FindsView::ringsShownChanged, this, &MainWindow::ringsShownChanged);
    connect(findsView, &FindsView::pointedAt, this, &MainWindow::pointedAt);
    findsView->showFinds(screenImage, lastFinds, capturedScreen);
    // Off the finder's own window rather than wherever the window manager
    // would put it, which is often over the finder's buttons.
    const QRect available = screen()->availableGeometry();
    const QRect frame(available.topLeft(), findsView->size());
    findsView->move(FindsView::clearOf(frame, frameGeometry(), available).topLeft());
    return findsView;
}

void MainWindow::openFindsView()
{
    makeFindsView();
    findsView->show();
    findsView->raise();
    findsView->activateWindow();
}

void MainWindow::clearFinds()
{
    lastFinds.clear();
    findsReady = false;
    form->screenlabel->setFocusPolicy(Qt::NoFocus);
    if (findsView)
        findsView->clear();
}

void MainWindow::showInPreview(const QPixmap &pixmap)
{
    // A round keeps the window compact: its preview is scaled once it is seen.
    if (inRound) {
        pendingPreview = pixmap;
        return;
    }
    pendingPreview = QPixmap();
    // Scaled from the full-size picture each time, to the label's physical
    // pixels so that the preview stays sharp on high-DPI screens.
    QLabel *label = form->screenlabel;
    if (pixmap.isNull()) {
        label->setPixmap(pixmap);
        return;
    }
    const qreal ratio = label->devicePixelRatioF();
    // Scaled in this thread alone: Qt's smooth scaling waits for pool threads
    // that cannot start when memory or the process limit is short.
    const QSize size = pixmap.size().scaled(label->size() * ratio, Qt::KeepAspectRatio);
    QPixmap scaled = QPixmap::fromImage(files::scaleImage(pixmap.toImage(), size));
    scaled.setDevicePixelRatio(ratio);
    label->setPixmap(scaled);
}

void MainWindow::enterCompactState()
{
    resize(compactSize);
    // Growing may have moved the window (a window manager keeps it on the
    // screen), maybe not yet as far as this window knows: the compact one
    // goes back to the place the player chose in any case.
    if (reviewState && isVisible())
        move(compactAt);
    form->findButton->hide();
    reviewState = false;
}

void MainWindow::enterReviewState()
{
    if (!reviewState)
        compactAt = pos();
    if (!pendingPreview.isNull())
        showInPreview(QPixmap(pendingPreview));
    form->screenlabel->show();
    resize(reviewSize);
    form->findButton->show();
    reviewState = true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The rings are a window of their own: left on the desktop they would
    // keep the finder running after its last window closed.
    if (findsView)
        findsView->removeRings();
    QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    keepKeyboardToVisibleButtons();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // The player moving the compact window chooses a new place for it.
    if (!reviewState)
        compactAt = pos();
}

void MainWindow::keepKeyboardToVisibleButtons()
{
    // A button past the window's edge cannot be seen, so Tab must not reach
    // it: Space on an unseen "Save as BG" would replace the background.
    const QList<QPushButton *> buttons = form->centralWidget->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const bool seen = button->geometry().right() < width();
        button->setFocusPolicy(seen ? Qt::StrongFocus : Qt::NoFocus);
        if (!seen && button->hasFocus())
            form->takescreenButton->setFocus();
    }
}

void MainWindow::showCount(const QString &text)
{
    form->countlabel->setText(text);
    form->fitCountLabels();
}

// Says why Find and Show BG cannot work, and takes the count away, since it
// stands for no run on this capture.
bool MainWindow::explainUnusableBackground()
{
    if (backgroundReady)
        return false;
    showCount(QString());
    if (backgroundImage.isNull())
        reportProblem(tr("No background: press Save as BG on a map without collectibles"));
    else
        reportProblem(
            tr("The background is %1, the capture %2")
                .arg(files::sizeText(backgroundImage.size()), files::sizeText(screenImage.size())));
    return true;
}

void MainWindow::showMessage(const QString &text, const QString &details)
{
    // Set here rather than as the application's display name, which X11 and
    // Windows would append to the main window's exact title.
    messageBox.setWindowTitle(QStringLiteral("Ostrel Finder"));
    messageBox.setText(text);
    messageBox.setInformativeText(details);
    messageBox.exec();
}

void MainWindow::reportProblem(const QString &text)
{
    statusBar()->showMessage(text);
    // The status line is only as wide as the window, about a dozen characters
    // in the compact state; what it cannot show whole goes into a message box.
    int room = width() - statusLineMargins;
    if (auto *grip = statusBar()->findChild<QSizeGrip *>())
        room -= grip->sizeHint().width();
    const QFontMetrics metrics(statusBar()->font());
    if (text.contains(QLatin1Char('\n')) || metrics.horizontalAdvance(text) > room)
        showMessage(text);
}
