/*
 * Has the scan workspace's memory made ahead for one capture size; the destructor, keepOnlyFor and
 * workspace wait for that work to end.
 */
#include "app/warmup.h"

#include <QGuiApplication>
#include <QScreen>

WarmUp::~WarmUp()
{
    if (warming.valid())
        warming.wait();
}

void WarmUp::start(QSize size, bool anySize)
{
    bool usable = anySize;
    // Sizes compare in device pixels: 1920x1080 at ratio 2 matches 3840x2160.
    for (const QScreen *screen : QGuiApplication::screens())
        usable = usable || screen->geometry().size() * screen->devicePixelRatio() == size;
    if (!usable || size.isEmpty())
        return;
    warmedSize = size;
    warming = scanWorkspace.reserveAhead(size);
}

void WarmUp::keepOnlyFor(QSize size)
{
    if (!warming.valid() || size == warmedSize)
        return;
    warming.get();
    scanWorkspace.reserve(QSize());
    warmedSize = QSize();
}

detection::ScanWorkspace &WarmUp::workspace()
{
    // get leaves the future invalid, so later calls skip the wait.
    if (warming.valid())
        warming.get();
    return scanWorkspace;
}
