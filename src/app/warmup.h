#pragma once

#include "core/detection.h"

#include <QSize>

#include <future>

// The first Find of a session would fault in the difference picture's fresh
// pages, 33 MB at 4K, at times taking over a hundred milliseconds: a thread
// makes and touches them while the background is read and the window
// appears, and the first run takes them.
class WarmUp
{
public:
    WarmUp() = default;
    WarmUp(const WarmUp &) = delete;
    WarmUp &operator=(const WarmUp &) = delete;
    ~WarmUp();

    // Starts for captures of `size`, when a screen has that size or `anySize`
    // (a debug capture may load any).
    void start(QSize size, bool anySize);
    // Gives back memory made for another size than `size`, which no run will
    // have; an invalid size for none.
    void keepOnlyFor(QSize size);
    // The size the memory is made for; empty when there is none.
    QSize size() const { return warmedSize; }
    // The workspace of a run, once the warm-up has ended.
    detection::ScanWorkspace &workspace();

private:
    detection::ScanWorkspace scanWorkspace;
    // scanWorkspace's memory, made off the event loop; not used until taken.
    std::future<void> warming;
    QSize warmedSize;
};
