// The window's making, its two states and what it shows; the round of a
// capture is in mainwindow_round.cpp, the files in mainwindow_files.cpp.
#include "app/mainwindow.h"

#include "app/findsview.h"
#include "app/floating.h"
#include "app/mainwindowform.h"
#include "capture/platformsource.h"
#include "files/preview.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSizeGrip>
#include <QStatusBar>

#include <cstring>
#include <utility>

namespace {

constexpr QSize reviewSize(660, 560);

// The status bar draws its message 6 pixels from the left and 12 from the
// right edge (or from the size grip).
constexpr int statusLineMargins = 18;

} // namespace

MainWindow::MainWindow(int argc, char **argv, QWidget *parent)
    : QMainWindow(parent),
      form(new MainWindowForm),
      windowSync(createWindowSync()),
      screenSource(platformSource())
{
    setUpCaptureTimer();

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

    readBackground();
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

void MainWindow::on_resizeButton_clicked()
{
    enterCompactState();
}

void MainWindow::enterCompactState()
{
    resizeFloating(*this, compactSize);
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
    resizeFloating(*this, reviewSize);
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
