// The sample of a map view and the search for a moved map. A sample point
// compares one pixel with one pixel: the map's texture varies from pixel to
// pixel, so at a wrong shift a good tenth of the points differ, at the
// right one only those the collectibles cover.
#include "core/mapview.h"

#include "core/passes.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

namespace detection {

namespace {

// 48 by 48 points: a few dozen differing points tell a view from another,
// and the search stays near a millisecond.
constexpr int sampleColumns = 48;
constexpr int sampleRows = 48;
// Capture and compression leave differences of a few levels on every
// pixel; as for the share of a difference, a point differs beyond 10.
constexpr int noiseLevel = 10;
constexpr int shiftSpan = 2 * maxMapShift + 1;
// A shift fits when it leaves at most a quarter of the points differing
// that the unmoved map does.
constexpr int clearlyBetter = 4;
// The coarse pass takes every 4th point both ways, 144 of them: the right
// shift differs at the few a collectible covers, a wrong one at a tenth or
// more, so the right one is among the 16 best by far.
constexpr int coarseStep = 4;
constexpr int candidates = 16;

inline int differs(QRgb a, QRgb b)
{
    return int(std::abs(qRed(a) - qRed(b)) > noiseLevel)
        | int(std::abs(qGreen(a) - qGreen(b)) > noiseLevel)
        | int(std::abs(qBlue(a) - qBlue(b)) > noiseLevel);
}

// Point i of n along a length, kept maxMapShift from both ends, so that
// every shift searched stays inside the picture.
inline int gridPoint(int i, int n, int length)
{
    const int inner = length - 2 * maxMapShift;
    return maxMapShift + int(qint64(inner) * (2 * i + 1) / (2 * n));
}

bool hasGrid(QSize size)
{
    return size.width() > 2 * maxMapShift && size.height() > 2 * maxMapShift;
}

class PixelReader
{
public:
    explicit PixelReader(const QImage &image) : image(image), raw(readInPlace(image.format())) { }

    QRgb at(int x, int y) const
    {
        return raw ? reinterpret_cast<const QRgb *>(image.constScanLine(y))[x] : image.pixel(x, y);
    }

    // shiftSpan pixels of row y from column x on, in `scratch` unless the
    // picture holds them as they are.
    const QRgb *run(int x, int y, std::array<QRgb, shiftSpan> &scratch) const
    {
        if (raw)
            return reinterpret_cast<const QRgb *>(image.constScanLine(y)) + x;
        for (int i = 0; i < shiftSpan; ++i)
            scratch[i] = image.pixel(x + i, y);
        return scratch.data();
    }

private:
    const QImage &image;
    const bool raw;
};

} // namespace

MapSample sampleMap(const QImage &picture)
{
    MapSample sample;
    sample.size = picture.size();
    if (!hasGrid(sample.size))
        return sample;
    const PixelReader reader(picture);
    sample.pixels.reserve(size_t(sampleColumns) * sampleRows);
    for (int row = 0; row < sampleRows; ++row) {
        const int y = gridPoint(row, sampleRows, sample.size.height());
        for (int column = 0; column < sampleColumns; ++column)
            sample.pixels.push_back(
                reader.at(gridPoint(column, sampleColumns, sample.size.width()), y));
    }
    return sample;
}

double differingShare(const MapSample &a, const MapSample &b)
{
    if (a.size != b.size || a.pixels.size() != b.pixels.size())
        return 1.0;
    if (a.pixels.empty())
        return 0.0;
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        differing += differs(a.pixels[i], b.pixels[i]);
    return double(differing) / double(a.pixels.size());
}

std::optional<QPoint> findMapShift(const QImage &screen, const QImage &background)
{
    if (screen.size() != background.size() || !hasGrid(screen.size()))
        return std::nullopt;
    const MapSample captured = sampleMap(screen);
    if (differingShare(captured, sampleMap(background)) <= sameViewShare)
        return std::nullopt;

    // Every shift on every coarseStep-th point of the sample both ways, then
    // the few shifts that fit best there on the whole sample: a map that
    // changed rather than moved (all of it differing at every shift) costs
    // the coarse pass alone.
    const PixelReader reader(background);
    const QSize size = screen.size();
    // counts[(dy + maxMapShift) * shiftSpan + dx + maxMapShift]: the coarse
    // points where the capture differs from the background moved by (dx, dy).
    std::array<int, shiftSpan * shiftSpan> counts{};
    std::array<QRgb, shiftSpan> scratch;
    for (int row = coarseStep / 2; row < sampleRows; row += coarseStep) {
        const int y = gridPoint(row, sampleRows, size.height());
        for (int column = coarseStep / 2; column < sampleColumns; column += coarseStep) {
            const int x = gridPoint(column, sampleColumns, size.width());
            const QRgb shown = captured.pixels[size_t(row) * sampleColumns + column];
            for (int dy = -maxMapShift; dy <= maxMapShift; ++dy) {
                // run[j] is the background's pixel at x - maxMapShift + j,
                // which a shift of maxMapShift - j brings under the point.
                const QRgb *run = reader.run(x - maxMapShift, y - dy, scratch);
                int *count = counts.data() + (dy + maxMapShift) * shiftSpan;
                for (int j = 0; j < shiftSpan; ++j)
                    count[shiftSpan - 1 - j] += differs(shown, run[j]);
            }
        }
    }
    std::array<int, shiftSpan * shiftSpan> order;
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + candidates, order.end(),
                      [&](int a, int b) { return counts[a] < counts[b]; });
    const int coarseUnmoved = counts[maxMapShift * shiftSpan + maxMapShift];
    if (counts[order[0]] * clearlyBetter > coarseUnmoved)
        return std::nullopt;

    // The whole sample at a shift.
    const auto differing = [&](QPoint shift) {
        int count = 0;
        for (int row = 0; row < sampleRows; ++row) {
            const int y = gridPoint(row, sampleRows, size.height());
            for (int column = 0; column < sampleColumns; ++column) {
                const int x = gridPoint(column, sampleColumns, size.width());
                count += differs(captured.pixels[size_t(row) * sampleColumns + column],
                                 reader.at(x - shift.x(), y - shift.y()));
            }
        }
        return count;
    };
    const int unmoved = differing(QPoint());
    QPoint best;
    int bestCount = unmoved;
    for (int i = 0; i < candidates; ++i) {
        const QPoint shift(order[i] % shiftSpan - maxMapShift, order[i] / shiftSpan - maxMapShift);
        if (shift.isNull())
            continue;
        const int count = differing(shift);
        // The smaller shift on a tie.
        if (count < bestCount
            || (count == bestCount && shift.manhattanLength() < best.manhattanLength())) {
            bestCount = count;
            best = shift;
        }
    }
    const double points = double(sampleColumns) * sampleRows;
    if (best.isNull() || bestCount * clearlyBetter > unmoved || bestCount / points > sameViewShare)
        return std::nullopt;
    return best;
}

QString mapShiftText(QPoint shift)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("detection", text); };
    QStringList parts;
    if (shift.x() < 0)
        parts << tr("%1 px left of").arg(-shift.x());
    else if (shift.x() > 0)
        parts << tr("%1 px right of").arg(shift.x());
    if (shift.y() < 0)
        parts << tr("%1 px above").arg(-shift.y());
    else if (shift.y() > 0)
        parts << tr("%1 px below").arg(shift.y());
    return tr("The map is %1 the background: press the game's fixed-position key, or save a new "
              "background")
        .arg(parts.join(tr(" and ")));
}

} // namespace detection
