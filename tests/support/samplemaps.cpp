#include "support/samplemaps.h"

#include <algorithm>
#include <cstdlib>

namespace samples {

namespace {

// A fixed generator rather than <random> distributions, whose results differ
// between standard libraries; the shipped sample must be the same everywhere.
class Random
{
public:
    explicit Random(quint32 seed) : state(0x9E3779B97F4A7C15ull ^ seed) { }

    quint32 next()
    {
        quint64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return quint32((z ^ (z >> 31)) >> 32);
    }

    // In [low, high].
    int between(int low, int high) { return low + int(next() % quint32(high - low + 1)); }

private:
    quint64 state;
};

int clampChannel(int v)
{
    return std::clamp(v, 0, 255);
}

// Moves a channel by `delta` in whichever direction stays in range, so the
// absolute difference is exactly |delta|.
int shifted(int channel, int delta)
{
    return channel + delta <= 255 ? channel + delta : channel - delta;
}

// The held decoration tints most of the map green; patches of darker and
// lighter grass, some paths and water keep it from being uniform.
QImage greenishMap(QSize size, Random &random)
{
    QImage map(size, QImage::Format_RGB32);
    const int patch = 37;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(map.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 cell = quint32(x / patch) * 2654435761u ^ quint32(y / patch) * 40503u;
            const int tone = int(cell >> 7 & 31) - 16;
            const quint32 grain = random.next();
            line[x] = qRgb(clampChannel(70 + tone + int(grain & 7)),
                           clampChannel(130 + tone + int(grain >> 3 & 15)),
                           clampChannel(55 + tone / 2 + int(grain >> 7 & 7)));
        }
    }
    return map;
}

// Small differences in every channel, as capture and compression leave them;
// green never exceeds 10, so the noise alone is never green.
void addNoise(QImage &screen, Random &random)
{
    for (int y = 0; y < screen.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(screen.scanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            const quint32 r = random.next();
            const QRgb p = line[x];
            line[x] = qRgb(shifted(qRed(p), int(r & 3)), shifted(qGreen(p), int(r >> 2 & 3)),
                           shifted(qBlue(p), int(r >> 4 & 3)));
        }
    }
}

// Paints a roughly round blob whose difference to the background is
// (dr, dg, db) give or take a little.
void addBlob(QImage &screen, const QImage &background, QPoint centre, int radius, int dr, int dg,
             int db, Random &random)
{
    const QRect bounds
        = QRect(centre.x() - radius, centre.y() - radius, 2 * radius + 1, 2 * radius + 1)
              .intersected(screen.rect());
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(screen.scanLine(y));
        const auto *under = reinterpret_cast<const QRgb *>(background.constScanLine(y));
        for (int x = bounds.left(); x <= bounds.right(); ++x) {
            const int ox = x - centre.x(), oy = y - centre.y();
            if (ox * ox + oy * oy > radius * radius)
                continue;
            const int jitter = random.between(-4, 4);
            const QRgb p = under[x];
            line[x] = qRgb(shifted(qRed(p), std::max(0, dr + jitter / 2)),
                           shifted(qGreen(p), std::max(0, dg + jitter)),
                           shifted(qBlue(p), std::max(0, db + jitter / 2)));
        }
    }
}

void addCollectibles(QImage &screen, const QImage &background, Random &random)
{
    const QSize size = screen.size();
    const int area = size.width() * size.height();
    // A few dozen on a full-size desktop, fewer on small pictures.
    const int collectibles = std::clamp(area / 200000, 1, 40);
    const int distractors = std::clamp(area / 100000, 2, 80);
    auto somewhere = [&](int margin) {
        return QPoint(random.between(margin, std::max(margin, size.width() - 1 - margin)),
                      random.between(margin, std::max(margin, size.height() - 1 - margin)));
    };
    for (int i = 0; i < collectibles; ++i)
        addBlob(screen, background, somewhere(12), random.between(6, 9), random.between(5, 20),
                random.between(75, 120), random.between(0, 20), random);
    for (int i = 0; i < distractors; ++i) {
        const QPoint at = somewhere(8);
        switch (i % 4) {
        case 0: // a red building or unit moving: red dominates
            addBlob(screen, background, at, random.between(5, 10), 90, 30, 10, random);
            break;
        case 1: // a dim green change such as a shadow: never bright
            addBlob(screen, background, at, random.between(6, 10), 5, 35, 5, random);
            break;
        case 2: // a bright green speck too small to fill a window
            addBlob(screen, background, at, 2, 5, 90, 5, random);
            break;
        default: // a bluish overlay: blue too high for green
            addBlob(screen, background, at, random.between(5, 9), 10, 80, 70, random);
            break;
        }
    }
}

void shiftEverywhere(QImage &screen, int dg)
{
    for (int y = 0; y < screen.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(screen.scanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgb(qRed(p), shifted(qGreen(p), dg), qBlue(p));
        }
    }
}

constexpr int sharedMargin = 16;

// `content` painted on `screen`, whose map without it is `under`.
void addContent(QImage &screen, const QImage &under, Content content, Random &random)
{
    switch (content) {
    case Content::Equal:
        break;
    case Content::Typical:
        addNoise(screen, random);
        addCollectibles(screen, under, random);
        break;
    case Content::AllGreen:
        shiftEverywhere(screen, 80);
        break;
    case Content::NeverBright:
        // Green difference 40: green (above 10, above red and blue) but never
        // above 60.
        shiftEverywhere(screen, 40);
        break;
    }
}

} // namespace

Pair makePair(Content content, QSize size, quint32 seed)
{
    Random random(seed);
    Pair pair;
    pair.background = greenishMap(size, random);
    pair.screen = pair.background.copy();
    addContent(pair.screen, pair.background, content, random);
    return pair;
}

Pair makeMovedPair(Content content, QSize size, quint32 seed, QPoint moved)
{
    Random random(seed);
    // The same margin for every move up to sharedMargin, so those pairs share
    // their background.
    const int margin = std::max({std::abs(moved.x()), std::abs(moved.y()), sharedMargin});
    const QImage wide = greenishMap(size.grownBy(QMargins(margin, margin, margin, margin)), random);
    Pair pair;
    pair.background = wide.copy(QRect(QPoint(margin, margin), size));
    pair.screen = wide.copy(QRect(QPoint(margin, margin) - moved, size));
    // The collectibles lie on the capture's own map.
    addContent(pair.screen, pair.screen.copy(), content, random);
    return pair;
}

} // namespace samples
