#include "png/codec.h"

#include "memory/largepages.h"
#include "memory/pictures.h"
#include "png/bandpipeline.h"
#include "png/format.h"

#include <QColorSpace>
#include <QIODevice>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace png {

namespace {

// Rows are filtered and compressed about this many bytes at a time: big
// enough that a band's code table and flush marker, some hundred bytes, cost
// nothing, small enough to stay in the cache.
constexpr std::size_t bandBytes = std::size_t(1) << 20;

// OSTREL_PNG_DEFLATE=libdeflate writes the filtered rows through libdeflate
// at level 6 instead of our band coder, to chase a fault or compare. Asked
// on every write, so a test can turn it on and off.
bool throughLibdeflate()
{
    return qgetenv("OSTREL_PNG_DEFLATE").trimmed().toLower() == "libdeflate";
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

// Pictures whose every detail an 8-bit RGB or RGBA file without further
// chunks keeps.
bool writes(const QImage &image)
{
    return !isFormatDeeperThan8Bits(image.format()) && !image.colorSpace().isValid()
        && image.textKeys().isEmpty();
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

// The signature, the header and the resolution, which Qt writes too and
// reads back into the picture.
bool writeHead(const QImage &image, bool alpha, ChunkWriter &chunks)
{
    std::uint8_t header[13];
    qToBigEndian(quint32(image.width()), header);
    qToBigEndian(quint32(image.height()), header + 4);
    header[8] = 8;
    header[9] = alpha ? colourRgba : colourRgb;
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, not interlaced
    if (!chunks.put(signature, sizeof signature) || !chunks.begin("IHDR", 13)
        || !chunks.data(header, 13) || !chunks.end())
        return false;
    if (image.dotsPerMeterX() <= 0 && image.dotsPerMeterY() <= 0)
        return true;
    std::uint8_t physical[9];
    qToBigEndian(quint32(image.dotsPerMeterX()), physical);
    qToBigEndian(quint32(image.dotsPerMeterY()), physical + 4);
    physical[8] = 1; // per metre
    return chunks.begin("pHYs", 9) && chunks.data(physical, 9) && chunks.end();
}

// Each band in a chunk of its own as it comes, in order; the zlib header
// opens the first band's chunk, the checksum closes the last's. Failed means
// the device refused a write.
Outcome writeBands(BandPipeline &bands, ChunkWriter &chunks)
{
    quint32 adler = 1;
    for (int index = 0; index < bands.count(); ++index) {
        const Band *band = bands.take(index);
        if (!band)
            return Outcome::NoMemory;
        adler = libdeflate_adler32(adler, band->filtered.data(), band->filteredSize);
        const bool first = index == 0, last = index == bands.count() - 1;
        static constexpr std::uint8_t zlibHeader[2] = {0x78, 0x01};
        std::uint8_t trailer[4];
        qToBigEndian(adler, trailer);
        const DeflateBands &deflate = band->deflate;
        const std::size_t length
            = deflate.size() + (first ? sizeof zlibHeader : 0) + (last ? sizeof trailer : 0);
        if (!chunks.begin("IDAT", quint32(length))
            || (first && !chunks.data(zlibHeader, sizeof zlibHeader))
            || !chunks.data(deflate.data(), deflate.size())
            || (last && !chunks.data(trailer, sizeof trailer)) || !chunks.end())
            return Outcome::Failed;
        bands.release(index);
    }
    return Outcome::Done;
}

// The whole filtered picture in one zlib stream from libdeflate, split into
// chunks; it needs the filtered picture and its compressed copy at once.
// Failed means the device refused a write.
Outcome writeThroughLibdeflate(BandPipeline &bands, ChunkWriter &chunks)
{
    std::vector<std::uint8_t> filtered, compressed;
    std::size_t compressedSize = 0;
    try {
        for (int index = 0; index < bands.count(); ++index) {
            const Band *band = bands.take(index);
            if (!band)
                return Outcome::NoMemory;
            filtered.insert(filtered.end(), band->filtered.data(),
                            band->filtered.data() + band->filteredSize);
            bands.release(index);
        }
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
            libdeflate_alloc_compressor(6), libdeflate_free_compressor);
        if (!compressor)
            return Outcome::NoMemory;
        compressed.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
        compressedSize
            = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                       compressed.data(), compressed.size());
    } catch (const std::bad_alloc &) {
        return Outcome::NoMemory;
    }
    // Nothing compressed (the bound rules it out) must not pass for a
    // picture without data.
    if (compressedSize == 0)
        return Outcome::Failed;
    for (std::size_t at = 0; at < compressedSize; at += bandBytes) {
        const std::size_t length = std::min(bandBytes, compressedSize - at);
        if (!chunks.begin("IDAT", quint32(length)) || !chunks.data(compressed.data() + at, length)
            || !chunks.end())
            return Outcome::Failed;
    }
    return Outcome::Done;
}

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
    if (!writes(image))
        return Outcome::NotHandled;

    const bool alpha = image.hasAlphaChannel();
    const std::size_t rowBytes = 1 + std::size_t(image.width()) * (alpha ? 4 : 3);
    const int bandRows
        = int(qBound<std::size_t>(1, bandBytes / rowBytes, std::size_t(image.height())));
    const bool viaLibdeflate = throughLibdeflate();
    BandPipeline bands(image, alpha, bandRows, !viaLibdeflate);
    if (!bands.start())
        return Outcome::NoMemory;

    ChunkWriter chunks(device);
    Outcome outcome = Outcome::Failed;
    if (writeHead(image, alpha, chunks))
        outcome = viaLibdeflate ? writeThroughLibdeflate(bands, chunks) : writeBands(bands, chunks);
    if (outcome == Outcome::Done && !(chunks.begin("IEND", 0) && chunks.end()))
        outcome = Outcome::Failed;
    if (outcome != Outcome::Failed)
        return outcome;
    QString reason = device.errorString();
    if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
        reason = QStringLiteral("The file was written only in part");
    return fail(reason);
}

QImage asRead(const QImage &image)
{
    if (image.isNull() || !writes(image))
        return QImage();
    const QImage::Format direct
        = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // In large pages, like a picture the reader fills.
    QImage copy = memory::allocateImage(image.size(), direct);
    if (copy.isNull())
        return QImage();
    if (image.format() == direct) {
        const std::size_t bytes = std::size_t(image.width()) * 4;
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(copy.scanLine(y), image.constScanLine(y), bytes);
    } else {
        // The same conversion as the writer's, so the same pixels.
        copy = memory::convertImage(image, direct);
        if (copy.isNull())
            return QImage();
    }
    // The reader takes the resolution from the file, which has it only when
    // the writer wrote it; otherwise the picture keeps the default.
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        copy.setDotsPerMeterX(image.dotsPerMeterX());
        copy.setDotsPerMeterY(image.dotsPerMeterY());
    } else {
        copy.setDotsPerMeterX(QImage(1, 1, direct).dotsPerMeterX());
        copy.setDotsPerMeterY(QImage(1, 1, direct).dotsPerMeterY());
    }
    return copy;
}

} // namespace png
