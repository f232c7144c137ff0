#pragma once

#include <QImage>
#include <QSize>

namespace files {

// Like QImage(size, format): an uninitialised picture, null when it cannot be
// made. Where the system offers it, a big picture lives in large memory pages:
// first touching a 33 MB picture in 4 KB pages costs about 8000 page faults,
// more time than decoding a PNG into it.
QImage allocateImage(QSize size, QImage::Format format);

} // namespace files
