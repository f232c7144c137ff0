#pragma once

#include "app/layoutchoice.h"
#include "capture/windowsync.h"
#include "core/detection.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <future>
#include <memory>

class FindsView;
class QMenu;
class QToolButton;
class MainWindowForm;
class ScreenSource;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(int argc, char **argv, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Replaces the desktop grab, for tests and other capture sources.
    void setScreenSource(std::unique_ptr<ScreenSource> source);
    // Replaces what tells when the window system has carried out the finder's
    // requests, for tests.
    void setWindowSync(std::unique_ptr<WindowSync> sync);

    // Read-only views of the window's state, for tests and tools.
    bool isDebugMode() const { return debugMode; }
    bool isBackgroundReady() const { return backgroundReady; }
    const QPixmap &currentScreenPixmap() const { return screenPixmap; }
    const QImage &currentScreenImage() const { return screenImage; }
    const QImage &currentDifferenceImage() const { return differenceImage; }
    // The "Finds" window, once the user has opened it or a round has ringed
    // finds.
    FindsView *currentFindsView() const { return findsView; }
    // The layout in use: empty for background.png.
    QString layoutInUse() const { return layouts.inUse(); }
    // Where "<<" puts the compact window: where the player left it.
    QPoint compactPlace() const { return compactAt; }

public slots:
    // The player's round from the game: a capture in the compact state, Find
    // Objects, and the rings on the desktop, without taking the focus.
    void playRound();
    // Rings off the desktop, and the finder's windows back where they were.
    void removeRings();
    // The round's second key: rings off the desktop, and nothing of the
    // finder comes over the game or takes its focus.
    void clearRoundFromGame();
    // A problem the player should read, in the status line or a box.
    void reportProblem(const QString &text);
    // The capture kept as the layout `name`, which becomes the one in use.
    void saveLayout(const QString &name);
    // The layout `name` (empty for background.png) becomes the one in use.
    void pickLayout(const QString &name);

signals:
    // A "Take Screen" has ended, with a new capture or with a problem
    // reported; the grab itself may wait for the screen to repaint.
    void captureFinished();
    // A round has ended: rings are up, or there was nothing to ring, or a
    // problem was reported.
    void roundFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private slots:
    void on_takescreenButton_clicked();
    void on_findButton_clicked();
    void on_resizeButton_clicked();
    void on_savebgButton_clicked();
    void on_showbgButton_clicked();
    void on_debugloadButton_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The compact state's size, small enough to sit over water.
    static constexpr QSize compactSize{100, 50};

    void readBackground();
    void setUpLayoutsMenu();
    void fillLayoutsMenu(QMenu *menu);
    void askLayoutName();
    void useFittingLayout();
    void showLayoutInUse();
    void setUpCaptureTimer();
    void captureScreen();
    void captureOnceRepainted();
    void sampleLeavingScreen(QScreen *screen, const QList<QRect> &leaving, const QRect &staying);
    bool screenRepainted();
    void finishRound();
    bool findObjects();
    QString writeResults(const QList<QPoint> &finds);
    QStringList writeDebugPictures();
    QString writtenText() const;
    FindsView *makeFindsView();
    void openFindsView();
    void ringsShownChanged(bool shown);
    void pointedAt(QPoint position);
    void showCountWithRings();
    QPoint noteCorner() const;
    QScreen *captureScreenChoice() const;
    QString countText() const;
    void findsLeftChanged();
    void clearFinds();
    void showInPreview(const QPixmap &pixmap);
    void enterCompactState();
    void enterReviewState();
    void keepInsideScreen();
    void keepKeyboardToVisibleButtons();
    void showCount(const QString &text);
    bool explainUnusableBackground();
    void warmUpFor(QSize size);
    void takeWarmUp();
    void showMessage(const QString &text, const QString &details = QString());

    QPixmap screenPixmap;
    QPixmap differencePixmap;
    QImage screenImage;
    QImage backgroundImage;
    QImage differenceImage;
    QMessageBox messageBox;
    bool debugMode = false;
    bool backgroundReady = false;
    MainWindowForm *form = nullptr;

    bool reviewState = false;
    // Take Screen pressed in the review state: where to return if the grab fails.
    bool captureFromReview = false;
    QTimer captureTimer;
    QElapsedTimer repaintWait;
    // What the grab waits for: the window system to have moved or hidden
    // the finder's windows, and the screen to show something else than they
    // and the rings did at these points (in device-independent pixels of
    // the screen), or the map.
    struct ScreenSample
    {
        QPoint at;
        QRgb shown;
    };
    std::unique_ptr<WindowSync> windowSync;
    QList<WindowSync::Expected> expectedWindows;
    QList<ScreenSample> leavingSamples;
    // A round from the game is asked for: its capture keeps the window compact.
    bool roundPending = false;
    bool inRound = false;
    // The count the last round put in the status line.
    QString roundCount;
    // A problem the round met, said with its rings or at their place.
    QString roundProblem;
    // What the preview shows once the window grows after a round.
    QPixmap pendingPreview;
    // The window was in the review state when rings sent it compact.
    bool reviewBeforeRings = false;
    // The top-left corner of the compact window's frame, where the player
    // put it over water; growing may move it, "<<" brings it back.
    QPoint compactAt;
    // The screen of the last capture, for the rings and the pointer.
    QPointer<QScreen> capturedScreen;

    std::unique_ptr<ScreenSource> screenSource;
    // The last Find's finds on the current capture, for the finds view.
    QList<QPoint> lastFinds;
    bool findsReady = false;
    FindsView *findsView = nullptr;
    LayoutChoice layouts;
    // The layout in use, and its menu, in the large window's status bar.
    QToolButton *layoutButton = nullptr;
    // What the last capture's change of layout said, for the Find after it.
    QString layoutNotice;
    detection::ScanWorkspace scanWorkspace;
    // scanWorkspace's memory, the difference picture among it, made and
    // touched off the event loop; not used until the warm-up is taken.
    std::future<void> warmUp;
    QSize warmedSize;
};
