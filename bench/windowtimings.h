#pragma once

// What the benches of the window time with, and how they sum it up.

#include "app/round.h"
#include "windowfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <vector>

// Take Screen pressed in the finder until its round says the capture is
// done, in milliseconds; `captured` spies on the round's captureFinished.
inline double takeScreenMs(WindowUnderTest &finder, const QSignalSpy &captured)
{
    const qsizetype before = captured.size();
    QElapsedTimer timer;
    timer.start();
    finder.click("takescreenButton");
    while (captured.size() == before && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The middle of a run's times, which one slow turn of a busy machine does
// not move.
inline double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
