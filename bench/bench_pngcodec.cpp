#include "core/detection.h"
#include "png/codec.h"
#include "support/samplemaps.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Counts what is written and keeps nothing, so only the encoder is timed.
class Sink : public QIODevice
{
public:
    Sink() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override { return length; }
};

struct Pictures
{
    QImage capture; // a marked capture: noisy map with red circles
    QImage difference; // mostly black, greenish where the capture differs
};

const Pictures &picturesAt(QSize size)
{
    static const Pictures made = [size] {
        const samples::Pair pair = samples::makePair(samples::Content::Typical, size, 2021);
        Pictures pictures;
        pictures.capture = pair.screen;
        detection::ScanWorkspace workspace;
        detection::detect(pictures.capture, pair.background, pictures.difference, workspace);
        return pictures;
    }();
    return made;
}

const QImage &pictureNamed(const std::string &name, QSize size)
{
    return name == "capture" ? picturesAt(size).capture : picturesAt(size).difference;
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
    buffer.setData(encoded(pictureNamed(name, size), fastFile, quality));
    buffer.open(QIODevice::ReadOnly);
}

void qtRead(benchmark::State &state, std::string name, QSize size, bool fastFile, int quality)
{
    QBuffer buffer;
    openEncoded(buffer, name, size, fastFile, quality);
    for (auto _ : state) {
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
