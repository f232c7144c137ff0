#include "app/mainwindow.h"

#include "app/mainwindowform.h"
#include "capture/desktopsource.h"
#include "files/imagefiles.h"
#include "files/imagememory.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>

#include <cstring>
#include <new>

namespace {

const QString backgroundFile = QStringLiteral("background.png");
const QString screenFile = QStringLiteral("screen.png");
const QString resultsFileName = QStringLiteral("results.dat");
const QString differenceFile = QStringLiteral("ostrel.png");
const QString markedFile = QStringLiteral("current.png");

constexpr QSize compactSize(100, 50);
constexpr QSize reviewSize(660, 560);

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
    : QMainWindow(parent), form(new MainWindowForm), screenSource(new DesktopSource)
{
    form->setupUi(this);
    setWindowTitle(QStringLiteral("Ostrel Finder build 13-10-21"));

    debugMode = argc > 1 && std::strcmp(argv[1], "-d") == 0;
    form->fixlabel_2->setVisible(!debugMode);
    form->debugloadButton->setVisible(debugMode);

    backgroundReady = false;
    form->screenlabel->setText(QString());
    form->screenlabel->hide();
    form->findButton->hide();
    resize(compactSize);

    backgroundImage = files::readImage(backgroundFile);
    if (!backgroundImage.isNull()) {
        backgroundReady = true;
    } else {
        messageBox.setText(instructionsMessage());
        messageBox.exec();
    }
}

MainWindow::~MainWindow()
{
    delete form;
}

void MainWindow::setScreenSource(std::unique_ptr<ScreenSource> source)
{
    screenSource = std::move(source);
}

void MainWindow::on_takescreenButton_clicked()
{
    QPixmap grabbed = screenSource ? screenSource->grab() : QPixmap();
    if (grabbed.isNull()) {
        // Keep the previous capture rather than comparing against nothing.
        reportProblem(tr("Could not capture the screen"));
        return;
    }
    screenPixmap = grabbed;
    screenImage = screenPixmap.toImage();
    showInPreview(screenPixmap);
    form->screenlabel->show();
    resize(reviewSize);
    form->findButton->show();
    statusBar()->clearMessage();

    if (backgroundReady && backgroundImage.size() != screenImage.size()) {
        messageBox.setText(QStringLiteral("Background file has wrong resolution!"));
        messageBox.exec();
        backgroundReady = false;
    }
}

void MainWindow::on_findButton_clicked()
{
    if (!backgroundReady)
        return;

    // The pixmaps share memory with the pictures the passes write; letting go
    // of them first spares a copy on write of the whole picture every run,
    // which could also fail halfway through painting.
    const QSize size = screenImage.size();
    differencePixmap = QPixmap();
    screenPixmap = QPixmap();
    QList<QPoint> finds;
    bool examined = false;
    try {
        // Large pages spare the first Find of a session most of its page
        // faults; prepareDifference keeps a picture of the right size.
        if (differenceImage.size() != size)
            differenceImage = files::allocateImage(size, QImage::Format_RGB32);
        detection::prepareDifference(differenceImage, size);
        // A picture that could not be made reads as empty and would pass as
        // "nothing found".
        if (differenceImage.size() == size && (size.isEmpty() || screenImage.bits())) {
            finds = detection::detect(screenImage, backgroundImage, differenceImage, scanWorkspace);
            examined = true;
        }
    } catch (const std::bad_alloc &) { }
    if (!examined) {
        differenceImage = QImage();
        screenPixmap = QPixmap::fromImage(screenImage);
        reportProblem(tr("Could not find objects: %1").arg(files::notEnoughMemoryReason(size)));
        return;
    }

    QStringList problems;
    files::ResultsFile resultsFile;
    if (resultsFile.open(resultsFileName)) {
        for (const QPoint &find : std::as_const(finds))
            resultsFile.write(detection::resultsLine(find));
        resultsFile.close();
    }
    if (resultsFile.failed())
        problems << tr("Could not write %1: %2").arg(resultsFileName, resultsFile.error());

    form->countlabel->setText(QStringLiteral("%1").arg(finds.size()));
    differencePixmap = QPixmap::fromImage(differenceImage);
    screenPixmap = QPixmap::fromImage(screenImage);
    if (debugMode) {
        showInPreview(differencePixmap);
        std::vector<files::PictureToWrite> pictures{{differenceImage, differenceFile, 100},
                                                    {screenImage, markedFile, -1}};
        files::writeImages(pictures);
        for (const files::PictureToWrite &picture : pictures)
            if (!picture.written)
                problems << tr("Could not write %1: %2").arg(picture.path, picture.error);
    } else {
        showInPreview(screenPixmap);
    }

    if (problems.isEmpty())
        statusBar()->clearMessage();
    else
        reportProblem(problems.join(QStringLiteral("; ")));
}

void MainWindow::on_resizeButton_clicked()
{
    resize(compactSize);
    form->findButton->hide();
}

void MainWindow::on_savebgButton_clicked()
{
    QString error;
    if (files::writeImage(screenImage, backgroundFile, 100, &error))
        statusBar()->clearMessage();
    else
        reportProblem(tr("Could not save %1: %2").arg(backgroundFile, error));

    const QImage reloaded = files::readImage(backgroundFile);
    if (reloaded.isNull())
        return;
    backgroundImage = reloaded;
    // An older file of another size must not pass: the run would compare
    // pixels that do not belong together.
    backgroundReady = screenImage.isNull() || reloaded.size() == screenImage.size();
}

void MainWindow::on_showbgButton_clicked()
{
    if (!backgroundReady)
        return;
    screenPixmap = QPixmap::fromImage(backgroundImage);
    showInPreview(screenPixmap);
}

void MainWindow::on_debugloadButton_clicked()
{
    QString error;
    const QImage loaded = files::readCapture(screenFile, &error);
    if (loaded.isNull()) {
        reportProblem(tr("Could not load %1: %2").arg(screenFile, error));
    } else {
        screenImage = loaded;
        screenPixmap = QPixmap::fromImage(loaded);
        statusBar()->clearMessage();
    }
    showInPreview(screenPixmap);
    backgroundReady = backgroundImage.size() == screenPixmap.size();
}

void MainWindow::showInPreview(const QPixmap &pixmap)
{
    // Scaled from the full-size picture each time, to the label's physical
    // pixels so that the preview stays sharp on high-DPI screens.
    QLabel *label = form->screenlabel;
    if (pixmap.isNull()) {
        label->setPixmap(pixmap);
        return;
    }
    const qreal ratio = label->devicePixelRatioF();
    QPixmap scaled
        = pixmap.scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label->setPixmap(scaled);
}

void MainWindow::reportProblem(const QString &text)
{
    statusBar()->showMessage(text);
}
