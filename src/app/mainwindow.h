#pragma once

#include "app/finds.h"
#include "app/round.h"
#include "app/warmup.h"
#include "capture/windowsync.h"

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStringList>

#include <memory>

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
    // Where "<<" puts the compact window: where the player left it.
    QPoint compactPlace() const { return compactAt; }

    // The captures and the player's round, which the global keys drive too.
    Round &round() { return captureRound; }
    // The last Find's finds, their view and the rings.
    Finds &finds() { return lastFinds; }

public slots:
    // A problem the player should read, in the status line or a box.
    void reportProblem(const QString &text);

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
    Round::Scene scene() const;
    void showCapture(const QPixmap &picture, QScreen *screen);
    void findInRound();
    bool findObjects();
    QString writeResults(const QList<QPoint> &finds);
    QStringList writeDebugPictures();
    void ringsShownChanged(bool shown);
    void pointedAt(QPoint position);
    void clearFinds();
    void showInPreview(const QPixmap &pixmap);
    void enterCompactState();
    void enterReviewState();
    void keepKeyboardToVisibleButtons();
    void showCount(const QString &text);
    bool explainUnusableBackground();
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
    // What the preview shows once the window grows after a round.
    QPixmap pendingPreview;
    // The top-left corner of the compact window's frame, where the player
    // put it over water; growing may move it, "<<" brings it back.
    QPoint compactAt;
    // The screen of the last capture, for the rings and the pointer.
    QPointer<QScreen> capturedScreen;

    WarmUp warmUp;
    Finds lastFinds;
    Round captureRound;
};
