/*
 * Leaves the whole allocation to QImage, asking for no large pages.
 */
#include "files/imagememory.h"

namespace files {

QImage allocateImage(QSize size, QImage::Format format)
{
    return QImage(size, format);
}

} // namespace files
