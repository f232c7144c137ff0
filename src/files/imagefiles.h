#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

class QIODevice;

namespace files {

// Every picture is refused above this many pixels before anything is
// allocated for it, so a small file that claims a huge picture (a
// decompression bomb) costs nothing. 8K (7680x4320, 33.2 megapixels) and a
// desktop of three 4K monitors (11520x2160, 24.9) fit. A decoded picture
// may take no more bytes than this many at 32 bits a pixel, so a run at the
// limit needs at most some 450 MB whatever the pixel format.
inline constexpr int maxMegapixels = 40;
inline constexpr qint64 maxPixels = qint64(maxMegapixels) * 1000 * 1000;

// The path that stands for standard input when reading a picture and for
// standard output when writing results.
inline const QString standardStream = QStringLiteral("-");

bool withinPixelLimit(QSize size);
// "WxH"
QString sizeText(QSize size);
// "picture too large (WxH, at most N megapixels)"
QString tooLargeReason(QSize size);
// "not enough memory for WxH": the one reason for any failed allocation.
QString notEnoughMemoryReason(QSize size);

// Reads a picture, the format detected from the content; 8-bit RGB and RGBA
// PNGs through our own reader, the rest through Qt's readers, with the same
// pixels. Only regular files are read (a FIFO or a device would
// block or never end). On failure
// returns a null picture and puts a short reason into `error` (when given):
// "No such file", "is a directory", "not a regular file", "permission
// denied", "picture too large (...)", "corrupt PNG data", "not enough
// memory for WxH" or the reader's own words.
QImage readImage(const QString &path, QString *error = nullptr);
QImage readImage(QIODevice &device, QString *error = nullptr);

// Reads a capture to paint markers on: like readImage, but palette, grey and
// mono pictures, on which red circles cannot show, come back as 32-bit
// pictures of the same colours.
QImage readCapture(const QString &path, QString *error = nullptr);
QImage readCapture(QIODevice &device, QString *error = nullptr);

// One picture for readImages: where it comes from, whether it is a capture
// (read as readCapture reads it), and what came of it.
struct PictureToRead
{
    PictureToRead(const QString &path, bool capture) : path(path), capture(capture) { }

    QString path;
    bool capture;
    QImage image; // null when it could not be read
    QString error;
};

// Reads every picture as readImage or readCapture does, each on a thread of
// its own: decoding dominates and the pictures are independent. A thread that
// cannot be started (short memory) only costs the overlap. True when all
// were read.
bool readImages(std::vector<PictureToRead> &pictures);

// Writes `image` in the format its suffix names, streamed through a
// SaveFile, so a failed save leaves any older file untouched. PNG files go
// through the fast PNG writer where it can write the picture, compressed
// whatever `quality` says; `quality` is for Qt's writers. When the PNG
// writer wrote the file, `asRead` gets the picture reading it back would
// give, made from `image` at a fraction of a read's cost; otherwise it is
// left null. A path that is one of `inputs` under another name is refused
// (see overwritesInputReason).
bool writeImage(const QImage &image, const QString &path, int quality, QString *error = nullptr,
                QImage *asRead = nullptr, const QStringList &inputs = {});

// One picture for writeImages: what to write where, and the reason when it
// could not be written.
struct PictureToWrite
{
    PictureToWrite(const QImage &image, const QString &path, int quality,
                   const QStringList &inputs = {})
        : image(image), path(path), quality(quality), inputs(inputs)
    { }

    QImage image;
    QString path;
    int quality;
    QStringList inputs; // files the picture must not replace

    bool written = false;
    QString error;
};

// Writes every picture as writeImage does, each on a thread of its own: the
// encoding dominates and the pictures are independent. A thread that cannot
// be started (short memory) only costs the overlap. True when all were
// written.
bool writeImages(std::vector<PictureToWrite> &pictures);

} // namespace files
