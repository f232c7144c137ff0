#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>

// Closes every modal message box that opens while it lives and keeps its
// text, so a test never hangs on one and can check what the user was told.
class ModalCloser : public QObject
{
public:
    ModalCloser()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &ModalCloser::closeActiveBox);
        timer.start();
    }

    QStringList texts;
    // The boxes' informative texts, one per box.
    QStringList details;
    // Runs while the box is still open, to look at the window behind it.
    std::function<void()> whileOpen;

private:
    void closeActiveBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts << box->text();
        details << box->informativeText();
        if (whileOpen)
            whileOpen();
        box->done(QMessageBox::Ok);
    }

    QTimer timer;
};
