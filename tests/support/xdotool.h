#pragma once

#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

// Real keys and clicks through the X server, as another program sends them.
inline bool xdotool(const QStringList &arguments, QString *output = nullptr)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(20000) || run.exitStatus() != QProcess::NormalExit
        || run.exitCode() != 0) {
        qWarning() << "xdotool" << arguments << "failed:" << run.readAllStandardError();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed();
    return true;
}

// The window that has the keyboard focus.
inline QString focusedWindow()
{
    QString window;
    xdotool({QStringLiteral("getwindowfocus")}, &window);
    return window;
}
