#pragma once

#include <QImage>
#include <QSize>

// Picture work Qt would share out to its global thread pool, done in the
// calling thread alone: Qt waits for its pool's threads, and where none can
// be started (a process or memory limit) it waits for ever.
namespace memory {

// Like image.convertToFormat(format), a band of rows at a time, each too
// small for Qt to share out; null when memory runs out.
QImage convertImage(const QImage &image, QImage::Format format);

// `image` scaled to `size` (RGB32, or ARGB32 with an alpha channel), every
// pixel the average of the area it covers; null when memory runs out.
QImage scaleImage(const QImage &image, QSize size);

} // namespace memory
