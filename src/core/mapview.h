// Whether a capture shows the view of a background: the same map, another
// one, or the same map moved by a few pixels, as when the game was not put
// back at its fixed position. Judged on a sample of the pictures, so that a
// Find can ask at every run; the finds themselves are never moved.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace detection {

// The farthest the map is searched for, in pixels each way.
inline constexpr int maxMapShift = 16;

// Collectibles and passing units change about a hundredth of the map; a
// share of differing sample points beyond this is another view, or the
// same one moved.
inline constexpr double sameViewShare = 0.04;

// A picture's pixels at a fixed grid of points, the same grid for every
// picture of a size: enough to tell whether two pictures show one view,
// without keeping either.
struct MapSample
{
    QSize size;
    std::vector<QRgb> pixels;
};

MapSample sampleMap(const QImage &picture);

// The share, 0 to 1, of the points where two samples differ beyond capture
// noise; 1 for samples of pictures of different sizes.
double differingShare(const MapSample &a, const MapSample &b);

// How far the map on `screen` lies from its place on `background` (x below
// zero: left, y below zero: up), when the pictures have one size, do not
// show the same view unmoved, and a shift of at most maxMapShift each way
// fits clearly; nothing otherwise. Costs a sample's reads when the view is
// the same, and about a millisecond of searching when not.
std::optional<QPoint> findMapShift(const QImage &screen, const QImage &background);

// What the player reads about a moved map: "The map is 3 px left of the
// background: press the game's fixed-position key, or save a new
// background".
QString mapShiftText(QPoint shift);

} // namespace detection
