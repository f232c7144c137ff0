#pragma once

// What the PNG codec's tests share: pictures and files built here, Qt's
// reader and writer to compare with, and the check of the kernel set.

#include "png/codec.h"
#include "png/rows.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using png::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace pngfixtures {

inline constexpr qint64 noLimit = qint64(1) << 40;

// Screenshot-like content: flat areas, gradients, edges, some noise, and
// alpha that varies where the format has it.
inline QImage pattern(QSize size, QImage::Format format, quint32 seed = 7)
{
    QRandomGenerator random(seed);
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int area = (x / 97 + y / 61) % 4;
            QRgb pixel = qRgba(30, 120, 40, 255);
            if (area == 1)
                pixel = qRgba(x * 5, y * 3, (x ^ y) & 0xFF, 255);
            else if (area == 2)
                pixel = random.generate() | 0xFF000000u;
            else if (area == 3)
                pixel = qRgba(200, 10 * (x % 7), 50, 255);
            line[x] = (pixel & 0xFFFFFF) | quint32(128 + (x + 3 * y) % 128) << 24;
        }
    }
    return picture.convertToFormat(format);
}

inline QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(libdeflate_crc32(0, body.constData(), size_t(body.size()))), crc.data());
    return out + body + crc;
}

inline QByteArray header(quint32 width, quint32 height, int depth, int colour, int interlace = 0)
{
    QByteArray data(13, '\0');
    qToBigEndian(width, data.data());
    qToBigEndian(height, data.data() + 4);
    data[8] = char(depth);
    data[9] = char(colour);
    data[12] = char(interlace);
    return chunk("IHDR", data);
}

inline QByteArray zlib(const QByteArray &raw)
{
    return qCompress(raw).mid(4); // qCompress puts the size first
}

inline const QByteArray signature("\x89PNG\r\n\x1A\n", 8);

inline QByteArray pngFile(const QByteArray &ihdr, const QByteArray &raw,
                          const QByteArray &before = {}, const QByteArray &after = {})
{
    return signature + ihdr + before + chunk("IDAT", zlib(raw)) + after + chunk("IEND", {});
}

inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of an 8-bit RGB or RGBA picture, row y with filter filters[y % n].
inline QByteArray filteredRows(const QImage &image, bool alpha, const QList<int> &filters)
{
    const int channels = alpha ? 4 : 3, bytes = image.width() * channels;
    QByteArray out;
    std::vector<int> above(size_t(bytes), 0);
    std::vector<int> row(size_t(bytes), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int values[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
            for (int c = 0; c < channels; ++c)
                row[size_t(x * channels + c)] = values[c];
        }
        const int filter = filters[y % filters.size()];
        out += char(filter);
        for (int i = 0; i < bytes; ++i) {
            const int a = i >= channels ? row[size_t(i - channels)] : 0;
            const int b = above[size_t(i)], c = i >= channels ? above[size_t(i - channels)] : 0;
            const int predictor[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            out += char(row[size_t(i)] - predictor[filter]);
        }
        above = row;
    }
    return out;
}

inline QByteArray qtWritten(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

inline QImage qtRead(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "png");
}

inline png::Reading fastRead(const QByteArray &bytes, qint64 limit = noLimit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return png::read(buffer, limit);
}

// The reader's default inflater (ISA-L where the build has it) and libdeflate.
inline const QList<QByteArray> inflaters{"", "libdeflate"};

// Whether `inflater` stops at the rows of a stream that gives more, as libpng
// does, rather than leave it to Qt: ISA-L can, libdeflate cannot.
inline bool stopsAtTheRows(const QByteArray &inflater)
{
#ifdef OSTREL_PNG_ISAL
    return inflater.isEmpty();
#else
    Q_UNUSED(inflater);
    return false;
#endif
}

// Reads with OSTREL_PNG_INFLATE set to `inflater`, leaving it unset after.
inline png::Reading fastReadThrough(const QByteArray &inflater, QBuffer &buffer)
{
    qputenv("OSTREL_PNG_INFLATE", inflater);
    png::Reading reading = png::read(buffer, noLimit);
    qunsetenv("OSTREL_PNG_INFLATE");
    return reading;
}

// Format, size, resolution, colour space and every byte of every row.
inline bool sameAsQt(const QImage &actual, const QImage &expected, QString *why)
{
    if (actual.format() != expected.format() || actual.size() != expected.size()
        || actual.dotsPerMeterX() != expected.dotsPerMeterX()
        || actual.dotsPerMeterY() != expected.dotsPerMeterY()
        || actual.colorSpace() != expected.colorSpace()) {
        *why = QStringLiteral("format %1/%2, size %3x%4/%5x%6, dpm %7/%8")
                   .arg(actual.format())
                   .arg(expected.format())
                   .arg(actual.width())
                   .arg(actual.height())
                   .arg(expected.width())
                   .arg(expected.height())
                   .arg(actual.dotsPerMeterX())
                   .arg(expected.dotsPerMeterX());
        return false;
    }
    const qsizetype bytes = qsizetype(actual.width()) * actual.depth() / 8;
    for (int y = 0; y < actual.height(); ++y) {
        if (std::memcmp(actual.constScanLine(y), expected.constScanLine(y), size_t(bytes))) {
            for (int x = 0; x < actual.width(); ++x)
                if (actual.pixel(x, y) != expected.pixel(x, y)) {
                    *why = QStringLiteral("pixel %1,%2 is %3, Qt reads %4")
                               .arg(x)
                               .arg(y)
                               .arg(actual.pixel(x, y), 8, 16)
                               .arg(expected.pixel(x, y), 8, 16);
                    return false;
                }
            *why = QStringLiteral("row %1 differs in its filler bytes").arg(y);
            return false;
        }
    }
    return true;
}

// What a band may hold, from what the coder stores as it is to what it
// turns into a few runs.
enum class Content { Noise, LongRuns, Text, TwoBytes, SkewedCounts, RunEdges, OneByte, Nothing };

inline std::vector<std::uint8_t> bandOf(Content content, QRandomGenerator &random)
{
    std::vector<std::uint8_t> bytes;
    switch (content) {
    case Content::Noise:
        bytes.resize(1 + random.bounded(200000));
        for (std::uint8_t &b : bytes)
            b = std::uint8_t(random.generate());
        break;
    case Content::LongRuns:
        bytes.resize(1 + random.bounded(200000));
        for (size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = std::uint8_t(j / 500);
        break;
    case Content::Text:
        bytes.resize(1 + random.bounded(3000));
        for (size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = std::uint8_t("screen text "[j % 12] + (random.bounded(40) == 0));
        break;
    case Content::TwoBytes:
        bytes.resize(1 + random.bounded(3000));
        for (std::uint8_t &b : bytes)
            b = std::uint8_t(random.bounded(2) * 7);
        break;
    case Content::SkewedCounts:
        // Counts growing like Fibonacci numbers make a Huffman code deeper
        // than the 15 bits deflate allows.
        for (int value = 0, a = 1, b = 1; value < 25; ++value, a = std::exchange(b, a + b))
            bytes.insert(bytes.end(), size_t(a), std::uint8_t(value * 10));
        std::shuffle(bytes.begin(), bytes.end(), random);
        break;
    case Content::RunEdges:
        // Every run length around the shortest and the longest copy.
        for (int length = 1; length <= 520; ++length)
            bytes.insert(bytes.end(), size_t(length), std::uint8_t(length % 2 ? 0 : 9));
        break;
    case Content::OneByte:
        bytes.push_back(std::uint8_t(random.generate()));
        break;
    case Content::Nothing:
        break;
    }
    return bytes;
}

// Each of these programs runs once per kernel set; a run that asked for one must really
// read through its rows, or the other sets would go untested. There are no
// AVX2 rows: that run reads through the SSE2 ones.
inline void checkKernelSet()
{
    using processor::InstructionSet;
    const QByteArray wanted = qgetenv("OSTREL_SIMD");
    const InstructionSet used = png::rows::kernels().set;
    qInfo("PNG rows: %s", processor::nameOf(used));
    if (wanted.isEmpty())
        return;
    for (InstructionSet set :
         {InstructionSet::Generic, InstructionSet::Sse2, InstructionSet::Avx2}) {
        if (wanted != processor::nameOf(set))
            continue;
        if (!processor::machineHas(set))
            QSKIP("this processor or build has no such kernel set");
#ifdef OSTREL_PNG_SSE2
        const InstructionSet rows = std::min(set, InstructionSet::Sse2);
#else
        const InstructionSet rows = InstructionSet::Generic;
#endif
        QCOMPARE(processor::nameOf(used), processor::nameOf(rows));
        return;
    }
    QFAIL("OSTREL_SIMD names no kernel set");
}

} // namespace pngfixtures

Q_DECLARE_METATYPE(pngfixtures::Content)
