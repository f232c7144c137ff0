// Feeds one input to the PNG codec alone: the reader through each inflater
// (ISA-L where built, libdeflate) and through both ways of unfiltering the
// rows (on a worker thread as they inflate, or after the stream), which must
// all give the same outcome and the same pixels; a picture read must have
// the pixels Qt reads, where Qt reads the file. What was read, and the input
// itself taken as pixels, then go through the writer and back. Built with
// libFuzzer when OSTREL_FUZZ is on; otherwise main() below replays files
// and folders of inputs, as an ordinary test.

#include "memory/shortage.h"
#include "png/codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QCoreApplication>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Far below the program's limit, so that a forged header costs the fuzzer
// little time; the limit itself is checked by the picture reader's target.
constexpr qint64 mostPixels = qint64(1) << 23;

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_png: %s\n", what);
    std::abort();
}

png::Reading readThrough(const QByteArray &bytes, const char *inflater, bool withoutThreads)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    qputenv("OSTREL_PNG_INFLATE", inflater);
    png::Reading reading;
    if (withoutThreads) {
        memory::ForcedShortage noThread(memory::Need::Thread);
        reading = png::read(buffer, mostPixels);
    } else {
        reading = png::read(buffer, mostPixels);
    }
    qunsetenv("OSTREL_PNG_INFLATE");
    return reading;
}

// Each inflater stops at the rows of a stream that gives more as far as it
// can: ISA-L at any length, libdeflate within the reader's spare room; it
// leaves a longer one to Qt. So only a read against a refusal may differ.
void checkSameReading(const png::Reading &a, const png::Reading &b, bool inflatersDiffer)
{
    if (a.outcome == png::Outcome::NoMemory || b.outcome == png::Outcome::NoMemory)
        return;
    if (inflatersDiffer
        && ((a.outcome == png::Outcome::Done && b.outcome == png::Outcome::NotHandled)
            || (b.outcome == png::Outcome::Done && a.outcome == png::Outcome::NotHandled)))
        return;
    if (a.outcome != b.outcome || a.error != b.error || a.size != b.size)
        fail("two ways of reading gave two outcomes");
    if (a.image != b.image)
        fail("two ways of reading gave two pictures");
}

void checkWrittenReadsBack(const QImage &picture)
{
    QByteArray file;
    QBuffer device(&file);
    device.open(QIODevice::WriteOnly);
    const png::Outcome written = png::write(picture, device);
    if (written == png::Outcome::NotHandled || written == png::Outcome::NoMemory)
        return;
    if (written != png::Outcome::Done)
        fail("the PNG writer failed on a memory buffer");
    const QImage expected = png::asRead(picture);
    if (expected.isNull())
        return;
    device.close();
    device.open(QIODevice::ReadOnly);
    const png::Reading reading = png::read(device, mostPixels);
    if (reading.outcome == png::Outcome::NoMemory)
        return;
    if (reading.outcome != png::Outcome::Done)
        fail("the PNG reader refused what the writer wrote");
    if (reading.image != expected)
        fail("a written PNG read back other pixels");
}

// The first byte picks the width and whether there is alpha, so the coder
// sees arbitrary bytes, in the converted path (RGB888) and the direct one.
void checkInputAsPixels(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return;
    const bool alpha = data[0] & 1;
    const int width = 1 + (data[0] >> 1);
    const int pixelBytes = alpha ? 4 : 3;
    const int height = int(
        std::min<std::size_t>((size - 1) / std::size_t(width * pixelBytes), std::size_t(1) << 16));
    if (height == 0)
        return;
    QImage picture(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    if (picture.isNull())
        return;
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(y),
                    data + 1 + std::size_t(y) * std::size_t(width * pixelBytes),
                    std::size_t(width * pixelBytes));
    checkWrittenReadsBack(picture);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_png";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const png::Reading byDefault = readThrough(bytes, "", false);
        const png::Reading alone = readThrough(bytes, "", true);
        const png::Reading byLibdeflate = readThrough(bytes, "libdeflate", false);
        checkSameReading(byDefault, alone, false);
        checkSameReading(byDefault, byLibdeflate, true);
        if (byDefault.outcome == png::Outcome::Done) {
            if (byDefault.image.isNull() || byDefault.image.size() != byDefault.size)
                fail("a picture read has not the size of its header");
            // Qt's reader leaves pixels of 16-bit pictures with a
            // transparent colour unwritten, which this reader reads itself.
            QImage byQt = byDefault.image.depth() == 64 ? QImage() : QImage::fromData(bytes, "png");
            if (!byQt.isNull()) {
                byQt.setColorSpace(QColorSpace());
                if (byQt.convertToFormat(byDefault.image.format()) != byDefault.image)
                    fail("a picture read has other pixels than Qt reads");
            }
            checkWrittenReadsBack(byDefault.image);
        } else if (byDefault.outcome == png::Outcome::Failed && byDefault.error.isEmpty()) {
            fail("a file was refused without a reason");
        }
        checkInputAsPixels(data, size);
    } catch (const std::bad_alloc &) { }
    return 0;
}

#ifndef OSTREL_LIBFUZZER
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// Replays every file named, and every file in every folder named.
int main(int argc, char *argv[])
{
    LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString root = QFile::decodeName(argv[i]);
        QStringList inputs;
        if (QFileInfo(root).isDir()) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                inputs << it.next();
            inputs.sort();
        } else {
            inputs << root;
        }
        for (const QString &input : std::as_const(inputs)) {
            QFile file(input);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "fuzz_png: cannot read %s\n", qPrintable(input));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                   size_t(bytes.size()));
            ++replayed;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
#endif
