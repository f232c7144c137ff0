/*
 * Passes the preview's scaling straight on to the memory layer.
 */
#include "files/preview.h"

#include "memory/pictures.h"

namespace files {

QImage scaleImage(const QImage &image, QSize size)
{
    return memory::scaleImage(image, size);
}

} // namespace files
