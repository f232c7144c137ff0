#pragma once

#include <QPixmap>
#include <QString>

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

    // Why the last grab gave nothing, in one line the player can act on;
    // empty where the platform gives no reason.
    virtual QString problem() const { return {}; }

    // Whether this source can capture nothing more in this session, so that
    // another may take over: what it needs of the desktop went away.
    virtual bool gone() const { return false; }
};
