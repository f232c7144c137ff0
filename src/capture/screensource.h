#pragma once

#include <QPixmap>

class QScreen;

// Where the window gets its capture from; tests hand it a known picture.
class ScreenSource
{
public:
    virtual ~ScreenSource() = default;

    // The whole of `screen` (the primary screen when null) in physical pixels
    // with a device pixel ratio of 1, or a null pixmap when the platform
    // cannot capture it.
    virtual QPixmap grab(QScreen *screen) = 0;
};
