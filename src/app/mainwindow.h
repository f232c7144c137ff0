#pragma once

#include "core/detection.h"

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <memory>

class FindsView;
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

    // Read-only views of the window's state, for tests and tools.
    bool isDebugMode() const { return debugMode; }
    bool isBackgroundReady() const { return backgroundReady; }
    const QPixmap &currentScreenPixmap() const { return screenPixmap; }
    const QImage &currentScreenImage() const { return screenImage; }
    const QImage &currentDifferenceImage() const { return differenceImage; }
    // The "Finds" window, once the user has opened it.
    FindsView *currentFindsView() const { return findsView; }

signals:
    // A "Take Screen" has ended, with a new capture or with a problem
    // reported; the grab itself may wait for the screen to repaint.
    void captureFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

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
    void captureScreen();
    void openFindsView();
    void clearFinds();
    void showInPreview(const QPixmap &pixmap);
    void enterCompactState();
    void enterReviewState();
    void keepKeyboardToVisibleButtons();
    void showCount(const QString &text);
    bool explainUnusableBackground();
    void showMessage(const QString &text, const QString &details = QString());
    void reportProblem(const QString &text);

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
    bool viewAsideForCapture = false;
    QTimer captureTimer;

    std::unique_ptr<ScreenSource> screenSource;
    // The last Find's finds on the current capture, for the finds view.
    QList<QPoint> lastFinds;
    bool findsReady = false;
    FindsView *findsView = nullptr;
    detection::ScanWorkspace scanWorkspace;
};
