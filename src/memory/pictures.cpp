#include "memory/pictures.h"

#include "memory/largepages.h"

#include <QColorSpace>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace memory {

namespace {

// Qt converts or scales in one thread only below twice this many pixels.
constexpr qsizetype sharedOutFrom = 65536;

// Fixed-point weights of one axis: the share of each source pixel in the
// area a target pixel covers, adding up to `unit` for every target pixel.
constexpr quint32 unit = 1u << 16;

struct Taps
{
    // First source pixel, number of source pixels, and where their weights begin; the weights of
    // all target pixels lie one after another in a single vector.
    std::vector<int> first; // per target pixel
    std::vector<int> count;
    std::vector<int> offset; // into weights
    std::vector<quint32> weights;
};

// Both sizes must be at least 1. With source 3 and target 2, target pixel 0 covers [0, 3): all of
// source pixel 0 (overlap 2) and half of pixel 1 (overlap 1), giving weights 43690 and 21846. When
// enlarging, a target pixel may lie inside one source pixel and gets the single weight 65536.
Taps taps(int source, int target)
{
    // In units of 1/target of a source pixel, target pixel t covers
    // [t * source, (t + 1) * source) and source pixel s [s * target, (s + 1) * target).
    Taps result;
    result.first.resize(std::size_t(target));
    result.count.resize(std::size_t(target));
    result.offset.resize(std::size_t(target));
    for (int t = 0; t < target; ++t) {
        const qint64 begin = qint64(t) * source, end = qint64(t + 1) * source;
        const int first = int(begin / target);
        // The end is exclusive: from 4 to 2, target pixel 0 ends at 4, and 3 / 2 gives source
        // pixel 1, not pixel 2 with no overlap.
        const int last = int((end - 1) / target);
        result.first[std::size_t(t)] = first;
        result.count[std::size_t(t)] = last - first + 1;
        result.offset[std::size_t(t)] = int(result.weights.size());
        quint32 given = 0;
        for (int s = first; s <= last; ++s) {
            const qint64 overlap
                = std::min(end, qint64(s + 1) * target) - std::max(begin, qint64(s) * target);
            quint32 weight = quint32(overlap * unit / source);
            if (s == last)
                weight = unit - given; // rounding left over goes to the last
            given += weight;
            result.weights.push_back(weight);
        }
    }
    return result;
}

// One source row filtered across into `width` target pixels of four channels.
inline void filterAcross(const QRgb *pixels, const Taps &across, quint32 *row, int width)
{
    for (int x = 0; x < width; ++x) {
        quint32 b = 0, g = 0, r = 0, a = 0;
        const quint32 *weight = across.weights.data() + across.offset[std::size_t(x)];
        const QRgb *pixel = pixels + across.first[std::size_t(x)];
        for (int j = 0; j < across.count[std::size_t(x)]; ++j) {
            b += qBlue(pixel[j]) * weight[j];
            g += qGreen(pixel[j]) * weight[j];
            r += qRed(pixel[j]) * weight[j];
            a += qAlpha(pixel[j]) * weight[j];
        }
        // Eight bits of the fraction are kept for the second axis.
        quint32 *out = row + std::size_t(x) * 4;
        out[0] = b >> 8;
        out[1] = g >> 8;
        out[2] = r >> 8;
        out[3] = a >> 8;
    }
}

// A target row from the sums of both axes, rounded to the nearest.
inline void storeRow(const quint64 *sum, QRgb *out, int width)
{
    constexpr quint64 half = quint64(1) << 23;
    for (int x = 0; x < width; ++x) {
        const quint64 *s = sum + std::size_t(x) * 4;
        out[x] = qRgba(int((s[2] + half) >> 24), int((s[1] + half) >> 24), int((s[0] + half) >> 24),
                       int((s[3] + half) >> 24));
    }
}

} // namespace

// A null image or one already in `format` comes back as it is, sharing its pixels.
QImage convertImage(const QImage &image, QImage::Format format)
{
    if (image.isNull() || image.format() == format)
        return image;
    QImage result = allocateImage(image.size(), format);
    if (result.isNull())
        return QImage();
    // A width of 1920 gives 34 rows, 65280 pixels; a picture wider than 65536 still advances one
    // row at a time.
    const int bandRows = int(std::max<qsizetype>(1, sharedOutFrom / std::max(1, image.width())));
    for (int top = 0; top < image.height(); top += bandRows) {
        const int rows = std::min(bandRows, image.height() - top);
        // Wraps the rows in place without copying, so `image` has to outlive the view. The view
        // knows nothing but raw bytes, hence the colour table an indexed format needs is handed
        // over separately.
        QImage view(image.constScanLine(top), image.width(), rows, image.bytesPerLine(),
                    image.format());
        if (image.colorCount() > 0)
            view.setColorTable(image.colorTable());
        const QImage band = view.convertToFormat(format);
        if (band.isNull())
            return QImage();
        // The two images may pad their lines differently; the shorter length keeps the copy inside
        // both.
        const std::size_t bytes = std::size_t(std::min(band.bytesPerLine(), result.bytesPerLine()));
        for (int y = 0; y < rows; ++y)
            std::memcpy(result.scanLine(top + y), band.constScanLine(y), bytes);
    }
    // Only pixel bytes were copied from the bands, so the picture's other properties are carried
    // over here.
    result.setDotsPerMeterX(image.dotsPerMeterX());
    result.setDotsPerMeterY(image.dotsPerMeterY());
    result.setOffset(image.offset());
    result.setColorSpace(image.colorSpace());
    return result;
}

QImage scaleImage(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    try {
        const QImage source = convertImage(image, format);
        QImage result(size, format);
        if (source.isNull() || result.isNull())
            return QImage();
        const Taps across = taps(source.width(), size.width());
        const Taps down = taps(source.height(), size.height());
        const std::size_t channels = std::size_t(size.width()) * 4;
        // One source row filtered across, kept while the next target row needs it too.
        std::vector<quint32> row(channels);
        std::vector<quint64> sum(channels);
        int filteredRow = -1;
        for (int y = 0; y < size.height(); ++y) {
            std::fill(sum.begin(), sum.end(), 0);
            for (int i = 0; i < down.count[std::size_t(y)]; ++i) {
                const int sourceY = down.first[std::size_t(y)] + i;
                const quint64 rowWeight
                    = down.weights[std::size_t(down.offset[std::size_t(y)] + i)];
                if (sourceY != filteredRow) {
                    filterAcross(reinterpret_cast<const QRgb *>(source.constScanLine(sourceY)),
                                 across, row.data(), size.width());
                    filteredRow = sourceY;
                }
                for (std::size_t c = 0; c < channels; ++c)
                    sum[c] += row[c] * rowWeight;
            }
            storeRow(sum.data(), reinterpret_cast<QRgb *>(result.scanLine(y)), size.width());
        }
        result.setDotsPerMeterX(image.dotsPerMeterX());
        result.setDotsPerMeterY(image.dotsPerMeterY());
        return result;
    } catch (const std::bad_alloc &) {
        return QImage();
    }
}

} // namespace memory
