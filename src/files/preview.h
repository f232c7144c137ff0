// The window's one piece of picture work besides reading and writing: its
// preview, scaled through the layer that hands it every picture anyway, so
// that the window reaches the memory layer through this face only.
#pragma once

#include <QImage>
#include <QSize>

namespace files {

// `image` scaled to `size` (RGB32, or ARGB32 with an alpha channel), every
// pixel the average of the area it covers, in the calling thread alone: Qt's
// smooth scaling waits for pool threads that cannot start when memory or the
// process limit is short. Null when memory runs out.
QImage scaleImage(const QImage &image, QSize size);

} // namespace files
