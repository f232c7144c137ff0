// The rules every part of the detection unit shares: the window's geometry,
// its thresholds and which difference pixels count as green.
#pragma once

#include <QRgb>

namespace detection {

// The value the toolkit's bounds-checked pixel read yields outside a picture;
// the rules compute differences from it, so a smaller input reads as this.
inline constexpr QRgb outsidePixel = 12345;

// Window size and marker geometry, in pixels of the capture.
inline constexpr int windowSize = 10;
inline constexpr int scanMargin = 20; // positions stop this far before the right and bottom edges
inline constexpr int squareSize = 20; // blue square painted on the difference at each find
inline constexpr int circleOffset = 15; // circle's box starts this far up and left of the find
inline constexpr int circleSize = 40;
inline constexpr int markerWidth = 5;
inline constexpr int reportOffset = 5; // results name the window's centre-ish point
inline constexpr QRgb squareColour = 0xFF0000FF;

// The window's acceptance rule: a find needs more than greenThreshold green
// pixels among the window's 100, and more than brightThreshold of them bright.
inline constexpr int greenThreshold = 70;
inline constexpr int brightThreshold = 10;

inline bool isGreenDifference(int r, int g, int b)
{
    return b <= 49 && g > r && g > b && g > 10 && g <= 139;
}

inline bool isBrightGreen(int g)
{
    return g > 60;
}

} // namespace detection
