// The window's making, its two states, what it shows and its side of a
// capture; its files are in mainwindow_files.cpp.
#include "app/mainwindow.h"

#include "app/floating.h"
#include "app/mainwindowform.h"
#include "capture/platformsource.h"
#include "capture/screensource.h"
#include "files/imagefiles.h"
#include "files/preview.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSizeGrip>
#include <QStatusBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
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
      lastFinds(*this),
      captureRound(
          *this, lastFinds, [this] { return scene(); }, platformSource(), createWindowSync())
{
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
    setUpLayoutsMenu();
    enterCompactState();
    form->screenlabel->setToolTip(
        tr("After Find Objects, click here or press Enter to see every find at full size"));
    form->screenlabel->installEventFilter(this);

    // The rings' keys of the finds view, also where the finder is when the
    // view has stepped aside for them.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this), &QShortcut::activated,
            &lastFinds, &Finds::toggleRings);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, &captureRound,
            &Round::removeRings);

    connect(&captureRound, &Round::compactWanted, this, &MainWindow::enterCompactState);
    connect(&captureRound, &Round::reviewWanted, this, &MainWindow::enterReviewState);
    connect(&captureRound, &Round::captured, this, &MainWindow::showCapture);
    connect(&captureRound, &Round::findWanted, this, &MainWindow::findInRound);
    connect(&captureRound, &Round::problem, this, &MainWindow::reportProblem);
    connect(&captureRound, &Round::notice, this,
            [this](const QString &text) { statusBar()->showMessage(text); });
    connect(&lastFinds, &Finds::ringsShownChanged, this, &MainWindow::ringsShownChanged);
    connect(&lastFinds, &Finds::pointedAt, this, &MainWindow::pointedAt);
    connect(&lastFinds, &Finds::leftChanged, this, &MainWindow::findsLeftChanged);
    connect(&captureRound, &Round::roundFinished, this, &MainWindow::showRoundNote);

    readBackground();
}

MainWindow::~MainWindow()
{
    delete form;
}

void MainWindow::setScreenSource(std::unique_ptr<ScreenSource> source)
{
    captureRound.setScreenSource(std::move(source));
}

void MainWindow::setWindowSync(std::unique_ptr<WindowSync> sync)
{
    captureRound.setWindowSync(std::move(sync));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form->screenlabel) {
        const bool clicked = event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        const bool entered = event->type() == QEvent::KeyPress
            && (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return
                || static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
        if (lastFinds.ready() && (clicked || entered)) {
            lastFinds.openView();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::clearFinds()
{
    lastFinds.clear();
    form->screenlabel->setFocusPolicy(Qt::NoFocus);
}

void MainWindow::showInPreview(const QPixmap &pixmap)
{
    // A round keeps the window compact: its preview is scaled once it is seen.
    if (captureRound.state() == Round::State::RoundFind) {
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
    // Out of the status bar, not just hidden: the bar takes the height of its
    // tallest widget, seen or not, and would cover the bottom of Take Screen.
    statusBar()->removeWidget(layoutButton);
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
    statusBar()->addPermanentWidget(layoutButton);
    layoutButton->show();
    reviewState = true;
    // In the review state, so that the move is not taken for the player's.
    keepInsideScreen();
}

// Not every window manager moves a grown window back onto the screen (openbox
// does not at 150 %), which would leave Save as BG off its edge; "<<" brings
// the small window back to the player's place all the same.
void MainWindow::keepInsideScreen()
{
    if (!isVisible() || !screen())
        return;
    const QRect available = screen()->availableGeometry();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect frame(pos(), size().grownBy(margins));
    // Along a side the screen is too short for, the place stays: moving would
    // only take the title bar off the screen.
    const auto within = [](int start, int length, int from, int room) {
        return length > room ? start : std::clamp(start, from, from + room - length);
    };
    const QPoint inside(within(frame.left(), frame.width(), available.left(), available.width()),
                        within(frame.top(), frame.height(), available.top(), available.height()));
    if (inside != frame.topLeft())
        move(inside);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The rings are a window of their own: left on the desktop they would
    // keep the finder running after its last window closed.
    lastFinds.removeRings();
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
    // No box in a round: it would come over the game and take its focus. The
    // rings' note says it where the player looks.
    const Round::State state = captureRound.state();
    if (state == Round::State::RoundCapture || state == Round::State::RoundFind) {
        roundProblem = text;
        return;
    }
    // The status line is only as wide as the window, about a dozen characters
    // in the compact state; what it cannot show whole goes into a message box.
    int room = width() - statusLineMargins;
    if (auto *grip = statusBar()->findChild<QSizeGrip *>())
        room -= grip->sizeHint().width();
    if (!layoutButton->isHidden())
        room -= layoutButton->sizeHint().width();
    const QFontMetrics metrics(statusBar()->font());
    if (text.contains(QLatin1Char('\n')) || metrics.horizontalAdvance(text) > room)
        showMessage(text);
}

void MainWindow::on_takescreenButton_clicked()
{
    captureRound.takeScreen();
}

// How the window stands as a capture begins.
Round::Scene MainWindow::scene() const
{
    Round::Scene now;
    now.large = reviewState;
    // Where the compact window comes, the screen shows the finder anyway.
    const bool shrinks = reviewState && isVisible();
    now.compactFrame
        = QRect(shrinks ? compactAt : pos(),
                compactSize.grownBy(windowHandle() ? windowHandle()->frameMargins() : QMargins()));
    if (backgroundReady)
        now.background = backgroundImage;
    return now;
}

void MainWindow::showCapture(const QPixmap &picture, QScreen *screen)
{
    clearFinds();
    screenPixmap = picture;
    capturedScreen = screen;
    screenImage = screenPixmap.toImage();
    showInPreview(screenPixmap);
    if (captureRound.state() == Round::State::RoundFind)
        form->screenlabel->show();
    else
        enterReviewState();
    showCount(QString());
    statusBar()->clearMessage();

    useFittingLayout();
    if (backgroundReady && backgroundImage.size() != screenImage.size()) {
        showMessage(
            QStringLiteral("Background file has wrong resolution!"),
            tr("The background is %1, the capture %2.\n"
               "Press Save as BG to use this capture as the new background.")
                .arg(files::sizeText(backgroundImage.size()), files::sizeText(screenImage.size())));
        backgroundReady = false;
    }
}

void MainWindow::findInRound()
{
    if (findObjects() && statusBar()->currentMessage().isEmpty())
        statusBar()->showMessage(roundCount = countText());
}

void MainWindow::ringsShownChanged(bool shown)
{
    captureRound.ringsShownChanged(shown, reviewState);
    if (!shown)
        return;
    lastFinds.setRingsNote(ringsNote(), noteCorner());
}

// The count, the layout the capture brought and the round's problem.
QString MainWindow::ringsNote() const
{
    QStringList note{countText()};
    if (!layoutNotice.isEmpty())
        note << layoutNotice;
    if (!roundProblem.isEmpty())
        note << roundProblem;
    return note.join(QStringLiteral("; "));
}

// A round's problem with nothing to ring: said alone where the rings' count
// would stand.
void MainWindow::showRoundNote()
{
    if (!roundProblem.isEmpty() && !lastFinds.ringsShown())
        lastFinds.showNote(roundProblem, noteCorner());
    roundProblem.clear();
}

// Where the rings' note stands: over the compact window's place, along its
// bottom edge, where its status line is, as a window manager may keep the
// finder under the game.
QPoint MainWindow::noteCorner() const
{
    const QPoint clientOffset = geometry().topLeft() - frameGeometry().topLeft();
    return compactAt + clientOffset + QPoint(0, compactSize.height() - 1);
}

// The round's count: how many were found, and once the player has collected
// some, how many are left.
QString MainWindow::countText() const
{
    const int found = int(lastFinds.places().size());
    const int left = lastFinds.left();
    return left == found ? tr("%n found", nullptr, found)
                         : tr("%1 of %2 left").arg(left).arg(found);
}

void MainWindow::findsLeftChanged()
{
    if (lastFinds.ringsShown())
        lastFinds.setRingsNote(ringsNote(), noteCorner());
    // Only where the round's count stands; a problem said there stays.
    if (!roundCount.isEmpty() && statusBar()->currentMessage() == roundCount) {
        roundCount = countText();
        statusBar()->showMessage(roundCount);
    }
}

void MainWindow::pointedAt(QPoint position)
{
    if (reviewState && frameGeometry().contains(position))
        enterCompactState();
}
