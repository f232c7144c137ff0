/*
 * Picks the screen a frame stands on from plain rectangles. The QScreen overload only gathers the
 * geometries, and turns the chosen index back into a pointer.
 */
#include "capture/screenchoice.h"

#include <QGuiApplication>
#include <QScreen>

namespace capture {

namespace {

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    // Widened before multiplying, so that the area cannot overflow an int.
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

} // namespace

int standingScreen(const QRect &frame, const QList<QRect> &screens, int last)
{
    const QPoint centre = frame.center();
    if (last >= 0 && last < screens.size() && screens[last].contains(centre))
        return last;
    int best = -1;
    bool bestHolds = false;
    qint64 bestOverlap = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const bool holds = screens[i].contains(centre);
        const qint64 area = overlap(frame, screens[i]);
        if (area == 0 && !holds)
            continue;
        // Holding the centre outranks overlap: a screen that holds it and shares 100 pixels beats
        // one that does not and shares 4000.
        if (best < 0 || (holds && !bestHolds) || (holds == bestHolds && area > bestOverlap)) {
            best = i;
            bestHolds = holds;
            bestOverlap = area;
        }
    }
    return best;
}

QScreen *standingScreen(const QRect &frame, QScreen *last)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<QRect> places;
    for (const QScreen *screen : screens)
        places << screen->geometry();
    // indexOf() gives -1 for a null or vanished `last`, which the other overload takes as no
    // preference.
    const int chosen = standingScreen(frame, places, int(screens.indexOf(last)));
    return chosen < 0 ? nullptr : screens[chosen];
}

} // namespace capture
