#include "png/codec.h"

#include "memory/largepages.h"
#include "memory/pictures.h"
#include "memory/shortage.h"
#include "png/deflatebands.h"
#include "png/inflate.h"
#include "png/rows.h"

#include <QColorSpace>
#include <QIODevice>
#include <QSemaphore>
#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace png {

namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr quint32 maxChunkLength = 0x7FFFFFFF;
constexpr int colourRgb = 2;
constexpr int colourRgba = 6;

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

// Turns a row of a 32-bit picture into PNG's byte order, "Up" filtered
// against the row above: on screenshots it compresses as well as the
// adaptive choice at a fraction of its cost. Kept apart per channel count, so
// each loop is unrolled.
template <int channels>
void filterUp(const QRgb *row, const QRgb *above, int width, std::uint8_t *out)
{
    *out++ = 2; // Up
    for (int x = 0; x < width; ++x, out += channels) {
        const QRgb p = row[x], q = above[x];
        out[0] = std::uint8_t(qRed(p) - qRed(q));
        out[1] = std::uint8_t(qGreen(p) - qGreen(q));
        out[2] = std::uint8_t(qBlue(p) - qBlue(q));
        if constexpr (channels == 4)
            out[3] = std::uint8_t(qAlpha(p) - qAlpha(q));
    }
}

// Bands compress independently, so up to one per hardware thread is
// compressed at once. The count is shared by every write of the process:
// two pictures written side by side share the cores rather than crowd them.
int compressionCores()
{
    static const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return cores;
}

QSemaphore &compressionSlots()
{
    static QSemaphore cores(compressionCores());
    return cores;
}

// One band of rows on its way to the file: filtered, then compressed.
struct Band
{
    enum class State { Free, Working, Ready, Failed };

    State state = State::Free;
    int index = -1;
    std::vector<std::uint8_t> filtered;
    std::size_t filteredSize = 0;
    DeflateBands deflate;
};

// Filters and compresses the bands of a picture on worker threads, at most
// twice as many bands as workers at a time, and hands them back strictly in
// order to the thread that writes the file. Memory depends on the width and
// the worker count, never on the height. Without workers the writing thread
// prepares each band itself.
class BandPipeline
{
public:
    BandPipeline(const QImage &image, bool alpha, int bandRows, bool compress)
        : image(image),
          alpha(alpha),
          width(image.width()),
          height(image.height()),
          bandRows(bandRows),
          bandCount((height + bandRows - 1) / bandRows),
          direct(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32),
          // Premultiplied pictures too: Qt's conversion rounds its own way.
          converted(image.format() != direct),
          compress(compress)
    { }

    ~BandPipeline() { stop(); }

    std::size_t rowBytes() const { return 1 + std::size_t(width) * (alpha ? 4 : 3); }
    int count() const { return bandCount; }

    // False when memory runs out even for one band.
    bool start()
    {
        const int wanted = bandCount > 1 ? std::min(compressionCores(), bandCount) : 0;
        // Every band's memory is had here, so a worker never fails for want
        // of it; short of memory, fewer bands are in flight, down to one that
        // the writing thread prepares itself.
        const std::size_t filteredBytes = std::size_t(bandRows) * rowBytes();
        try {
            if (!memory::available(memory::Need::WriteBuffer))
                return false;
            zeroRow.assign(std::size_t(width), 0);
            while (int(bands.size()) < std::max(1, 2 * wanted)) {
                auto band = std::make_unique<Band>();
                band->filtered.resize(filteredBytes);
                if (compress && !band->deflate.reserve(filteredBytes))
                    break;
                bands.push_back(std::move(band));
            }
        } catch (const std::bad_alloc &) { }
        if (bands.empty() || zeroRow.size() != std::size_t(width))
            return false;
        const int workerCount = bands.size() > 1 ? std::min(wanted, int(bands.size())) : 0;
        // A thread that cannot start (short memory, a process limit) means
        // fewer workers, or none: the writer prepares what is left itself.
        try {
            workers.reserve(std::size_t(workerCount));
            for (int i = 0; i < workerCount && memory::available(memory::Need::Thread); ++i)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) { }
        return true;
    }

    // Band `index`, once ready, or null when memory ran out. Bands must be
    // asked for in order, each released before the next is asked for.
    const Band *take(int index)
    {
        Band &band = *bands[std::size_t(index) % bands.size()];
        if (workers.empty()) {
            band.index = index;
            band.state = prepare(band) ? Band::State::Ready : Band::State::Failed;
        } else {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] {
                return band.index == index
                    && (band.state == Band::State::Ready || band.state == Band::State::Failed);
            });
        }
        return band.state == Band::State::Ready ? &band : nullptr;
    }

    void release(int index)
    {
        Band &band = *bands[std::size_t(index) % bands.size()];
        {
            std::lock_guard lock(mutex);
            band.state = Band::State::Free;
        }
        changed.notify_all();
    }

private:
    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return stopping || next >= bandCount
                    || bands[std::size_t(next) % bands.size()]->state == Band::State::Free;
            });
            if (stopping || next >= bandCount)
                return;
            Band &band = *bands[std::size_t(next) % bands.size()];
            band.index = next++;
            band.state = Band::State::Working;
            lock.unlock();
            compressionSlots().acquire();
            const bool prepared = prepare(band);
            compressionSlots().release();
            lock.lock();
            band.state = prepared ? Band::State::Ready : Band::State::Failed;
            changed.notify_all();
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread &worker : workers)
            worker.join();
        workers.clear();
    }

    bool prepare(Band &band) const
    {
        const int top = band.index * bandRows;
        const int rows = std::min(bandRows, height - top);
        band.filteredSize = std::size_t(rows) * rowBytes();
        try {
            if (band.filtered.size() < band.filteredSize)
                band.filtered.resize(band.filteredSize);
        } catch (const std::bad_alloc &) {
            return false;
        }
        // The row above the band is needed in the same form as the band's.
        const int first = top > 0 ? top - 1 : top;
        QImage source;
        if (converted) {
            // A view of the band's rows, so only the band is ever converted.
            QImage view(image.constScanLine(first), width, top + rows - first, image.bytesPerLine(),
                        image.format());
            if (!image.colorTable().isEmpty())
                view.setColorTable(image.colorTable());
            source = memory::convertImage(view, direct);
            if (source.isNull())
                return false;
        }
        const auto line = [&](int y) {
            return reinterpret_cast<const QRgb *>(converted ? source.constScanLine(y - first)
                                                            : image.constScanLine(y));
        };
        for (int y = top; y < top + rows; ++y) {
            const QRgb *above = y > 0 ? line(y - 1) : zeroRow.data();
            std::uint8_t *out = band.filtered.data() + std::size_t(y - top) * rowBytes();
            if (alpha)
                filterUp<4>(line(y), above, width, out);
            else
                filterUp<3>(line(y), above, width, out);
        }
        return !compress
            || band.deflate.compress(band.filtered.data(), band.filteredSize,
                                     band.index == bandCount - 1);
    }

    const QImage &image;
    const bool alpha;
    const int width, height, bandRows, bandCount;
    const QImage::Format direct;
    const bool converted;
    const bool compress; // false leaves the bands filtered only
    std::vector<QRgb> zeroRow;
    std::vector<std::unique_ptr<Band>> bands;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0; // the next band a worker takes
    bool stopping = false;
};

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
    const int width = image.width(), height = image.height();
    const std::size_t rowBytes = 1 + std::size_t(width) * (alpha ? 4 : 3);
    const int bandRows = int(qBound<std::size_t>(1, bandBytes / rowBytes, std::size_t(height)));
    const bool viaLibdeflate = throughLibdeflate();
    BandPipeline bands(image, alpha, bandRows, !viaLibdeflate);
    if (!bands.start())
        return Outcome::NoMemory;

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

    if (viaLibdeflate) {
        const Outcome outcome = writeThroughLibdeflate(bands, chunks);
        if (outcome == Outcome::Failed)
            return writeFailed();
        if (outcome != Outcome::Done)
            return outcome;
        if (!chunks.begin("IEND", 0) || !chunks.end())
            return writeFailed();
        return Outcome::Done;
    }

    quint32 adler = 1;
    for (int index = 0; index < bands.count(); ++index) {
        const Band *band = bands.take(index);
        if (!band)
            return Outcome::NoMemory;
        adler = libdeflate_adler32(adler, band->filtered.data(), band->filteredSize);
        const bool first = index == 0, last = index == bands.count() - 1;

        // The zlib header opens the first band's chunk, the checksum closes the last's.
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
            return writeFailed();
        bands.release(index);
    }
    if (!chunks.begin("IEND", 0) || !chunks.end())
        return writeFailed();
    return Outcome::Done;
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
        std::uint8_t sum[4];
        if (device.read(reinterpret_cast<char *>(sum), 4) != 4)
            return false;
        crcMatches = libdeflate_crc32(crc, out, length) == qFromBigEndian<quint32>(sum);
        return true;
    }

    quint32 length = 0;
    quint32 type = 0;
    quint32 crc = 0; // of the type so far
    bool crcMatches = false;

private:
    QIODevice &device;
};

// What a chunk other than the picture data and the end means for the reader.
enum class Chunk { Kept, Corrupt, NotHandled };

struct Extras
{
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
};

// Whether a chunk other than the header, the picture data and the end may
// stand in a file this reader reads, from its type and length alone.
Chunk judge(quint32 type, quint32 length)
{
    if (type == chunkType("IHDR"))
        return Chunk::Corrupt;
    // A palette, transparency, colour space, text or anything unknown may
    // change what Qt makes of the file: Qt decides.
    const bool known = type == chunkType("pHYs") || type == chunkType("tIME")
        || type == chunkType("bKGD") || type == chunkType("sBIT");
    return known && length <= 16 ? Chunk::Kept : Chunk::NotHandled;
}

// Keeps what Qt keeps of a chunk judge() let through, once its data has
// been read; a broken checksum hands the file to Qt, which only warns.
Chunk keep(quint32 type, const std::uint8_t *data, quint32 length, bool crcMatches, Extras &extras)
{
    if (!crcMatches)
        return Chunk::NotHandled;
    if (type == chunkType("pHYs") && length == 9 && data[8] == 1) {
        extras.dotsPerMeterX = int(qFromBigEndian<quint32>(data));
        extras.dotsPerMeterY = int(qFromBigEndian<quint32>(data + 4));
    }
    return Chunk::Kept;
}

// Deflate gives at most 258 bytes for two bits, whatever the data.
constexpr std::size_t maxInflateRatio = 1032;

} // namespace

Reading read(QIODevice &device, qint64 maxPixels)
{
    Reading result;
    if (device.isSequential())
        return result;
    const qint64 start = device.pos();
    const auto notHandled = [&] {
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
    const auto noMemory = [&] {
        result.outcome = Outcome::NoMemory;
        result.image = QImage();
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

    // The chunks before the picture data, read from the device.
    Extras extras;
    for (;;) {
        if (!chunk.next())
            return corrupt();
        if (chunk.type == chunkType("IDAT"))
            break;
        if (chunk.type == chunkType("IEND"))
            return corrupt(); // no picture data
        Chunk verdict = judge(chunk.type, chunk.length);
        std::uint8_t data[16];
        if (verdict == Chunk::Kept) {
            if (!chunk.readData(data))
                return corrupt();
            verdict = keep(chunk.type, data, chunk.length, chunk.crcMatches, extras);
        }
        if (verdict == Chunk::Corrupt)
            return corrupt();
        if (verdict == Chunk::NotHandled)
            return notHandled();
    }

    // The rest of the file is read in one go into the start of the picture's
    // own memory, with the filtered rows inflated behind it; each row is then
    // unfiltered in place and expanded into its final place just before that
    // place is needed. So the compressed data costs no memory of its own.
    const int channels = colour == colourRgba ? 4 : 3;
    const QImage::Format format = channels == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const std::size_t rowOut = std::size_t(width) * 4;
    const std::size_t rowIn = 1 + std::size_t(width) * std::size_t(channels);
    const std::size_t inflated = rowIn * height;
    const std::size_t rest = std::size_t(qMax<qint64>(0, device.size() - device.pos()));
    if (rest < inflated / maxInflateRatio)
        return corrupt();
    // Far more than any encoder's worst case: many tiny or foreign chunks,
    // or data after the end, which Qt reads as well.
    if (rest > inflated + inflated / 8 + (std::size_t(1) << 16))
        return notHandled();
    // Row y's output must end before filtered row y begins; both sides grow
    // linearly in y, so the first and last rows settle it.
    const std::size_t needed
        = qMax(rest + inflated, qMax(inflated + rowOut, height * rowOut + rowIn));
    const std::size_t rows = (needed + rowOut - 1) / rowOut;
    if (rows > maxChunkLength)
        return corrupt();
    QImage buffer;
    try {
        buffer = memory::allocateImage(QSize(int(width), int(rows)), format);
    } catch (const std::bad_alloc &) { }
    if (buffer.isNull())
        return noMemory();
    std::uint8_t *base = buffer.bits();
    const std::size_t total = std::size_t(buffer.sizeInBytes());
    const std::size_t offset = total - inflated;
    const qint64 restStart = device.pos();
    if (device.read(reinterpret_cast<char *>(base), qint64(rest)) != qint64(rest))
        return corrupt();

    // The picture data chunks are checked and joined into one stream where
    // they lie; the first one's data stays in place.
    std::size_t at = 0, joined = 0;
    quint32 length = chunk.length, type = chunk.type, typeCrc = chunk.crc;
    bool pictureDataEnded = false;
    for (;;) {
        const bool pictureData = type == chunkType("IDAT");
        if (!pictureData && type != chunkType("IEND")) {
            pictureDataEnded = true;
            const Chunk verdict = judge(type, length);
            if (verdict == Chunk::Corrupt)
                return corrupt();
            if (verdict == Chunk::NotHandled)
                return notHandled();
        }
        if (length + std::size_t(4) > rest - at)
            return corrupt();
        const std::uint8_t *data = base + at;
        const bool crcMatches
            = libdeflate_crc32(typeCrc, data, length) == qFromBigEndian<quint32>(data + length);
        if (pictureData) {
            if (pictureDataEnded || !crcMatches)
                return corrupt();
            if (joined != at)
                std::memmove(base + joined, data, length);
            joined += length;
        } else if (type == chunkType("IEND")) {
            if (length != 0 || !crcMatches)
                return corrupt();
            break;
        } else if (keep(type, data, length, crcMatches, extras) == Chunk::NotHandled) {
            return notHandled();
        }
        at += length + std::size_t(4);
        if (rest - at < 8)
            return corrupt();
        length = qFromBigEndian<quint32>(base + at);
        type = qFromBigEndian<quint32>(base + at + 4);
        typeCrc = libdeflate_crc32(0, base + at + 4, 4);
        at += 8;
        if (length > maxChunkLength)
            return corrupt();
    }
    // Anything after the end chunk is left unread.
    device.seek(restStart + qint64(at) + 4);

    std::uint8_t *filtered = base + offset;
    switch (inflateRows(base, joined, filtered, base, width, height, channels)) {
    case Inflated::Done:
        break;
    case Inflated::NotHandled:
        return notHandled(); // data after the last row or after the stream, which Qt ignores
    case Inflated::NoMemory:
        return noMemory();
    case Inflated::Corrupt:
        return corrupt();
    }
    // The memory behind the last row held only the inflated rows.
    memory::discard(base + height * rowOut, total - height * rowOut);

    // A view of the rows without the spare ones, keeping the whole buffer alive.
    auto *owner = new QImage(std::move(buffer));
    QImage image(
        owner->bits(), int(width), int(height), qsizetype(rowOut), format,
        [](void *kept) { delete static_cast<QImage *>(kept); }, owner);
    image.setDotsPerMeterX(extras.dotsPerMeterX); // zero leaves the default, as in Qt
    image.setDotsPerMeterY(extras.dotsPerMeterY);
    result.outcome = Outcome::Done;
    result.image = image;
    return result;
}

} // namespace png
