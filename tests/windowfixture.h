/*
 * Gives window tests a temporary current folder and a MainWindow built from command-line
 * arguments, whose widgets are found by object name. Make the WorkFolder first: the window then
 * starts in it and is destroyed before it.
 */
#pragma once

#include "app/mainwindow.h"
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
    // Runs before `dir` is destroyed, so the process has left the folder when it is removed.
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
        // argv points into `storage`, which is complete by now. Both are members declared before
        // `window`, so the arguments outlive it.
        for (QByteArray &argument : storage)
            argv << argument.data();
        window = std::make_unique<MainWindow>(int(argv.size()), argv.data());
    }

    template <typename T = QWidget> T *widget(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        // Ends the program on a wrong name or type, so callers need no null check.
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    void click(const char *button) const { widget<QPushButton>(button)->click(); }
    void setCapture(const QImage &picture)
    {
        window->setScreenSource(std::make_unique<PictureSource>(QPixmap::fromImage(picture)));
    }
    QString status() const { return window->statusBar()->currentMessage(); }

    ModalCloser boxes;
    QList<QByteArray> storage;
    QList<char *> argv;
    std::unique_ptr<MainWindow> window;
};
