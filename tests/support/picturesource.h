#pragma once

#include "capture/screensource.h"

// Hands out a picture given in advance instead of the desktop: for replaying
// a stored capture, and a null picture stands for a platform that cannot grab.
class PictureSource : public ScreenSource
{
public:
    PictureSource() = default;
    explicit PictureSource(QPixmap picture) : picture(std::move(picture)) { }
    QPixmap grab(QScreen *screen) override
    {
        askedFor = screen;
        return picture;
    }

    QPixmap picture;
    // The screen the last grab was asked for.
    QScreen *askedFor = nullptr;
};
