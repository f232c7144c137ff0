/*
 * Times PNG encoding and decoding by Qt against the png codec, and the deflate band coder alone,
 * on the same pictures. The benches fetch their picture from function-local caches before the
 * timed loop, so drawing or detecting it is not measured. Writes go to a sink that only counts
 * bytes; reads come from a memory buffer filled beforehand, so no disk is involved. The caches
 * keep one picture per name, which ties each name to a single size. The registration at the end
 * must run before the benchmarks are started.
 */
#include "core/detection.h"
#include "png/codec.h"
#include "png/deflatebands.h"
#include "png/filterchoice.h"
#include "support/samplemaps.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Counts what is written and keeps nothing, so only the encoder is timed.
class Sink : public QIODevice
{
public:
    // Opened here so that a new sink is ready to be written to; each iteration makes its own,
    // which starts the position at zero.
    Sink() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Claiming the whole length makes QIODevice advance its position by it, and that position is
    // what the benches report as the encoded size.
    qint64 writeData(const char *, qint64 length) override { return length; }
};

struct Pictures
{
    QImage capture; // a marked capture: noisy map with red circles
    QImage difference; // mostly black, greenish where the capture differs
};

// The size counts only on the first call: the pictures are made once, and a later call with
// another size would get the first ones back. All callers use 3840x2160 for these two.
const Pictures &picturesAt(QSize size)
{
    static const Pictures made = [size] {
        const samples::Pair pair = samples::makePair(samples::Content::Typical, size, 2021);
        Pictures pictures;
        // The pair is const and detect() draws its marks into the picture it is given, so it works
        // on this copy.
        pictures.capture = pair.screen;
        detection::ScanWorkspace workspace;
        detection::detect(pictures.capture, pair.background, pictures.difference, workspace);
        return pictures;
    }();
    return made;
}

// Pictures whose filtered rows repeat at a short or long period rather than
// run: what a coder of runs alone writes far larger than zlib does.
QImage periodicPicture(const std::string &name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A 4x4 ordered dither's thresholds, in sixteenths.
    constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            if (name == "checkerboard") {
                // Squares are one pixel wide: (0,0) is dark, (1,0) and (0,1) are light.
                line[x] = (x + y) % 2 ? qRgb(230, 230, 230) : qRgb(40, 60, 40);
            } else if (name == "hgradient" || name == "ramp") {
                // The value wraps every 256 pixels, so x = 255 is white and x = 256 black again.
                // All rows are identical.
                line[x] = qRgb(x & 255, x & 255, x & 255);
            } else if (name == "vgradient") {
                // Each row has a single colour, and only the step to the next row changes it.
                line[x] = qRgb(y & 255, (y >> 1) & 255, 255 - (y & 255));
            } else {
                // Any other name ends up here, "dither" among them. A value is scaled to 0..15 and
                // compared with its cell's threshold: 128 becomes 8, which exceeds the thresholds
                // 0 to 7, so half the cells light up. 255 becomes 15 and leaves the cell with
                // threshold 15 dark.
                const auto level
                    = [&](int value) { return value * 16 / 256 > bayer[y % 4][x % 4] ? 255 : 0; };
                // Red rises across and green down the picture while blue stays at the middle
                // level. The divisors need a width and height of at least 2.
                line[x] = qRgb(level(x * 255 / (size.width() - 1)),
                               level(y * 255 / (size.height() - 1)), level(128));
            }
        }
    }
    return image;
}

// Benchmark functions may be called several times while the iteration count is sought, so pictures
// are kept between calls.
const QImage &pictureNamed(const std::string &name, QSize size)
{
    if (name == "capture" || name == "difference")
        return name == "capture" ? picturesAt(size).capture : picturesAt(size).difference;
    static std::map<std::string, QImage> made;
    // A new name inserts a null image, which is then filled in place. The key leaves the size out,
    // so a name must always come with the same size. References stay valid as the map grows.
    QImage &picture = made[name];
    if (picture.isNull())
        picture = periodicPicture(name, size);
    return picture;
}

void qtWrite(benchmark::State &state, std::string name, QSize size, int quality)
{
    const QImage &image = pictureNamed(name, size);
    for (auto _ : state) {
        Sink sink;
        QImageWriter writer(&sink, "png");
        writer.setQuality(quality);
        if (!writer.write(image))
            state.SkipWithError("Qt could not write");
        state.counters["MB"] = double(sink.pos()) / 1e6;
    }
}

void fastWrite(benchmark::State &state, std::string name, QSize size)
{
    const QImage &image = pictureNamed(name, size);
    for (auto _ : state) {
        Sink sink;
        if (png::write(image, sink) != png::Outcome::Done)
            state.SkipWithError("not written");
        state.counters["MB"] = double(sink.pos()) / 1e6;
    }
}

// One band of about a mebibyte of rows filtered as the writer filters them,
// coded on one thread: the band coder alone, without the pipeline around it.
void deflateBand(benchmark::State &state, std::string name, QSize size)
{
    const QImage &image = pictureNamed(name, size);
    // A filtered row is one filter byte and three bytes a pixel: 11521 bytes at a width of 3840.
    const std::size_t rowBytes = 1 + std::size_t(image.width()) * 3;
    // As many whole rows as fit a mebibyte, at least one and no more than the picture has. At 3840
    // wide that is 1048576 / 11521 = 91 rows; the 262143 wide ramp has rows of 786430 bytes, so
    // its band is a single row.
    const int rows = int(std::min<std::size_t>(std::size_t(image.height()),
                                               std::max<std::size_t>(1, (1u << 20) / rowBytes)));
    std::vector<std::uint8_t> band(rowBytes * std::size_t(rows));
    // PNG filters treat the row above the first as all zeros.
    const std::vector<QRgb> zeros(std::size_t(image.width()), 0);
    for (int y = 0; y < rows; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb *above
            = y ? reinterpret_cast<const QRgb *>(image.constScanLine(y - 1)) : zeros.data();
        png::filterRow(row, above, image.width(), 3, band.data() + std::size_t(y) * rowBytes);
    }
    png::DeflateBands coder;
    for (auto _ : state) {
        if (!coder.compress(band.data(), band.size(), true))
            state.SkipWithError("no memory");
        // Coded size over filtered size, so smaller is better.
        state.counters["ratio"] = double(coder.size()) / double(band.size());
    }
    // Throughput is counted in uncompressed bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(band.size()));
}

// The quality matters to Qt's writer alone; the fast one ignores it.
QByteArray encoded(const QImage &image, bool fast, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (fast) {
        png::write(image, buffer);
    } else {
        QImageWriter writer(&buffer, "png");
        writer.setQuality(quality);
        writer.write(image);
    }
    return bytes;
}

// Reads a file as Qt wrote it today (`quality`) or as the fast writer does.
void openEncoded(QBuffer &buffer, const std::string &name, QSize size, bool fastFile, int quality)
{
    // The encoding happens once, ahead of the timed loop. The data must be set before opening, as
    // QBuffer refuses it while open.
    buffer.setData(encoded(pictureNamed(name, size), fastFile, quality));
    buffer.open(QIODevice::ReadOnly);
}

void qtRead(benchmark::State &state, std::string name, QSize size, bool fastFile, int quality)
{
    QBuffer buffer;
    openEncoded(buffer, name, size, fastFile, quality);
    for (auto _ : state) {
        // The previous iteration left the position behind the data it read.
        buffer.seek(0);
        const QImage image = QImageReader(&buffer, "png").read();
        if (image.isNull())
            state.SkipWithError("Qt could not read");
        benchmark::DoNotOptimize(image.constBits());
    }
}

void fastRead(benchmark::State &state, std::string name, QSize size, bool fastFile, int quality)
{
    QBuffer buffer;
    openEncoded(buffer, name, size, fastFile, quality);
    for (auto _ : state) {
        buffer.seek(0);
        const png::Reading read = png::read(buffer, qint64(1) << 30);
        if (read.outcome != png::Outcome::Done)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(read.image.constBits());
    }
}

} // namespace

// BM_Png/<write|read>/<qt|fast>/<picture>/<size>; a read's last part says
// which writer made the file it reads.
void registerPngCodec()
{
    const QSize size(3840, 2160);
    const std::string at = "/3840x2160";
    // The ramp is two very long rows, where the others have the 4K shape.
    const std::pair<std::string, QSize> periodic[] = {
        {"checkerboard", size}, {"hgradient", size},   {"vgradient", size},
        {"dither", size},       {"ramp", {262143, 2}},
    };
    for (const auto &[name, pictureSize] : periodic) {
        const std::string where = "/" + std::to_string(pictureSize.width()) + "x"
            + std::to_string(pictureSize.height());
        // A quality of -1 leaves the compression at Qt's default; 100, used further down, turns it
        // off.
        benchmark::RegisterBenchmark(("BM_Png/write/qt/" + name + "/default" + where).c_str(),
                                     qtWrite, name, pictureSize, -1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Png/write/fast/" + name + where).c_str(), fastWrite, name,
                                     pictureSize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Png/deflateband/" + name + where).c_str(), deflateBand,
                                     name, pictureSize)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const std::string name : {"capture", "difference"}) {
        benchmark::RegisterBenchmark(("BM_Png/write/qt/" + name + "/default" + at).c_str(), qtWrite,
                                     name, size, -1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Png/write/qt/" + name + "/uncompressed" + at).c_str(),
                                     qtWrite, name, size, 100)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Png/write/fast/" + name + at).c_str(), fastWrite, name,
                                     size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Png/deflateband/" + name + at).c_str(), deflateBand, name,
                                     size)
            ->Unit(benchmark::kMicrosecond);
        // Both readers get both writers' files, which separates the reader's speed from the way
        // the file was coded.
        for (bool fastFile : {false, true}) {
            const std::string file = fastFile ? "/fastfile" : "/qtfile";
            benchmark::RegisterBenchmark(("BM_Png/read/qt/" + name + file + at).c_str(), qtRead,
                                         name, size, fastFile, -1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Png/read/fast/" + name + file + at).c_str(), fastRead,
                                         name, size, fastFile, -1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}
