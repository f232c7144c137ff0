#include "png/codec.h"

#include "memory/largepages.h"
#include "memory/pictures.h"
#include "png/format.h"
#include "png/inflate.h"
#include "png/rows.h"

#include <QIODevice>
#include <QRgba64>

#include <libdeflate.h>

#include <cstring>
#include <new>
#include <vector>

namespace png {

namespace {

// Reads the chunks before the picture data from the device, checking each
// one's length and checksum.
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
        return readSum(libdeflate_crc32(crc, out, length));
    }
    // The same for data that is only checked, of any length.
    bool skipData()
    {
        std::uint8_t piece[4096];
        quint32 sum = crc;
        for (quint32 left = length; left > 0;) {
            const quint32 step = qMin<quint32>(left, sizeof piece);
            if (device.read(reinterpret_cast<char *>(piece), step) != qint64(step))
                return false;
            sum = libdeflate_crc32(sum, piece, step);
            left -= step;
        }
        return readSum(sum);
    }

    quint32 length = 0;
    quint32 type = 0;
    quint32 crc = 0; // of the type so far
    bool crcMatches = false;

private:
    bool readSum(quint32 computed)
    {
        std::uint8_t sum[4];
        if (device.read(reinterpret_cast<char *>(sum), 4) != 4)
            return false;
        crcMatches = computed == qFromBigEndian<quint32>(sum);
        return true;
    }

    QIODevice &device;
};

// What a chunk other than the picture data and the end means for the reader:
// read and kept, or only checked and passed over.
enum class Chunk { Kept, Skipped, Corrupt, NotHandled };

struct Extras
{
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
    // The transparent colour of a 16-bit RGB picture, as the file holds it.
    bool keyed = false;
    std::uint8_t key[6] = {};
};

// Whether a chunk other than the header, the picture data and the end may
// stand in a file this reader reads, from its type and length alone. Only a
// 16-bit picture's transparent colour is read: Qt's reader leaves pixels of
// such files as the memory held them.
Chunk judge(quint32 type, quint32 length, bool deep = false)
{
    if (type == chunkType("IHDR"))
        return Chunk::Corrupt;
    if (type == chunkType("pHYs"))
        return length <= 16 ? Chunk::Kept : Chunk::NotHandled;
    if (type == chunkType("tRNS") && deep)
        return length == 6 ? Chunk::Kept : Chunk::NotHandled;
    // A palette, transparency or an unknown critical chunk (its type's
    // first letter upper case) may change what Qt makes of the pixels: Qt
    // decides. Every other ancillary chunk (a colour space, gamma, text, a
    // time, a background) leaves the pixels Qt gives as they are.
    const bool ancillary = (type >> 24) & 0x20;
    return ancillary && type != chunkType("tRNS") ? Chunk::Skipped : Chunk::NotHandled;
}

// Keeps what Qt keeps of a chunk judge() let through, once its data has
// been read; a broken checksum hands the file to Qt, which only warns.
// Qt takes the resolution from before the picture data only.
Chunk keep(quint32 type, const std::uint8_t *data, quint32 length, bool crcMatches,
           bool beforePictureData, Extras &extras)
{
    if (!crcMatches)
        return Chunk::NotHandled;
    if (beforePictureData && type == chunkType("pHYs") && length == 9 && data[8] == 1) {
        extras.dotsPerMeterX = int(qFromBigEndian<quint32>(data));
        extras.dotsPerMeterY = int(qFromBigEndian<quint32>(data + 4));
    }
    if (type == chunkType("tRNS")) {
        // After the picture data it is out of place, and libpng ignores it.
        if (!beforePictureData)
            return Chunk::NotHandled;
        extras.keyed = true;
        std::memcpy(extras.key, data, 6);
    }
    return Chunk::Kept;
}

// Deflate gives at most 258 bytes for two bits, whatever the data.
constexpr std::size_t maxInflateRatio = 1032;

// How a step of the reading ended: the next step may go on, or the file is
// broken, or it is Qt's to read, or memory ran out.
enum class Step { Go, Corrupt, NotHandled, NoMemory };

struct Header
{
    quint32 width = 0, height = 0;
    int channels = 0; // bytes a pixel
    bool deep = false; // 16-bit RGB, read only with a transparent colour
};

// The signature and the header chunk. A picture over `maxPixels` is refused
// (TooLarge in `result`) before anything is allocated for it.
Step readHeader(QIODevice &device, ChunkReader &chunk, qint64 maxPixels, Header &out,
                Reading &result)
{
    std::uint8_t head[8];
    if (device.read(reinterpret_cast<char *>(head), 8) != 8 || std::memcmp(head, signature, 8) != 0)
        return Step::NotHandled;
    std::uint8_t header[13];
    if (!chunk.next() || chunk.type != chunkType("IHDR") || chunk.length != 13
        || !chunk.readData(header) || !chunk.crcMatches)
        return Step::Corrupt;
    out.width = qFromBigEndian<quint32>(header);
    out.height = qFromBigEndian<quint32>(header + 4);
    const int depth = header[8], colour = header[9], interlace = header[12];
    if (out.width == 0 || out.height == 0 || out.width > maxChunkLength
        || out.height > maxChunkLength || header[10] != 0 || header[11] != 0 || interlace > 1)
        return Step::Corrupt;
    result.size = QSize(int(out.width), int(out.height));
    if (qint64(out.width) * qint64(out.height) > maxPixels) {
        result.outcome = Outcome::TooLarge;
        return Step::Go;
    }
    out.deep = depth == 16 && colour == colourRgb && interlace == 0;
    if (out.deep) {
        // Twice the bytes of a pixel: held to half the pixels, or Qt says why.
        if (qint64(out.width) * qint64(out.height) > maxPixels / 2)
            return Step::NotHandled;
        out.channels = 6;
        return Step::Go;
    }
    if (depth != 8 || (colour != colourRgb && colour != colourRgba) || interlace != 0)
        return Step::NotHandled;
    out.channels = colour == colourRgba ? 4 : 3;
    return Step::Go;
}

// The chunks between the header and the picture data, read from the device;
// `chunk` then stands at the first picture data chunk.
Step readChunksBefore(ChunkReader &chunk, const Header &header, Extras &extras)
{
    for (;;) {
        if (!chunk.next())
            return Step::Corrupt;
        if (chunk.type == chunkType("IDAT"))
            return Step::Go;
        if (chunk.type == chunkType("IEND"))
            return Step::Corrupt; // no picture data
        Chunk verdict = judge(chunk.type, chunk.length, header.deep);
        std::uint8_t data[16];
        if (verdict == Chunk::Kept) {
            if (!chunk.readData(data))
                return Step::Corrupt;
            verdict = keep(chunk.type, data, chunk.length, chunk.crcMatches, true, extras);
        } else if (verdict == Chunk::Skipped) {
            if (!chunk.skipData())
                return Step::Corrupt;
            verdict = keep(chunk.type, nullptr, chunk.length, chunk.crcMatches, true, extras);
        }
        if (verdict == Chunk::Corrupt)
            return Step::Corrupt;
        if (verdict == Chunk::NotHandled)
            return Step::NotHandled;
    }
}

// The rest of the file is read in one go into the start of the picture's
// own memory, with the filtered rows inflated behind it, and room for more
// behind them; each row is then unfiltered in place and expanded into its
// final place just before that place is needed. So the compressed data
// costs no memory of its own.
struct Layout
{
    std::size_t rowOut = 0, rowIn = 0;
    std::size_t inflated = 0; // the filtered rows
    std::size_t rest = 0; // the file from the first picture data chunk on
    std::size_t offset = 0; // where the filtered rows go
    std::size_t total = 0;
};

Step readRest(QIODevice &device, const Header &header, QImage &buffer, Layout &layout)
{
    const QImage::Format format
        = header.channels == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    layout.rowOut = std::size_t(header.width) * 4;
    layout.rowIn = 1 + std::size_t(header.width) * std::size_t(header.channels);
    layout.inflated = layout.rowIn * header.height;
    layout.rest = std::size_t(qMax<qint64>(0, device.size() - device.pos()));
    if (layout.rest < layout.inflated / maxInflateRatio)
        return Step::Corrupt;
    // Far more than any encoder's worst case: many tiny or foreign chunks,
    // or data after the end, which Qt reads as well.
    if (layout.rest > layout.inflated + layout.inflated / 8 + (std::size_t(1) << 16))
        return Step::NotHandled;
    // Row y's output must end before filtered row y begins; both sides grow
    // linearly in y, so the first and last rows settle it.
    const std::size_t needed = spareRoom
        + qMax(layout.rest + layout.inflated,
               qMax(layout.inflated + layout.rowOut, header.height * layout.rowOut + layout.rowIn));
    const std::size_t rows = (needed + layout.rowOut - 1) / layout.rowOut;
    if (rows > maxChunkLength)
        return Step::Corrupt;
    try {
        buffer = memory::allocateImage(QSize(int(header.width), int(rows)), format);
    } catch (const std::bad_alloc &) { }
    if (buffer.isNull())
        return Step::NoMemory;
    layout.total = std::size_t(buffer.sizeInBytes());
    layout.offset = layout.total - layout.inflated - spareRoom;
    if (layout.rest > layout.offset
        || device.read(reinterpret_cast<char *>(buffer.bits()), qint64(layout.rest))
            != qint64(layout.rest))
        return Step::Corrupt;
    return Step::Go;
}

// The picture data chunks are checked and joined into one stream where
// they lie, the first one's data staying in place; `joined` is its length
// and `end` where the end chunk's checksum begins.
Step joinPictureData(std::uint8_t *base, std::size_t rest, const ChunkReader &chunk, Extras &extras,
                     std::size_t &joined, std::size_t &end)
{
    std::size_t at = 0;
    joined = 0;
    quint32 length = chunk.length, type = chunk.type, typeCrc = chunk.crc;
    bool pictureDataEnded = false;
    for (;;) {
        const bool pictureData = type == chunkType("IDAT");
        if (!pictureData && type != chunkType("IEND")) {
            pictureDataEnded = true;
            const Chunk verdict = judge(type, length);
            if (verdict == Chunk::Corrupt)
                return Step::Corrupt;
            if (verdict == Chunk::NotHandled)
                return Step::NotHandled;
        }
        if (length + std::size_t(4) > rest - at)
            return Step::Corrupt;
        const std::uint8_t *data = base + at;
        const bool crcMatches
            = libdeflate_crc32(typeCrc, data, length) == qFromBigEndian<quint32>(data + length);
        if (pictureData) {
            if (pictureDataEnded || !crcMatches)
                return Step::Corrupt;
            if (joined != at)
                std::memmove(base + joined, data, length);
            joined += length;
        } else if (type == chunkType("IEND")) {
            if (length != 0 || !crcMatches)
                return Step::Corrupt;
            end = at;
            return Step::Go;
        } else if (keep(type, data, length, crcMatches, false, extras) == Chunk::NotHandled) {
            return Step::NotHandled;
        }
        at += length + std::size_t(4);
        if (rest - at < 8)
            return Step::Corrupt;
        length = qFromBigEndian<quint32>(base + at);
        type = qFromBigEndian<quint32>(base + at + 4);
        typeCrc = libdeflate_crc32(0, base + at + 4, 4);
        at += 8;
        if (length > maxChunkLength)
            return Step::Corrupt;
    }
}

// The joined stream inflated into the filtered rows, which are unfiltered as
// they come and expanded into their places; then a picture without the spare
// rows that keeps the whole buffer alive.
Step decodeRows(QImage &&buffer, std::size_t joined, const Header &header, const Layout &layout,
                QImage &image)
{
    std::uint8_t *base = buffer.bits();
    switch (inflateRows(base, joined, base + layout.offset, layout.total - layout.offset, base,
                        header.width, header.height, header.channels)) {
    case Inflated::Done:
        break;
    case Inflated::NotHandled:
        return Step::NotHandled; // data after the stream, which Qt ignores
    case Inflated::NoMemory:
        return Step::NoMemory;
    case Inflated::Corrupt:
        return Step::Corrupt;
    }
    // The memory behind the last row held only the inflated rows.
    memory::discard(base + header.height * layout.rowOut,
                    layout.total - header.height * layout.rowOut);
    const QImage::Format format = buffer.format();
    auto *owner = new QImage(std::move(buffer));
    image = QImage(
        owner->bits(), int(header.width), int(header.height), qsizetype(layout.rowOut), format,
        [](void *kept) { delete static_cast<QImage *>(kept); }, owner);
    return Step::Go;
}

// A 16-bit RGB picture with a transparent colour, as libpng gives it: 16-bit
// RGBA, every pixel of that colour transparent and every other opaque. Rare,
// so plainly: the file and the rows each in memory of their own, inflated by
// libdeflate, unfiltered with the plain loops.
Step decodeDeep(QIODevice &device, const Header &header, ChunkReader &chunk, Extras &extras,
                QImage &image)
{
    const std::size_t rowIn = 1 + std::size_t(header.width) * 6;
    const std::size_t rows = rowIn * header.height;
    const std::size_t rest = std::size_t(qMax<qint64>(0, device.size() - device.pos()));
    if (rest < rows / maxInflateRatio)
        return Step::Corrupt;
    if (rest > rows + rows / 8 + (std::size_t(1) << 16))
        return Step::NotHandled;
    std::vector<std::uint8_t> file, filtered;
    try {
        file.resize(rest);
        filtered.resize(rows + spareRoom);
        image = memory::allocateImage(QSize(int(header.width), int(header.height)),
                                      QImage::Format_RGBA64);
    } catch (const std::bad_alloc &) {
        return Step::NoMemory;
    }
    if (image.isNull())
        return Step::NoMemory;
    if (device.read(reinterpret_cast<char *>(file.data()), qint64(rest)) != qint64(rest))
        return Step::Corrupt;
    std::size_t joined = 0, endChunk = 0;
    const qint64 restStart = device.pos() - qint64(rest);
    Step step = joinPictureData(file.data(), rest, chunk, extras, joined, endChunk);
    if (step != Step::Go)
        return step;
    device.seek(restStart + qint64(endChunk) + 4);
    switch (inflateWithLibdeflate(file.data(), joined, filtered.data(), rows, filtered.size())) {
    case Inflated::Done:
        break;
    case Inflated::NotHandled:
        return Step::NotHandled;
    case Inflated::NoMemory:
        return Step::NoMemory;
    case Inflated::Corrupt:
        return Step::Corrupt;
    }
    for (std::size_t y = 0; y < header.height; ++y) {
        std::uint8_t *row = filtered.data() + y * rowIn;
        const std::uint8_t *above = y ? row - rowIn + 1 : nullptr;
        if (!unfilterPlainRow(row + 1, above, rowIn - 1, row[0], 6))
            return Step::Corrupt;
        auto *out = reinterpret_cast<QRgba64 *>(image.scanLine(int(y)));
        for (std::size_t x = 0; x < header.width; ++x) {
            const std::uint8_t *p = row + 1 + x * 6;
            const bool clear = std::memcmp(p, extras.key, 6) == 0;
            out[x] = QRgba64::fromRgba64(qFromBigEndian<quint16>(p), qFromBigEndian<quint16>(p + 2),
                                         qFromBigEndian<quint16>(p + 4), clear ? 0 : 0xFFFF);
        }
    }
    return Step::Go;
}

} // namespace

Reading read(QIODevice &device, qint64 maxPixels)
{
    Reading result;
    if (device.isSequential())
        return result;
    const qint64 start = device.pos();
    const auto end = [&](Step step) {
        switch (step) {
        case Step::Go:
            break;
        case Step::NotHandled:
            device.seek(start);
            result = Reading();
            break;
        case Step::Corrupt:
            result.outcome = Outcome::Failed;
            result.image = QImage();
            result.error = QStringLiteral("corrupt PNG data");
            break;
        case Step::NoMemory:
            result.outcome = Outcome::NoMemory;
            result.image = QImage();
            break;
        }
        return result;
    };

    ChunkReader chunk(device);
    Header header;
    Step step = readHeader(device, chunk, maxPixels, header, result);
    if (step != Step::Go || result.outcome == Outcome::TooLarge)
        return end(step);
    Extras extras;
    if ((step = readChunksBefore(chunk, header, extras)) != Step::Go)
        return end(step);
    if (header.deep) {
        QImage image;
        if (!extras.keyed)
            return end(Step::NotHandled);
        if ((step = decodeDeep(device, header, chunk, extras, image)) != Step::Go)
            return end(step);
        image.setDotsPerMeterX(extras.dotsPerMeterX);
        image.setDotsPerMeterY(extras.dotsPerMeterY);
        result.outcome = Outcome::Done;
        result.image = image;
        return result;
    }
    QImage buffer;
    Layout layout;
    const qint64 restStart = device.pos();
    if ((step = readRest(device, header, buffer, layout)) != Step::Go)
        return end(step);
    std::size_t joined = 0, endChunk = 0;
    step = joinPictureData(buffer.bits(), layout.rest, chunk, extras, joined, endChunk);
    if (step != Step::Go)
        return end(step);
    // Anything after the end chunk is left unread.
    device.seek(restStart + qint64(endChunk) + 4);
    QImage image;
    if ((step = decodeRows(std::move(buffer), joined, header, layout, image)) != Step::Go)
        return end(step);
    image.setDotsPerMeterX(extras.dotsPerMeterX); // zero leaves the default, as in Qt
    image.setDotsPerMeterY(extras.dotsPerMeterY);
    result.outcome = Outcome::Done;
    result.image = image;
    return result;
}

} // namespace png
