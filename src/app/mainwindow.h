#pragma once

#include "core/detection.h"

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>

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

    // Read-only views of the window's state, for tests and tools.
    bool isDebugMode() const { return debugMode; }
    bool isBackgroundReady() const { return backgroundReady; }
    const QPixmap &currentScreenPixmap() const { return screenPixmap; }
    const QImage &currentScreenImage() const { return screenImage; }
    const QImage &currentBackgroundImage() const { return backgroundImage; }
    const QImage &currentDifferenceImage() const { return differenceImage; }

private slots:
    void on_takescreenButton_clicked();
    void on_findButton_clicked();
    void on_resizeButton_clicked();
    void on_savebgButton_clicked();
    void on_showbgButton_clicked();
    void on_debugloadButton_clicked();

private:
    void showInPreview(const QPixmap &pixmap);
    void showCompact();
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

    std::unique_ptr<ScreenSource> screenSource;
    detection::ScanWorkspace scanWorkspace;
};
