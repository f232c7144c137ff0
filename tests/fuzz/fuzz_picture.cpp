// Feeds one input to the picture reader and, when it reads, to both
// detection passes, the way ostrel-detect does. What was read, and the input
// itself taken as pixels, then go through the PNG writer and back through the
// reader, which must give the same pixels. Built with libFuzzer when
// OSTREL_FUZZ is on; otherwise main() below replays files and folders of
// inputs through the same function, as an ordinary test.

#include "core/detection.h"
#include "files/imagefiles.h"
#include "png/codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_picture: %s\n", what);
    std::abort();
}

// Plugins for the other picture formats are found through the application.
void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// A build without libdeflate leaves PNGs to Qt, and the writer leaves it
// some formats: neither is a fault.
void checkWrittenReadsBack(const QImage &picture)
{
    using png::Outcome;
    QByteArray file;
    QBuffer device(&file);
    device.open(QIODevice::WriteOnly);
    QString error;
    const Outcome written = png::write(picture, device, &error);
    if (written == Outcome::NotHandled || written == Outcome::NoMemory)
        return;
    if (written != Outcome::Done)
        fail("the PNG writer failed on a memory buffer");
    const QImage expected = png::asRead(picture);
    if (expected.isNull())
        return;
    device.close();
    device.open(QIODevice::ReadOnly);
    const png::Reading reading = png::read(device, files::maxPixels);
    if (reading.outcome == Outcome::NoMemory)
        return;
    if (reading.outcome != Outcome::Done)
        fail("the PNG reader refused what the writer wrote");
    if (reading.image != expected)
        fail("a written PNG read back other pixels");
}

// The input as pixels of its own: the first byte picks the width and whether
// there is alpha, so the coder sees arbitrary bytes, in the converted path
// (RGB888) and the direct one (ARGB32).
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
    startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    QImage screen = files::readCapture(buffer, &error);
    try {
        checkInputAsPixels(data, size);
        if (!screen.isNull())
            checkWrittenReadsBack(screen);
    } catch (const std::bad_alloc &) { }
    if (screen.isNull()) {
        if (error.isEmpty())
            fail("a picture was refused without a reason");
        return 0;
    }
    if (!files::withinPixelLimit(screen.size()))
        fail("a picture above the pixel limit was read");

    // Against a black background every greenish pixel is a difference.
    try {
        QImage background(screen.size(), QImage::Format_RGB32);
        QImage difference;
        detection::prepareDifference(difference, screen.size());
        if (background.isNull() || difference.size() != screen.size())
            return 0;
        background.fill(0);
        detection::ScanWorkspace workspace;
        const QList<QPoint> finds = detection::detect(screen, background, difference, workspace);
        for (const QPoint &find : finds) {
            if (find.x() < 0 || find.y() < 0 || find.x() >= screen.width() - detection::scanMargin
                || find.y() >= screen.height() - detection::scanMargin)
                fail("a find outside the scanned positions");
        }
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
    startApplication();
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
                std::fprintf(stderr, "fuzz_picture: cannot read %s\n", qPrintable(input));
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
