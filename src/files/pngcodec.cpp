#include "files/pngcodec.h"

#include "files/deflatebands.h"
#include "files/imagememory.h"

#include <QColorSpace>
#include <QIODevice>
#include <QtEndian>

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <vector>

namespace files::png {

namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr quint32 maxChunkLength = 0x7FFFFFFF;
constexpr int colourRgb = 2;
constexpr int colourRgba = 6;

// Level 1 writes a 4K capture 8 % larger than Qt's default level in a sixth of
// the time; higher levels gain little on screenshots.
constexpr int compressionLevel = 1;
// Rows are filtered and compressed about this many bytes at a time: big
// enough that the bands' lost matches cost under a percent, small enough to
// stay in the cache.
constexpr std::size_t bandBytes = std::size_t(1) << 20;

quint32 chunkType(const char (&name)[5])
{
    return qFromBigEndian<quint32>(name);
}

bool isFormatDeeperThan8Bits(QImage::Format format)
{
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

class ChunkWriter
{
public:
    explicit ChunkWriter(QIODevice &device) : device(device) { }

    bool begin(const char (&type)[5], quint32 length)
    {
        std::uint8_t header[8];
        qToBigEndian(length, header);
        std::memcpy(header + 4, type, 4);
        crc = libdeflate_crc32(0, header + 4, 4);
        return put(header, 8);
    }
    bool data(const void *bytes, std::size_t count)
    {
        crc = libdeflate_crc32(crc, bytes, count);
        return put(bytes, count);
    }
    bool end()
    {
        std::uint8_t sum[4];
        qToBigEndian(crc, sum);
        return put(sum, 4);
    }
    bool put(const void *bytes, std::size_t count)
    {
        return device.write(static_cast<const char *>(bytes), qint64(count)) == qint64(count);
    }

private:
    QIODevice &device;
    quint32 crc = 0;
};

// Turns rows of a 32-bit picture into PNG's byte order, each row "Up"
// filtered against the one above: on screenshots it compresses as well as
// the adaptive choice at a fraction of its cost.
class RowFilter
{
public:
    RowFilter(int width, bool alpha) : channels(alpha ? 4 : 3), previous(rowBytes(width), 0) { }

    std::size_t rowBytes(int width) const { return 1 + std::size_t(width) * std::size_t(channels); }

    void filter(const QRgb *pixels, int width, std::uint8_t *out)
    {
        *out++ = 2; // Up
        if (channels == 3)
            filterPixels<3>(pixels, width, out);
        else
            filterPixels<4>(pixels, width, out);
    }

private:
    // Kept apart per channel count, so each loop is unrolled.
    template <int count> void filterPixels(const QRgb *pixels, int width, std::uint8_t *out)
    {
        std::uint8_t *row = previous.data() + 1;
        for (int x = 0; x < width; ++x, row += count, out += count) {
            const QRgb p = pixels[x];
            const std::uint8_t values[4] = {std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)),
                                            std::uint8_t(qBlue(p)), std::uint8_t(qAlpha(p))};
            for (int c = 0; c < count; ++c) {
                out[c] = std::uint8_t(values[c] - row[c]);
                row[c] = values[c];
            }
        }
    }

    int channels;
    std::vector<std::uint8_t> previous;
};

} // namespace

Outcome write(const QImage &image, QIODevice &device, QString *error)
{
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return Outcome::Failed;
    };
    if (image.isNull())
        return fail(QStringLiteral("There is no picture to save"));
    if (isFormatDeeperThan8Bits(image.format()) || image.colorSpace().isValid()
        || !image.textKeys().isEmpty())
        return Outcome::NotHandled;

    const bool alpha = image.hasAlphaChannel();
    const QImage::Format direct = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // Premultiplied pictures too: Qt's conversion rounds its own way.
    const bool converted = image.format() != direct;
    const int width = image.width(), height = image.height();

    RowFilter rows(width, alpha);
    const std::size_t rowBytes = rows.rowBytes(width);
    const int bandRows = int(qBound<std::size_t>(1, bandBytes / rowBytes, std::size_t(height)));
    std::vector<std::uint8_t> band;
    try {
        band.resize(rowBytes * std::size_t(bandRows));
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("Not enough memory to save the picture"));
    }
    DeflateBands deflate(compressionLevel);
    if (!deflate.isValid())
        return fail(QStringLiteral("Not enough memory to save the picture"));

    const auto writeFailed = [&] {
        QString reason = device.errorString();
        if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
            reason = QStringLiteral("The file was written only in part");
        return fail(reason);
    };
    ChunkWriter chunks(device);
    std::uint8_t header[13];
    qToBigEndian(quint32(width), header);
    qToBigEndian(quint32(height), header + 4);
    header[8] = 8;
    header[9] = alpha ? colourRgba : colourRgb;
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, not interlaced
    if (!chunks.put(signature, sizeof signature) || !chunks.begin("IHDR", 13)
        || !chunks.data(header, 13) || !chunks.end())
        return writeFailed();
    // Qt writes the resolution too, and reads it back into the picture.
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        std::uint8_t physical[9];
        qToBigEndian(quint32(image.dotsPerMeterX()), physical);
        qToBigEndian(quint32(image.dotsPerMeterY()), physical + 4);
        physical[8] = 1; // per metre
        if (!chunks.begin("pHYs", 9) || !chunks.data(physical, 9) || !chunks.end())
            return writeFailed();
    }

    quint32 adler = 1;
    for (int top = 0; top < height; top += bandRows) {
        const int count = qMin(bandRows, height - top);
        QImage source;
        if (converted) {
            // A view of the band's rows, so only the band is ever converted.
            QImage view(image.constScanLine(top), width, count, image.bytesPerLine(),
                        image.format());
            if (!image.colorTable().isEmpty())
                view.setColorTable(image.colorTable());
            source = view.convertToFormat(direct);
            if (source.isNull())
                return fail(QStringLiteral("Not enough memory to save the picture"));
        }
        for (int y = 0; y < count; ++y) {
            const uchar *line = converted ? source.constScanLine(y) : image.constScanLine(top + y);
            rows.filter(reinterpret_cast<const QRgb *>(line), width,
                        band.data() + std::size_t(y) * rowBytes);
        }
        const std::size_t filtered = std::size_t(count) * rowBytes;
        adler = libdeflate_adler32(adler, band.data(), filtered);
        const bool last = top + count == height;
        if (!deflate.compress(band.data(), filtered, last))
            return fail(QStringLiteral("Not enough memory to save the picture"));

        // The zlib header opens the first band's chunk, the checksum closes the last's.
        static constexpr std::uint8_t zlibHeader[2] = {0x78, 0x01};
        std::uint8_t trailer[4];
        qToBigEndian(adler, trailer);
        const std::size_t length
            = deflate.size() + (top == 0 ? sizeof zlibHeader : 0) + (last ? sizeof trailer : 0);
        if (!chunks.begin("IDAT", quint32(length))
            || (top == 0 && !chunks.data(zlibHeader, sizeof zlibHeader))
            || !chunks.data(deflate.data(), deflate.size())
            || (last && !chunks.data(trailer, sizeof trailer)) || !chunks.end())
            return writeFailed();
    }
    if (!chunks.begin("IEND", 0) || !chunks.end())
        return writeFailed();
    return Outcome::Done;
}

namespace {

// Reads chunks in order, checking each one's length and checksum.
class ChunkReader
{
public:
    explicit ChunkReader(QIODevice &device) : device(device) { }

    // Reads the next chunk's length and type; false when the file ends.
    bool next()
    {
        std::uint8_t header[8];
        if (device.read(reinterpret_cast<char *>(header), 8) != 8)
            return false;
        length = qFromBigEndian<quint32>(header);
        type = qFromBigEndian<quint32>(header + 4);
        crc = libdeflate_crc32(0, header + 4, 4);
        return length <= maxChunkLength;
    }
    // Reads the chunk's data into `out` and its checksum; false when the
    // file ends first. `crcMatches` then says whether the checksum held.
    bool readData(std::uint8_t *out)
    {
        if (device.read(reinterpret_cast<char *>(out), length) != qint64(length))
            return false;
        crc = libdeflate_crc32(crc, out, length);
        return readChecksum();
    }
    // Like readData, appending to `out` a step at a time, so a forged
    // length costs no more memory than the file really holds.
    bool appendData(std::vector<std::uint8_t> &out)
    {
        constexpr quint32 step = quint32(1) << 20;
        for (quint32 left = length; left > 0;) {
            const quint32 piece = qMin(left, step);
            const std::size_t at = out.size();
            out.resize(at + piece);
            if (device.read(reinterpret_cast<char *>(out.data() + at), piece) != qint64(piece))
                return false;
            crc = libdeflate_crc32(crc, out.data() + at, piece);
            left -= piece;
        }
        return readChecksum();
    }

    quint32 length = 0;
    quint32 type = 0;
    bool crcMatches = false;

private:
    bool readChecksum()
    {
        std::uint8_t sum[4];
        if (device.read(reinterpret_cast<char *>(sum), 4) != 4)
            return false;
        crcMatches = crc == qFromBigEndian<quint32>(sum);
        return true;
    }

    QIODevice &device;
    quint32 crc = 0;
};

void unfilterRow(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes, int filter,
                 int step)
{
    const std::size_t bpp = std::size_t(step);
    switch (filter) {
    case 1:
        for (std::size_t i = bpp; i < bytes; ++i)
            row[i] = std::uint8_t(row[i] + row[i - bpp]);
        break;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t(row[i] + above[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < bpp; ++i)
            row[i] = std::uint8_t(row[i] + (above[i] >> 1));
        for (std::size_t i = bpp; i < bytes; ++i)
            row[i] = std::uint8_t(row[i] + ((row[i - bpp] + above[i]) >> 1));
        break;
    case 4:
        for (std::size_t i = 0; i < bpp; ++i)
            row[i] = std::uint8_t(row[i] + above[i]);
        for (std::size_t i = bpp; i < bytes; ++i) {
            const int a = row[i - bpp], b = above[i], c = above[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            row[i] = std::uint8_t(row[i] + predictor);
        }
        break;
    default:
        break;
    }
}

} // namespace

Reading read(QIODevice &device, qint64 maxPixels)
{
    Reading result;
    const qint64 start = device.pos();
    const auto notHandled = [&] {
        if (!device.isSequential())
            device.seek(start);
        result = Reading();
        return result;
    };
    const auto corrupt = [&] {
        result.outcome = Outcome::Failed;
        result.image = QImage();
        result.error = QStringLiteral("corrupt PNG data");
        return result;
    };

    std::uint8_t head[8];
    if (device.read(reinterpret_cast<char *>(head), 8) != 8 || std::memcmp(head, signature, 8) != 0)
        return notHandled();

    ChunkReader chunk(device);
    std::uint8_t header[13];
    if (!chunk.next() || chunk.type != chunkType("IHDR") || chunk.length != 13
        || !chunk.readData(header) || !chunk.crcMatches)
        return corrupt();
    const quint32 width = qFromBigEndian<quint32>(header);
    const quint32 height = qFromBigEndian<quint32>(header + 4);
    const int depth = header[8], colour = header[9], interlace = header[12];
    if (width == 0 || height == 0 || width > maxChunkLength || height > maxChunkLength
        || header[10] != 0 || header[11] != 0 || interlace > 1)
        return corrupt();
    result.size = QSize(int(width), int(height));
    if (qint64(width) * qint64(height) > maxPixels) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    if (depth != 8 || (colour != colourRgb && colour != colourRgba) || interlace != 0)
        return notHandled();

    // Everything before the picture data, checked and kept where Qt keeps it.
    int dotsPerMeterX = 0, dotsPerMeterY = 0;
    std::vector<std::uint8_t> compressed;
    if (!device.isSequential())
        compressed.reserve(std::size_t(qMax<qint64>(0, device.size() - device.pos())));
    bool pictureDataSeen = false, pictureDataEnded = false;
    for (;;) {
        if (!chunk.next())
            return corrupt();
        if (chunk.type == chunkType("IDAT")) {
            if (pictureDataEnded)
                return corrupt();
            pictureDataSeen = true;
            try {
                if (!chunk.appendData(compressed) || !chunk.crcMatches)
                    return corrupt();
            } catch (const std::bad_alloc &) {
                result.outcome = Outcome::NoMemory;
                return result;
            }
            continue;
        }
        pictureDataEnded = pictureDataSeen;
        if (chunk.type == chunkType("IEND")) {
            std::uint8_t none[1];
            if (!pictureDataSeen || chunk.length != 0 || !chunk.readData(none) || !chunk.crcMatches)
                return corrupt();
            break;
        }
        if (chunk.type == chunkType("IHDR"))
            return corrupt();
        // A palette, transparency, colour space, text or anything unknown may
        // change what Qt makes of the file: Qt decides.
        const bool known = chunk.type == chunkType("pHYs") || chunk.type == chunkType("tIME")
            || chunk.type == chunkType("bKGD") || chunk.type == chunkType("sBIT");
        if (!known || chunk.length > 16)
            return notHandled();
        std::uint8_t data[16];
        if (!chunk.readData(data))
            return corrupt();
        if (!chunk.crcMatches)
            return notHandled(); // Qt only warns about a broken ancillary chunk
        if (chunk.type == chunkType("pHYs") && chunk.length == 9 && data[8] == 1) {
            dotsPerMeterX = int(qFromBigEndian<quint32>(data));
            dotsPerMeterY = int(qFromBigEndian<quint32>(data + 4));
        }
    }

    // The picture gets a few spare rows at its end, and the filtered rows are
    // inflated right behind it, so that each row is unfiltered in place and
    // expanded into its final place just before that place is needed.
    const int channels = colour == colourRgba ? 4 : 3;
    const QImage::Format format = channels == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const std::size_t rowOut = std::size_t(width) * 4;
    const std::size_t rowIn = 1 + std::size_t(width) * std::size_t(channels);
    const std::size_t spareRows = 2 + (std::size_t(height) + rowOut - 1) / rowOut;
    if (qint64(height) + qint64(spareRows) > maxChunkLength)
        return corrupt();
    QImage buffer = allocateImage(QSize(int(width), int(height + spareRows)), format);
    if (buffer.isNull()) {
        result.outcome = Outcome::NoMemory;
        return result;
    }
    std::uint8_t *base = buffer.bits();
    const std::size_t inflated = rowIn * height;
    const std::size_t offset = std::size_t(buffer.sizeInBytes()) - inflated;
    // Row y's output must end before filtered row y begins; both sides grow
    // linearly in y, so the first and last rows settle it.
    if (offset < rowOut || offset + (height - 1) * rowIn < height * rowOut)
        return corrupt();
    std::uint8_t *filtered = base + offset;

    struct Inflater
    {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        ~Inflater() { libdeflate_free_decompressor(d); }
    } inflater;
    if (!inflater.d) {
        result.outcome = Outcome::NoMemory;
        return result;
    }
    std::size_t consumed = 0;
    switch (libdeflate_zlib_decompress_ex(inflater.d, compressed.data(), compressed.size(),
                                          filtered, inflated, &consumed, nullptr)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return notHandled(); // data after the last row, which Qt ignores
    default:
        return corrupt();
    }
    if (consumed != compressed.size())
        return notHandled();
    std::vector<std::uint8_t>().swap(compressed);

    const std::vector<std::uint8_t> zeros(rowIn, 0);
    const std::uint8_t *above = zeros.data() + 1;
    for (quint32 y = 0; y < height; ++y) {
        std::uint8_t *row = filtered + std::size_t(y) * rowIn;
        if (row[0] > 4)
            return corrupt();
        unfilterRow(row + 1, above, rowIn - 1, row[0], channels);
        above = row + 1;
        auto *out = reinterpret_cast<QRgb *>(base + std::size_t(y) * rowOut);
        const std::uint8_t *p = row + 1;
        if (channels == 3) {
            for (quint32 x = 0; x < width; ++x, p += 3)
                out[x] = qRgb(p[0], p[1], p[2]);
        } else {
            for (quint32 x = 0; x < width; ++x, p += 4)
                out[x] = qRgba(p[0], p[1], p[2], p[3]);
        }
    }

    // A view of the rows without the spare ones, keeping the whole buffer alive.
    auto *owner = new QImage(std::move(buffer));
    QImage image(
        owner->bits(), int(width), int(height), qsizetype(rowOut), format,
        [](void *kept) { delete static_cast<QImage *>(kept); }, owner);
    image.setDotsPerMeterX(dotsPerMeterX); // zero leaves the default, as in Qt
    image.setDotsPerMeterY(dotsPerMeterY);
    result.outcome = Outcome::Done;
    result.image = image;
    return result;
}

} // namespace files::png
