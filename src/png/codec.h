#pragma once

#include <QImage>
#include <QString>

class QIODevice;

// A PNG writer and reader for the pictures this program writes and reads
// most: Qt's codec spends most of a run inflating, searching filters per row
// and deflating at a high level. The reader inflates with ISA-L or
// libdeflate (inflate.h); the writer codes its bands itself (DeflateBands).
namespace png {

enum class Outcome {
    Done,
    // Nothing was written or allocated; Qt's codec should do it. A reader
    // puts a device it can seek back where it found it.
    NotHandled,
    // A broken file or a device error; the reason is in `error`.
    Failed,
    // The picture has more pixels than allowed; its size is in `size`.
    TooLarge,
    // Its memory could not be had; its size is in `size`.
    NoMemory,
};

// Writes `image` as an 8-bit RGB PNG, or RGBA when the picture has an alpha
// channel, in bands of rows, so neither a converted copy nor the compressed
// file is ever whole in memory. Bands are compressed on every core at once;
// the device is written from the calling thread only. Formats with more
// than 8 bits a channel and pictures with a colour space or text are not
// handled. A write error returns Failed with the device's reason, and
// memory that cannot be had NoMemory; the device then holds a partial file.
Outcome write(const QImage &image, QIODevice &device, QString *error = nullptr);

// The picture read() gives back for a file write() made of `image`, without
// reading the file: the writer keeps every pixel, so it is `image` in the
// reader's format with the resolution the file holds. Null when memory runs
// out, or when write() would not handle `image`.
QImage asRead(const QImage &image);

// Reads an 8-bit RGB or RGBA PNG that is not interlaced into the format and
// pixels Qt's reader would give (RGB32 or ARGB32). Ancillary chunks (a
// colour space, gamma, text, a time) are checked and passed over: the
// picture has Qt's pixels, without Qt's colour space or text. Files Qt might
// read to other pixels (other colour types and depths, interlacing,
// transparency, a palette) are not handled and nothing is allocated for
// them. Picture data that gives more than the rows is read to the rows, the
// rest ignored, as libpng reads it. A picture of more than `maxPixels`
// pixels is refused before anything is allocated for it, whatever its
// colour type; every broken file fails: a bad chunk order, checksum, length
// or compressed stream, too few rows, or a file cut short.
// The device must be able to seek back (a sequential one is not handled):
// the compressed data is read in one go into the picture's own memory, so its
// size must be known.
struct Reading
{
    Outcome outcome = Outcome::NotHandled;
    QImage image;
    QSize size; // from the header, once it was read
    QString error;
};
Reading read(QIODevice &device, qint64 maxPixels);

} // namespace png
