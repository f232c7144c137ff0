// What both fuzz targets share: their failure, their application, the round
// trip of a picture through the PNG writer and reader, the input taken as
// pixels, and, outside libFuzzer, the replay of files and folders of inputs.
// Each target defines fuzz::targetName, which its messages start with, and
// outside libFuzzer a main() that calls fuzz::replay().

#pragma once

#include "png/codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz {

extern const char targetName[];

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", targetName, what);
    std::abort();
}

// Plugins for the other picture formats are found through the application.
inline void startApplication()
{
    static int argc = 1;
    static std::string name = targetName;
    static char *argv[] = {name.data(), nullptr};
    static QCoreApplication application(argc, argv);
}

// A build without libdeflate leaves PNGs to Qt, and the writer leaves it
// some formats: neither is a fault.
inline void checkWrittenReadsBack(const QImage &picture, qint64 maxPixels)
{
    using png::Outcome;
    QByteArray file;
    QBuffer device(&file);
    device.open(QIODevice::WriteOnly);
    const Outcome written = png::write(picture, device);
    if (written == Outcome::NotHandled || written == Outcome::NoMemory)
        return;
    if (written != Outcome::Done)
        fail("the PNG writer failed on a memory buffer");
    const QImage expected = png::asRead(picture);
    if (expected.isNull())
        return;
    device.close();
    device.open(QIODevice::ReadOnly);
    const png::Reading reading = png::read(device, maxPixels);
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
inline void checkInputAsPixels(const std::uint8_t *data, std::size_t size, qint64 maxPixels)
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
    checkWrittenReadsBack(picture, maxPixels);
}

} // namespace fuzz

#ifndef OSTREL_LIBFUZZER
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace fuzz {

// Replays every file named, and every file in every folder named.
inline int replay(int argc, char *argv[])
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
                std::fprintf(stderr, "%s: cannot read %s\n", targetName, qPrintable(input));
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

} // namespace fuzz
#endif
