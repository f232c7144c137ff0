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

// Hands out a picture of its own at every grab, as a real grab does. One
// shared with the source, as PictureSource hands out, is copied on write
// when the first Find paints on it, into fresh memory, which no player meets.
class OwnPictureSource : public ScreenSource
{
public:
    explicit OwnPictureSource(QImage picture) : picture(std::move(picture)) { }
    QPixmap grab(QScreen *) override { return QPixmap::fromImage(picture.copy()); }

private:
    QImage picture;
};
