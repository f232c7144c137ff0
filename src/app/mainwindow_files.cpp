// The files of the window: the background it compares with, what Find
// Objects writes (the results and, in debug mode, the pictures) and the
// debug capture it loads.
#include "app/mainwindow.h"

#include "app/mainwindowform.h"
#include "files/imagefiles.h"
#include "files/resultsfile.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>

#include <new>

namespace {

const QString backgroundFile = QStringLiteral("background.png");
const QString screenFile = QStringLiteral("screen.png");
const QString resultsFileName = QStringLiteral("results.dat");
const QString differenceFile = QStringLiteral("ostrel.png");
const QString markedFile = QStringLiteral("current.png");
// What the window reads: no output may replace one of them through a link.
const QStringList inputFiles{backgroundFile, screenFile};

// A run where more than this share of the pixels differs has compared two
// different views of the map, not the same view with a few collectibles.
constexpr double movedMapShare = 0.25;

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

// Reads the background, the warm-up running meanwhile; without one, says
// how to make it.
void MainWindow::readBackground()
{
    // The file's header gives the size, so the warm-up runs while the
    // background is decoded; a FIFO or a device would block the reader.
    if (QFileInfo(backgroundFile).isFile())
        warmUp.start(QImageReader(backgroundFile).size(), debugMode);
    QString error;
    backgroundImage = files::readImage(backgroundFile, &error);
    if (!backgroundImage.isNull())
        backgroundReady = true;
    warmUp.keepOnlyFor(backgroundReady ? backgroundImage.size() : QSize());
    if (!backgroundReady)
        showMessage(instructionsMessage(), tr("%1: %2").arg(backgroundFile, error));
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
    detection::ScanWorkspace &workspace = warmUp.workspace();
    differencePixmap = QPixmap();
    screenPixmap = QPixmap();
    clearFinds();
    QList<QPoint> finds;
    bool examined = false;
    try {
        // A capture that could not be detached reads as empty and would pass
        // as "nothing found"; detect() says so of a difference it cannot make.
        if (size.isEmpty() || screenImage.bits()) {
            finds = detection::detect(screenImage, backgroundImage, differenceImage, workspace);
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
    lastFinds.setFinds(screenImage, finds, capturedScreen);
    form->screenlabel->setFocusPolicy(Qt::StrongFocus);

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
    lastFinds.removeRings();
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
