#pragma once

#include "app/mainwindow.h"
#include "collectibles.h"
#include "modalcloser.h"
#include "support/picturesource.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

// A temporary working folder for the files the window reads and writes.
class WorkFolder
{
public:
    WorkFolder() : previous(QDir::currentPath())
    {
        if (!dir.isValid() || !QDir::setCurrent(dir.path()))
            qFatal("cannot work in a temporary folder");
    }
    ~WorkFolder() { QDir::setCurrent(previous); }

private:
    QTemporaryDir dir;
    QString previous;
};

// The window as built from a command line, with its message boxes answered.
struct WindowUnderTest
{
    explicit WindowUnderTest(QStringList arguments = {})
    {
        arguments.prepend(QStringLiteral("ostrel-finder"));
        for (const QString &argument : arguments)
            storage << argument.toLocal8Bit();
        for (QByteArray &argument : storage)
            argv << argument.data();
        window = std::make_unique<MainWindow>(int(argv.size()), argv.data());
    }

    template <typename T = QWidget> T *widget(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    void click(const char *button) const { widget<QPushButton>(button)->click(); }
    void setCapture(const QImage &picture)
    {
        window->setScreenSource(std::make_unique<PictureSource>(QPixmap::fromImage(picture)));
    }
    // A capture of its own at every grab, as a real grab gives: for timing
    // what a player meets.
    void setOwnCapture(const QImage &picture)
    {
        window->setScreenSource(std::make_unique<OwnPictureSource>(picture));
    }
    QString status() const { return window->statusBar()->currentMessage(); }
    QString count() const { return widget<QLabel>("countlabel")->text(); }
    // Hands the window a capture and takes it, as "Take Screen" would the desktop.
    void take(const QImage &capture)
    {
        setCapture(capture);
        click("takescreenButton");
    }

    ModalCloser boxes;
    QList<QByteArray> storage;
    QList<char *> argv;
    std::unique_ptr<MainWindow> window;
};

// The size of background.png when there is none.
inline const QSize noBackground;

// How the window is started.
enum class Mode { Normal, Debug };

// A working folder that holds a plain map as background.png before the
// window starts, or no background when the size is not valid.
struct FolderWithBackground
{
    explicit FolderWithBackground(QSize size)
        : background(size.isValid() ? mapPicture(size) : QImage())
    {
        if (!background.isNull() && !background.save(QStringLiteral("background.png")))
            qFatal("cannot write background.png");
    }

    WorkFolder folder;
    QImage background;
};

// The window started in a folder of its own over a background of a given size:
// the set-up nearly every window test begins with.
struct MapWindow : FolderWithBackground, WindowUnderTest
{
    explicit MapWindow(QSize backgroundSize = QSize(640, 480), Mode mode = Mode::Normal)
        : FolderWithBackground(backgroundSize),
          WindowUnderTest(mode == Mode::Debug ? QStringList{QStringLiteral("-d")} : QStringList{})
    { }
};
