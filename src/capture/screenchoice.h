#pragma once

#include <QList>
#include <QRect>

class QScreen;

// Which screen a capture takes: the one the finder stands on, judged the same
// way at every capture. Monitors that overlap (mirrored displays, a screen
// split in parts) give several screens at one place, and the window system's
// own choice for a window may change with the window's size.
namespace capture {

// The index in `screens` (their geometries) of the one `frame`, the finder's
// small window, stands on: of those that hold the frame's centre, the one of
// the last capture, `last`, when it is among them, else the one the frame
// overlaps most, the first listed on a tie; where none holds the centre, the
// one it overlaps most; -1 when it overlaps none.
int standingScreen(const QRect &frame, const QList<QRect> &screens, int last);

// The same for the application's screens; `last` may be null.
QScreen *standingScreen(const QRect &frame, QScreen *last);

} // namespace capture
