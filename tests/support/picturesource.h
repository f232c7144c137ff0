#pragma once

#include "capture/screensource.h"

// Hands out a picture given in advance instead of the desktop: for replaying
// a stored capture, and a null picture stands for a platform that cannot grab.
class PictureSource : public ScreenSource
{
public:
    PictureSource() = default;
    explicit PictureSource(QPixmap picture) : picture(std::move(picture)) { }
    QPixmap grab() override { return picture; }

    QPixmap picture;
};
