#pragma once

#include <QSize>

class QWidget;

// Gives `window` the size of one of its states. In a Wayland session (its
// X server included) the size is also its least and its most, as a dialog
// of fixed size has it: a tiling compositor (sway) floats such a window
// instead of stretching the small finder over the map. Elsewhere a plain
// resize, so an X11 window manager's behaviour stays as it was.
void resizeFloating(QWidget &window, QSize size);
