#include "core/detection.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define OSTREL_HAVE_SSE2 1
#endif
// A wider pass 1, chosen at run time, where the compiler can target AVX2 for
// one function without the whole program requiring it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_HAVE_AVX2 1
#endif

namespace detection {

namespace {

// A pixel's class as pass 2 counts it: green adds 1 to the low nibble, bright
// green also 1 to the high nibble. Ten rows of a column never overflow a
// nibble, so one byte holds both column sums.
constexpr quint8 greenClass = 0x01;
constexpr quint8 brightClass = 0x11;

// Zeroed bytes after each class row and column-sum row: vector loads at the
// last positions of a row reach up to this far past the picture's width.
constexpr int rowSlack = 96;

// Column pairs summed beyond the picture's width: the last 32-position step
// reads pairs up to 18 columns past it.
constexpr int pairReach = 19;

// Finds block this many columns to their right and rows around them.
constexpr int blockedColumns = squareSize;
constexpr int blockedAbove = windowSize - 1;

// Rows of a picture in another format are converted this many at a time.
constexpr int convertBand = 32;

inline quint8 classOf(int r, int g, int b)
{
    if (!isGreenDifference(r, g, b))
        return 0;
    return isBrightGreen(g) ? brightClass : greenClass;
}

inline QRgb differenceOf(QRgb screen, QRgb background, quint8 &pixelClass)
{
    const int dr = std::abs(qRed(background) - qRed(screen));
    const int dg = std::abs(qGreen(background) - qGreen(screen));
    const int db = std::abs(qBlue(background) - qBlue(screen));
    if (db > 250) {
        pixelClass = 0;
        return 0xFF000000;
    }
    pixelClass = classOf(dr, dg, db);
    return qRgb(dr, dg, db);
}

// Returns the OR of the row's classes, so pass 2 can skip rows without green
// or bright pixels.
quint8 differenceRow(const QRgb *screen, const QRgb *background, QRgb *out, quint8 *classes,
                     int width)
{
    int x = 0;
    quint8 any = 0;
#ifdef OSTREL_HAVE_SSE2
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i low8x16 = _mm_set1_epi16(0xFF);
    const __m128i blackLimit = _mm_set1_epi32(250);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000));
    const __m128i zero = _mm_setzero_si128();
    __m128i anyClass = zero;
    for (; x + 16 <= width; x += 16) {
        __m128i d[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i s
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(screen + x + 4 * k));
            const __m128i b
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(background + x + 4 * k));
            const __m128i diff = _mm_or_si128(_mm_subs_epu8(s, b), _mm_subs_epu8(b, s));
            const __m128i black = _mm_cmpgt_epi32(_mm_and_si128(diff, low8), blackLimit);
            d[k] = _mm_andnot_si128(black, diff);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4 * k),
                             _mm_or_si128(d[k], opaque));
        }
        // Planar bytes of the 16 pixels: blue and green from the low halves,
        // red from the high halves, sign tricks keeping the packs exact.
        const __m128i bgLow = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(d[0], 16), 16),
                                              _mm_srai_epi32(_mm_slli_epi32(d[1], 16), 16));
        const __m128i bgHigh = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(d[2], 16), 16),
                                               _mm_srai_epi32(_mm_slli_epi32(d[3], 16), 16));
        const __m128i blue
            = _mm_packus_epi16(_mm_and_si128(bgLow, low8x16), _mm_and_si128(bgHigh, low8x16));
        const __m128i green = _mm_packus_epi16(_mm_srli_epi16(bgLow, 8), _mm_srli_epi16(bgHigh, 8));
        const __m128i red
            = _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(d[0], 16), low8),
                                               _mm_and_si128(_mm_srli_epi32(d[1], 16), low8)),
                               _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(d[2], 16), low8),
                                               _mm_and_si128(_mm_srli_epi32(d[3], 16), low8)));
        // Green needs g above r, b and 10 (saturated differences all nonzero)
        // and b at most 49, g at most 139 (saturated excesses both zero).
        const __m128i above
            = _mm_min_epu8(_mm_min_epu8(_mm_subs_epu8(green, red), _mm_subs_epu8(green, blue)),
                           _mm_subs_epu8(green, _mm_set1_epi8(10)));
        const __m128i excess = _mm_or_si128(_mm_subs_epu8(blue, _mm_set1_epi8(49)),
                                            _mm_subs_epu8(green, _mm_set1_epi8(char(139))));
        const __m128i isGreen
            = _mm_andnot_si128(_mm_cmpeq_epi8(above, zero), _mm_cmpeq_epi8(excess, zero));
        const __m128i isBright = _mm_andnot_si128(
            _mm_cmpeq_epi8(_mm_subs_epu8(green, _mm_set1_epi8(60)), zero), isGreen);
        const __m128i pixelClass = _mm_or_si128(_mm_and_si128(isGreen, _mm_set1_epi8(greenClass)),
                                                _mm_and_si128(isBright, _mm_set1_epi8(0x10)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(classes + x), pixelClass);
        anyClass = _mm_or_si128(anyClass, pixelClass);
    }
    alignas(16) quint8 lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), anyClass);
    for (quint8 lane : lanes)
        any |= lane;
#endif
    for (; x < width; ++x) {
        out[x] = differenceOf(screen[x], background[x], classes[x]);
        any |= classes[x];
    }
    return any;
}

#ifdef OSTREL_HAVE_AVX2
// The same row with 32 pixels a step, for processors that have AVX2. Packs
// work within 128-bit lanes, so the classes come out in lane order and one
// permutation puts them back in pixel order.
__attribute__((target("avx2"))) quint8 differenceRowAvx2(const QRgb *screen, const QRgb *background,
                                                         QRgb *out, quint8 *classes, int width)
{
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i low8x16 = _mm256_set1_epi16(0xFF);
    const __m256i blackLimit = _mm256_set1_epi32(250);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pixelOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i anyClass = zero;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i d[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i s
                = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(screen + x + 8 * k));
            const __m256i b
                = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(background + x + 8 * k));
            const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(s, b), _mm256_subs_epu8(b, s));
            const __m256i black = _mm256_cmpgt_epi32(_mm256_and_si256(diff, low8), blackLimit);
            d[k] = _mm256_andnot_si256(black, diff);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 8 * k),
                                _mm256_or_si256(d[k], opaque));
        }
        const __m256i bgLow
            = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(d[0], 16), 16),
                                 _mm256_srai_epi32(_mm256_slli_epi32(d[1], 16), 16));
        const __m256i bgHigh
            = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(d[2], 16), 16),
                                 _mm256_srai_epi32(_mm256_slli_epi32(d[3], 16), 16));
        const __m256i blue = _mm256_packus_epi16(_mm256_and_si256(bgLow, low8x16),
                                                 _mm256_and_si256(bgHigh, low8x16));
        const __m256i green
            = _mm256_packus_epi16(_mm256_srli_epi16(bgLow, 8), _mm256_srli_epi16(bgHigh, 8));
        const __m256i red = _mm256_packus_epi16(
            _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(d[0], 16), low8),
                               _mm256_and_si256(_mm256_srli_epi32(d[1], 16), low8)),
            _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(d[2], 16), low8),
                               _mm256_and_si256(_mm256_srli_epi32(d[3], 16), low8)));
        const __m256i above = _mm256_min_epu8(
            _mm256_min_epu8(_mm256_subs_epu8(green, red), _mm256_subs_epu8(green, blue)),
            _mm256_subs_epu8(green, _mm256_set1_epi8(10)));
        const __m256i excess
            = _mm256_or_si256(_mm256_subs_epu8(blue, _mm256_set1_epi8(49)),
                              _mm256_subs_epu8(green, _mm256_set1_epi8(char(139))));
        const __m256i isGreen
            = _mm256_andnot_si256(_mm256_cmpeq_epi8(above, zero), _mm256_cmpeq_epi8(excess, zero));
        const __m256i isBright = _mm256_andnot_si256(
            _mm256_cmpeq_epi8(_mm256_subs_epu8(green, _mm256_set1_epi8(60)), zero), isGreen);
        const __m256i pixelClass = _mm256_permutevar8x32_epi32(
            _mm256_or_si256(_mm256_and_si256(isGreen, _mm256_set1_epi8(greenClass)),
                            _mm256_and_si256(isBright, _mm256_set1_epi8(0x10))),
            pixelOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(classes + x), pixelClass);
        anyClass = _mm256_or_si256(anyClass, pixelClass);
    }
    alignas(32) quint8 lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), anyClass);
    quint8 any = 0;
    for (quint8 lane : lanes)
        any |= lane;
    return any | differenceRow(screen + x, background + x, out + x, classes + x, width - x);
}

// OSTREL_NO_AVX2 lets the tests check the baseline path on any machine.
bool haveAvx2()
{
    static const bool have
        = __builtin_cpu_supports("avx2") && !qEnvironmentVariableIsSet("OSTREL_NO_AVX2");
    return have;
}
#endif

// Hands out rows of a picture as QImage::pixel reads them, width pixels
// long, with outsidePixel beyond the picture's bounds.
class RowReader
{
public:
    RowReader(const QImage &image, int width, std::vector<QRgb> &scratch,
              const std::vector<QRgb> &outside)
        : image(image), width(width), scratch(scratch), outside(outside)
    {
        switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        // QImage::pixel hands these words out unchanged; the channel
        // maths ignores alpha.
        case QImage::Format_ARGB32_Premultiplied:
            raw = true;
            break;
        default:
            raw = false;
            // QImage::pixel keeps premultiplied formats premultiplied.
            target = image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied
                ? QImage::Format_ARGB32_Premultiplied
                : QImage::Format_ARGB32;
            break;
        }
    }

    const QRgb *row(int y)
    {
        if (y >= image.height())
            return outside.data();
        const QRgb *line;
        if (raw) {
            line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        } else {
            if (band.isNull() || y < bandTop || y >= bandTop + band.height()) {
                bandTop = y;
                const int rows = std::min(convertBand, image.height() - y);
                QImage view(image.constScanLine(y), image.width(), rows, image.bytesPerLine(),
                            image.format());
                if (image.colorCount() > 0)
                    view.setColorTable(image.colorTable());
                band = view.convertToFormat(target);
            }
            line = reinterpret_cast<const QRgb *>(band.constScanLine(y - bandTop));
        }
        if (image.width() >= width)
            return line;
        std::copy(line, line + image.width(), scratch.begin());
        std::fill(scratch.begin() + image.width(), scratch.begin() + width, outsidePixel);
        return scratch.data();
    }

private:
    const QImage &image;
    const int width;
    std::vector<QRgb> &scratch;
    const std::vector<QRgb> &outside;
    bool raw = true;
    QImage::Format target = QImage::Format_ARGB32;
    QImage band;
    int bandTop = 0;
};

template <typename T> void resizeKeeping(std::vector<T> &buffer, size_t size)
{
    if (buffer.size() != size)
        buffer.assign(size, T());
}

// out[c] bit r becomes in[r] bit c.
void transpose64(quint64 *a)
{
    quint64 mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const quint64 t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
    }
}

inline int lowestBit(quint64 v)
{
#if defined(__GNUC__)
    return __builtin_ctzll(v);
#else
    int n = 0;
    while (!(v & 1)) {
        v >>= 1;
        ++n;
    }
    return n;
#endif
}

// The circle's pixels relative to the find, one 64-bit mask per row (bit i
// is column left + i), drawn once with the painter; on 32-bit captures every
// circle is copied from it, clipped to the capture, which is what the
// painter's own clipping gives.
struct CircleStamp
{
    std::vector<quint64> rows; // from row top down
    int left = 0, top = 0;
};

QPen markerPen()
{
    QPen pen;
    pen.setColor(QColor(255, 0, 0));
    pen.setWidth(markerWidth);
    return pen;
}

const CircleStamp &circleStamp()
{
    static const CircleStamp stamp = [] {
        const int origin = circleSize;
        QImage canvas(2 * circleSize, 2 * circleSize, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(0);
        QPainter painter(&canvas);
        painter.setPen(markerPen());
        painter.drawEllipse(origin - circleOffset, origin - circleOffset, circleSize, circleSize);
        painter.end();
        CircleStamp result;
        int left = canvas.width(), right = -1, top = canvas.height(), bottom = -1;
        for (int y = 0; y < canvas.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            for (int x = 0; x < canvas.width(); ++x) {
                if (line[x] != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // A pen of width 5 around a 40-pixel box stays far inside 64 columns.
        Q_ASSERT(right - left < 64);
        result.left = left - origin;
        result.top = top - origin;
        for (int y = top; y <= bottom; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            quint64 mask = 0;
            for (int x = left; x <= right; ++x)
                mask |= quint64(line[x] != 0) << (x - left);
            result.rows.push_back(mask);
        }
        return result;
    }();
    return stamp;
}

// Short runs of one colour; the circle's spans are mostly 5 pixels long.
inline void fillSpan(QRgb *first, int length, QRgb colour)
{
#ifdef OSTREL_HAVE_SSE2
    if (length >= 4) {
        const __m128i value = _mm_set1_epi32(int(colour));
        for (int i = 0; i + 4 < length; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(first + i), value);
        // The last four end exactly at the span's end, overlapping if need be.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(first + length - 4), value);
        return;
    }
#endif
    std::fill(first, first + length, colour);
}

// Sets the bits of `mask` from bit xs[i] + offset on, for xs in ascending
// order; masks that meet in the same words are merged in registers first.
inline void orMasks(quint64 *bits, const int *xs, int count, int offset, quint64 mask)
{
    // Unsigned, so the divisions are shifts; offsets keep every bit positive.
    unsigned word = 0;
    quint64 low = 0, high = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned at = unsigned(xs[i] + offset);
        if (at / 64 != word) {
            bits[word] |= low;
            bits[word + 1] |= high;
            word = at / 64;
            low = high = 0;
        }
        const unsigned shift = at % 64;
        low |= mask << shift;
        high |= shift != 0 ? mask >> (64 - shift) : 0;
    }
    bits[word] |= low;
    bits[word + 1] |= high;
}

// Paints the pixels whose bits are set among the first `available`. Circles
// overlap so densely on a green capture that a whole word is blended four
// pixels a step without branches.
inline void paintWord(QRgb *pixels, quint64 bits, int available, QRgb colour)
{
#ifdef OSTREL_HAVE_SSE2
    if (available == 64) {
        const __m128i value = _mm_set1_epi32(int(colour));
        const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
        for (int group = 0; group < 64; group += 4) {
            const __m128i mask = _mm_cmpeq_epi32(
                _mm_and_si128(_mm_set1_epi32(int(bits >> group)), lanes), lanes);
            auto *at = reinterpret_cast<__m128i *>(pixels + group);
            _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(mask, _mm_loadu_si128(at)),
                                              _mm_and_si128(mask, value)));
        }
        return;
    }
#endif
    Q_UNUSED(available);
    for (; bits; bits &= bits - 1)
        pixels[lowestBit(bits)] = colour;
}

// A row's bitmap: bit b stands for pixel b - rowBitsBias, so marks that
// start left of the picture still have bits.
constexpr int rowBitsBias = 64;

// Paints the pixels of a row of `width` whose bits are set, and clears
// every bit for the next row.
inline void paintRow(QRgb *line, int width, quint64 *bits, int words, QRgb colour)
{
    for (int i = 0; i < words; ++i) {
        const quint64 word = bits[i];
        if (!word)
            continue;
        bits[i] = 0;
        const int first = i * 64 - rowBitsBias;
        if (first < 0 || first >= width)
            continue;
        const int available = std::min(64, width - first);
        paintWord(line + first, available == 64 ? word : word & ((quint64(1) << available) - 1),
                  available, colour);
    }
}

// Finds grouped by row: the x of every find at row y lie in
// xs[rowStart[y] .. rowStart[y + 1]).
struct FindRows
{
    std::vector<int> rowStart;
    std::vector<int> xs;
    std::vector<int> next;

    void build(const QList<QPoint> &finds, int height)
    {
        rowStart.assign(size_t(height) + 1, 0);
        for (const QPoint &find : finds)
            ++rowStart[find.y() + 1];
        for (int y = 0; y < height; ++y)
            rowStart[y + 1] += rowStart[y];
        xs.resize(size_t(finds.size()));
        next.assign(rowStart.begin(), rowStart.end() - 1);
        for (const QPoint &find : finds)
            xs[next[find.y()]++] = find.x();
    }
};

// Paints the squares and circles of the finds. Every square and every circle
// pixel gets the same colour, so the order of painting does not matter: the
// fast path paints them row by row after the scan, which touches each cache
// line once, instead of in scan order down the columns. The capture is only
// touched when there is a find.
class Marker
{
public:
    Marker(QImage &difference, QImage &screen) : difference(difference), screen(screen) { }

    // For the literal scan, which reads its squares back.
    void squareNow(int x, int y)
    {
        if (difference.format() != QImage::Format_RGB32) {
            QPainter painter(&difference);
            painter.fillRect(x, y, squareSize, squareSize, QColor::fromRgba(squareColour));
            return;
        }
        for (int row = 0; row < squareSize; ++row) {
            auto *line = reinterpret_cast<QRgb *>(difference.scanLine(y + row));
            std::fill(line + x, line + x + squareSize, squareColour);
        }
    }

    // The squares, unless the literal scan painted them already, and the
    // circles, the two pictures row by row in one sweep.
    void paint(const QList<QPoint> &finds, bool withSquares, FindRows &rows,
               std::vector<quint64> &bits)
    {
        if (finds.isEmpty())
            return;
        // Finds lie inside the difference picture, which may be larger or
        // smaller than the capture; the circles are clipped to the capture.
        const int findHeight = difference.height();
        rows.build(finds, findHeight);
        const bool stamped = !screen.isNull() && stampable();
        if (!screen.isNull() && !stamped) {
            QPainter painter(&screen);
            painter.setPen(markerPen());
            for (const QPoint &find : finds)
                painter.drawEllipse(find.x() - circleOffset, find.y() - circleOffset, circleSize,
                                    circleSize);
        }
        const int words = (std::max(screen.width(), difference.width()) + 2 * 64) / 64 + 1;
        resizeKeeping(bits, size_t(words));
        const int squareRows = withSquares ? findHeight : 0;
        const int circleRows = stamped ? screen.height() : 0;
        for (int y = 0; y < std::max(squareRows, circleRows); ++y) {
            if (y < squareRows)
                squareRow(y, rows);
            if (y < circleRows)
                circleRow(y, rows, bits.data(), words);
        }
    }

private:
    void squareRow(int y, const FindRows &rows)
    {
        auto *line = reinterpret_cast<QRgb *>(difference.bits() + y * difference.bytesPerLine());
        for (int top = std::max(0, y - squareSize + 1); top <= y; ++top) {
            for (int i = rows.rowStart[top]; i < rows.rowStart[top + 1]; ++i)
                fillSpan(line + rows.xs[i], squareSize, squareColour);
        }
    }

    void circleRow(int y, const FindRows &rows, quint64 *bits, int words)
    {
        const CircleStamp &stamp = circleStamp();
        const int stampRows = int(stamp.rows.size());
        // Finds at row f reach rows f + top to f + top + stampRows - 1.
        const int firstRow = std::max(0, y - stamp.top - stampRows + 1);
        const int lastRow = std::min(int(rows.rowStart.size()) - 2, y - stamp.top);
        bool any = false;
        for (int f = firstRow; f <= lastRow; ++f) {
            const int count = rows.rowStart[f + 1] - rows.rowStart[f];
            if (count == 0)
                continue;
            orMasks(bits, rows.xs.data() + rows.rowStart[f], count, stamp.left + rowBitsBias,
                    stamp.rows[size_t(y - stamp.top - f)]);
            any = true;
        }
        if (any)
            paintRow(reinterpret_cast<QRgb *>(screen.bits() + y * screen.bytesPerLine()),
                     screen.width(), bits, words, circleColour);
    }

    // Formats where the painter's opaque red is this one word.
    bool stampable() const
    {
        return screen.format() == QImage::Format_RGB32 || screen.format() == QImage::Format_ARGB32
            || screen.format() == QImage::Format_ARGB32_Premultiplied;
    }

    static constexpr QRgb circleColour = 0xFFFF0000;

    QImage &difference;
    QImage &screen;
};

} // namespace

struct ScanWorkspace::Buffers
{
    // Pass 1's record: one class byte per pixel (rowStride per row) and the
    // OR of each row's classes, valid while the difference picture
    // keeps the cache key it had right after pass 1.
    std::vector<quint8> classes;
    std::vector<quint8> rowClasses;
    QSize classSize;
    qsizetype rowStride = 0;
    qint64 differenceKey = 0;
    bool recorded = false;

    // Rows of a smaller picture padded with outsidePixel, and a row that is
    // all outsidePixel.
    std::vector<QRgb> screenRow, backgroundRow, outsideRow;

    // Pass 2: packed column sums for one row of positions and their green
    // and bright pair sums, candidate bits
    // (words per row of positions), one 64-column strip of them turned into
    // columns, the rows blocked by the finds of each of the last 20 columns,
    // the finds grouped by row for painting and one row's circle pixels.
    std::vector<quint8> columnSums, greenSums, brightSums;
    std::vector<quint64> candidates;
    std::vector<quint64> stripColumns;
    std::vector<quint8> blockHasCandidates;
    std::vector<quint64> blockedRows;
    FindRows findRows;
    std::vector<quint64> circleBits;

    void prepareClasses(const QSize &size)
    {
        if (size != classSize) {
            classSize = size;
            rowStride = size.width() + rowSlack;
            classes.assign(size_t(rowStride) * size.height(), 0);
            rowClasses.assign(size.height(), 0);
        }
    }
};

ScanWorkspace::ScanWorkspace() : buffers(new Buffers)
{ }

ScanWorkspace::~ScanWorkspace()
{
    delete buffers;
}

void prepareDifference(QImage &difference, const QSize &size)
{
    if (difference.size() != size || difference.format() != QImage::Format_RGB32)
        difference = QImage(size, QImage::Format_RGB32);
}

void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                    ScanWorkspace &workspace)
{
    ScanWorkspace::Buffers &work = *workspace.buffers;
    work.recorded = false;
    prepareDifference(difference, difference.size());
    const int width = difference.width();
    const int height = difference.height();
    if (width == 0 || height == 0)
        return;

    work.prepareClasses(difference.size());
    resizeKeeping(work.outsideRow, size_t(width));
    if (work.outsideRow.front() != outsidePixel)
        std::fill(work.outsideRow.begin(), work.outsideRow.end(), outsidePixel);
    resizeKeeping(work.screenRow, size_t(width));
    resizeKeeping(work.backgroundRow, size_t(width));
    RowReader screenRows(screen, width, work.screenRow, work.outsideRow);
    RowReader backgroundRows(background, width, work.backgroundRow, work.outsideRow);

    auto *rowPass = &differenceRow;
#ifdef OSTREL_HAVE_AVX2
    if (haveAvx2())
        rowPass = &differenceRowAvx2;
#endif
    uchar *bits = difference.bits();
    const qsizetype stride = difference.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        work.rowClasses[y] = rowPass(screenRows.row(y), backgroundRows.row(y),
                                     reinterpret_cast<QRgb *>(bits + y * stride),
                                     work.classes.data() + y * work.rowStride, width);
    }
    work.differenceKey = difference.cacheKey();
    work.recorded = true;
}

void differencePass(const QImage &screen, const QImage &background, QImage &difference)
{
    ScanWorkspace workspace;
    differencePass(screen, background, difference, workspace);
}

namespace {

// The rules read literally, on memory where the picture is 32-bit: for
// difference pictures pass 1 did not make (blue 255 already present, other
// formats) and thresholds below zero, where a window that is not examined
// still counts as a find.
QList<QPoint> literalScan(QImage &difference, Marker &marker, int greenThreshold,
                          int brightThreshold)
{
    QList<QPoint> finds;
    const bool direct = difference.format() == QImage::Format_RGB32;
    auto read = [&](int x, int y) {
        return direct ? reinterpret_cast<const QRgb *>(difference.constScanLine(y))[x]
                      : difference.pixel(x, y);
    };
    for (int x = 0; x < difference.width() - scanMargin; ++x) {
        for (int y = 0; y < difference.height() - scanMargin; ++y) {
            int green = 0, bright = 0, marked = 0;
            const QRgb start = read(x, y);
            if (isGreenDifference(qRed(start), qGreen(start), qBlue(start))) {
                for (int c = 0; c < windowSize; ++c) {
                    for (int r = 0; r < windowSize; ++r) {
                        const QRgb p = read(x + c, y + r);
                        if (isGreenDifference(qRed(p), qGreen(p), qBlue(p))) {
                            ++green;
                            if (isBrightGreen(qGreen(p)))
                                ++bright;
                        }
                        if (qBlue(p) == 255)
                            ++marked;
                    }
                }
            }
            if (green > greenThreshold && bright > brightThreshold && marked == 0) {
                marker.squareNow(x, y);
                finds.append(QPoint(x, y));
            }
        }
    }
    return finds;
}

// Classes of a difference picture pass 1 did not record; false when a
// pixel already has blue 255, which only the literal rules handle.
bool deriveClasses(const QImage &difference, ScanWorkspace::Buffers &work)
{
    work.prepareClasses(difference.size());
    for (int y = 0; y < difference.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(difference.constScanLine(y));
        quint8 *classes = work.classes.data() + y * work.rowStride;
        quint8 any = 0;
        for (int x = 0; x < difference.width(); ++x) {
            const QRgb p = line[x];
            if (qBlue(p) == 255)
                return false;
            classes[x] = classOf(qRed(p), qGreen(p), qBlue(p));
            any |= classes[x];
        }
        work.rowClasses[y] = any;
    }
    work.differenceKey = difference.cacheKey();
    work.recorded = true;
    return true;
}

// Sums of column pairs, so a window adds five of them.
inline void pairSums(const quint8 *sums, quint8 *greens, quint8 *brights, int width)
{
    for (int x = 0; x < width + pairReach; ++x) {
        greens[x] = quint8((sums[x] & 0x0F) + (sums[x + 1] & 0x0F));
        brights[x] = quint8((sums[x] >> 4) + (sums[x + 1] >> 4));
    }
}

// Sets the bits of the row's positions whose start pixel is green and whose
// window, from the packed column sums, reaches both counts.
void windowRow(const quint8 *starts, const quint8 *sums, quint8 *greens, quint8 *brights,
               int width, int greenAtLeast, int brightAtLeast, quint64 *rowBits)
{
    pairSums(sums, greens, brights, width);
    const int positions = width - scanMargin;
    int x = 0;
#ifdef OSTREL_HAVE_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i greenBit = _mm_set1_epi8(greenClass);
    const __m128i brightNibble = _mm_set1_epi8(char(0xF0));
    const __m128i greenMin = _mm_set1_epi8(char(greenAtLeast));
    const __m128i brightMin = _mm_set1_epi8(char(brightAtLeast));
    for (; x < positions; x += 16) {
        const __m128i start = _mm_cmpeq_epi8(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(starts + x)),
                          greenBit),
            zero);
        if (_mm_movemask_epi8(start) == 0xFFFF)
            continue;
        if (brightAtLeast > 0) {
            // The 16 windows reach columns x to x + 24.
            const __m128i reach = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x + windowSize - 1)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(reach, brightNibble), zero))
                == 0xFFFF)
                continue;
        }
        __m128i green = zero, bright = zero;
        for (int k = 0; k < windowSize; k += 2) {
            green = _mm_add_epi8(
                green, _mm_loadu_si128(reinterpret_cast<const __m128i *>(greens + x + k)));
            bright = _mm_add_epi8(
                bright, _mm_loadu_si128(reinterpret_cast<const __m128i *>(brights + x + k)));
        }
        const __m128i enough
            = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(green, greenMin), green),
                            _mm_cmpeq_epi8(_mm_max_epu8(bright, brightMin), bright));
        const quint64 bits
            = quint64(unsigned(_mm_movemask_epi8(_mm_andnot_si128(start, enough))));
        rowBits[x / 64] |= bits << (x % 64);
    }
#else
    for (; x < positions; ++x) {
        if (!(starts[x] & greenClass))
            continue;
        int green = 0, bright = 0;
        for (int k = 0; k < windowSize; k += 2) {
            green += greens[x + k];
            bright += brights[x + k];
        }
        if (green >= greenAtLeast && bright >= brightAtLeast)
            rowBits[x / 64] |= quint64(1) << (x % 64);
    }
#endif
}

#ifdef OSTREL_HAVE_AVX2
// The same row with 32 positions a step.
__attribute__((target("avx2"))) void windowRowAvx2(const quint8 *starts, const quint8 *sums,
                                                   quint8 *greens, quint8 *brights, int width,
                                                   int greenAtLeast, int brightAtLeast,
                                                   quint64 *rowBits)
{
    pairSums(sums, greens, brights, width);
    const int positions = width - scanMargin;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i greenBit = _mm256_set1_epi8(greenClass);
    const __m256i brightNibble = _mm256_set1_epi8(char(0xF0));
    const __m256i greenMin = _mm256_set1_epi8(char(greenAtLeast));
    const __m256i brightMin = _mm256_set1_epi8(char(brightAtLeast));
    for (int x = 0; x < positions; x += 32) {
        const __m256i start = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(starts + x)),
                             greenBit),
            zero);
        if (_mm256_movemask_epi8(start) == -1)
            continue;
        if (brightAtLeast > 0) {
            const __m256i reach = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x + windowSize - 1)));
            if (_mm256_movemask_epi8(
                    _mm256_cmpeq_epi8(_mm256_and_si256(reach, brightNibble), zero))
                == -1)
                continue;
        }
        __m256i green = zero, bright = zero;
        for (int k = 0; k < windowSize; k += 2) {
            green = _mm256_add_epi8(
                green, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(greens + x + k)));
            bright = _mm256_add_epi8(
                bright, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(brights + x + k)));
        }
        const __m256i enough
            = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(green, greenMin), green),
                               _mm256_cmpeq_epi8(_mm256_max_epu8(bright, brightMin), bright));
        const quint64 bits
            = quint64(unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(start, enough))));
        rowBits[x / 64] |= bits << (x % 64);
    }
}
#endif

// Sets the candidate bit of every position whose start pixel is green and
// whose window holds more than the thresholds' green and bright pixels;
// false when there is none.
bool findCandidates(ScanWorkspace::Buffers &work, int width, int height, int greenThreshold,
                    int brightThreshold)
{
    const int positions = width - scanMargin;
    const int rows = height - scanMargin;
    const int words = (positions + 63) / 64;
    const qsizetype sumsSize = width + rowSlack;
    resizeKeeping(work.candidates, size_t(rows) * words);
    std::fill(work.candidates.begin(), work.candidates.end(), 0);
    resizeKeeping(work.columnSums, size_t(sumsSize));
    resizeKeeping(work.greenSums, size_t(sumsSize));
    resizeKeeping(work.brightSums, size_t(sumsSize));

    const quint8 *classes = work.classes.data();
    const qsizetype stride = work.rowStride;
    quint8 *sums = work.columnSums.data();
    quint8 *greens = work.greenSums.data();
    quint8 *brights = work.brightSums.data();
    // Counts are at most 100; "more than t" is "at least t + 1".
    const int greenAtLeast = std::clamp(greenThreshold + 1, 0, 101);
    const int brightAtLeast = std::clamp(brightThreshold + 1, 0, 101);
    const quint8 *rowClasses = work.rowClasses.data();

    auto *windowRowPass = &windowRow;
#ifdef OSTREL_HAVE_AVX2
    if (haveAvx2())
        windowRowPass = &windowRowAvx2;
#endif

    int brightRows = 0;
    for (int r = 0; r < windowSize - 1; ++r)
        brightRows += (rowClasses[r] & 0x10) != 0;
    bool any = false;
    int sumsRow = -1; // the row of positions the column sums belong to
    for (int y = 0; y < rows; ++y) {
        brightRows += (rowClasses[y + windowSize - 1] & 0x10) != 0;
        if (y > 0)
            brightRows -= (rowClasses[y - 1] & 0x10) != 0;
        // A position needs a green start pixel, and a bright pixel in its
        // window unless the bright threshold is below zero.
        if (!(rowClasses[y] & greenClass) || (brightAtLeast > 0 && brightRows == 0))
            continue;

        const bool sliding = y > 0 && sumsRow == y - 1;
        if (!sliding)
            std::fill(work.columnSums.begin(), work.columnSums.end(), 0);
        const quint8 *leaving = sliding ? classes + (y - 1) * stride : nullptr;
        for (int r = sliding ? windowSize - 1 : 0; r < windowSize; ++r) {
            const quint8 *in = classes + (y + r) * stride;
            int x = 0;
#ifdef OSTREL_HAVE_SSE2
            for (; x + 16 <= width; x += 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x));
                v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)));
                if (leaving)
                    v = _mm_sub_epi8(
                        v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(leaving + x)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + x), v);
            }
#endif
            for (; x < width; ++x)
                sums[x] = quint8(sums[x] + in[x] - (leaving ? leaving[x] : 0));
        }
        sumsRow = y;
        quint64 *rowBits = work.candidates.data() + size_t(y) * words;
        windowRowPass(classes + y * stride, sums, greens, brights, width, greenAtLeast,
                      brightAtLeast, rowBits);
        // Positions past the last one read beyond the scan's reach.
        if (positions % 64 != 0)
            rowBits[words - 1] &= (quint64(1) << (positions % 64)) - 1;
        for (int w = 0; w < words; ++w)
            any |= rowBits[w] != 0;
    }
    return any;
}

// Sets bits first to last of a bit array; the range spans fewer than 64.
inline void setBits(quint64 *bits, int first, int last)
{
    const quint64 mask = ~quint64(0) >> (63 - (last - first));
    bits[first / 64] |= mask << (first % 64);
    if (last / 64 != first / 64)
        bits[last / 64] |= mask >> (64 - first % 64);
}

// Accepts candidates in scan order, column by column, skipping those whose
// window meets the square of an earlier find.
QList<QPoint> acceptCandidates(ScanWorkspace::Buffers &work, int width, int height)
{
    QList<QPoint> finds;
    const int positions = width - scanMargin;
    const int rows = height - scanMargin;
    const int words = (positions + 63) / 64;
    const int blocks = (rows + 63) / 64;
    resizeKeeping(work.stripColumns, size_t(64) * blocks);
    resizeKeeping(work.blockHasCandidates, size_t(blocks));
    resizeKeeping(work.blockedRows, size_t(blockedColumns) * blocks);
    std::fill(work.blockedRows.begin(), work.blockedRows.end(), 0);
    // Slots of the ring that hold rows, so a column looks at those only.
    int active[blockedColumns];
    int activeCount = 0;

    quint64 block[64];
    for (int strip = 0; strip < words; ++strip) {
        for (int b = 0; b < blocks; ++b) {
            quint64 any = 0;
            for (int r = 0; r < 64; ++r) {
                const int y = b * 64 + r;
                block[r] = y < rows ? work.candidates[size_t(y) * words + strip] : 0;
                any |= block[r];
            }
            work.blockHasCandidates[b] = any != 0;
            if (!any)
                continue;
            transpose64(block);
            for (int c = 0; c < 64; ++c)
                work.stripColumns[size_t(c) * blocks + b] = block[c];
        }
        for (int c = 0; c < 64; ++c) {
            const int x = strip * 64 + c;
            if (x >= positions)
                break;
            // The finds of column x - 20 blocked through column x - 1.
            const int slot = x % blockedColumns;
            quint64 *own = work.blockedRows.data() + size_t(slot) * blocks;
            bool ownActive = false;
            for (int i = 0; i < activeCount; ++i) {
                if (active[i] == slot) {
                    std::fill(own, own + blocks, 0);
                    active[i] = active[--activeCount];
                    break;
                }
            }
            for (int b = 0; b < blocks; ++b) {
                if (!work.blockHasCandidates[b])
                    continue;
                quint64 open = work.stripColumns[size_t(c) * blocks + b];
                if (!open)
                    continue;
                for (int i = 0; i < activeCount; ++i)
                    open &= ~work.blockedRows[size_t(active[i]) * blocks + b];
                while (open) {
                    const int y = b * 64 + lowestBit(open);
                    finds.append(QPoint(x, y));
                    const int first = std::max(0, y - blockedAbove);
                    const int last = std::min(rows - 1, y + squareSize - 1);
                    setBits(own, first, last);
                    if (!ownActive) {
                        active[activeCount++] = slot;
                        ownActive = true;
                    }
                    open &= ~own[b];
                }
            }
        }
    }
    return finds;
}

} // namespace

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold,
                       ScanWorkspace &workspace)
{
    const int width = difference.width();
    const int height = difference.height();
    if (width <= scanMargin || height <= scanMargin)
        return {};
    ScanWorkspace::Buffers &work = *workspace.buffers;
    Marker marker(difference, screen);
    QList<QPoint> finds;
    const int windowPixels = windowSize * windowSize;
    const bool recorded = work.recorded && work.classSize == difference.size()
        && work.differenceKey == difference.cacheKey();
    work.recorded = false;
    bool literal = true;
    if (greenThreshold < 0 && brightThreshold < 0) {
        finds = literalScan(difference, marker, greenThreshold, brightThreshold);
    } else if (greenThreshold >= windowPixels || brightThreshold >= windowPixels) {
        return finds;
    } else if (!recorded
               && (difference.format() != QImage::Format_RGB32
                   || !deriveClasses(difference, work))) {
        finds = literalScan(difference, marker, greenThreshold, brightThreshold);
    } else {
        literal = false;
        if (findCandidates(work, width, height, greenThreshold, brightThreshold))
            finds = acceptCandidates(work, width, height);
        // Painting the squares changes the picture; deriveClasses set the
        // flag again.
        work.recorded = false;
    }
    marker.paint(finds, !literal, work.findRows, work.circleBits);
    return finds;
}

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold)
{
    ScanWorkspace workspace;
    return scanPass(difference, screen, greenThreshold, brightThreshold, workspace);
}

QByteArray resultsLine(const QPoint &find)
{
    return QByteArray("Found something near ") + QByteArray::number(find.x() + reportOffset) + ' '
        + QByteArray::number(find.y() + reportOffset) + '\n';
}

} // namespace detection
