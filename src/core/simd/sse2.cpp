// The row kernels with SSE2, 16 bytes a step; every x86 processor that runs
// Qt 6 has it, and the other kernels take their row tails from here.
#include "core/simd/kernels.h"

#include <algorithm>

#include <emmintrin.h>

// Compilers for 32-bit x86 are told per function that SSE2 is there.
#if defined(__SSE2__) || (defined(_MSC_VER) && !defined(__clang__))
#define OSTREL_TARGET_SSE2
#else
// GCC and Clang reject SSE2 intrinsics in a function not compiled for SSE2, so each kernel carries
// the attribute where the build does not enable it. MSVC needs no such mark, but Clang posing as
// MSVC does, hence the second test.
#define OSTREL_TARGET_SSE2 __attribute__((target("sse2")))
#endif

namespace detection::simd::sse2 {

namespace {

// Paints the pixels whose bits are set among the first `available`. Circles
// overlap so densely on a green capture that a whole word is blended four
// pixels a step without branches; a cache line that is all set is stored
// whole, and streamed when asked.
template <bool streamed>
OSTREL_TARGET_SSE2 inline void paintWord(QRgb *pixels, quint64 bits, int available, QRgb colour)
{
    // A word with fewer than 64 pixels goes to the scalar painter, because the masked stores below
    // rewrite pixels whose bits are clear and would touch memory past the row's end.
    if (available != 64) {
        paintBits(pixels, bits, colour);
        return;
    }
    const __m128i value = _mm_set1_epi32(int(colour));
    // Lane i tests bit i of a group's four bits. With lineBits 0x0050, k = 1 shifts down to 5,
    // lanes 0 and 2 match, and pixels 4 and 6 of the line are painted. Higher bits left by the
    // shift are masked away.
    const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
    for (int line = 0; line < 64; line += 16) {
        const unsigned lineBits = unsigned(bits >> line) & 0xFFFF;
        auto *at = reinterpret_cast<__m128i *>(pixels + line);
        if (lineBits == 0)
            continue;
        if (lineBits == 0xFFFF) {
            for (int k = 0; k < 4; ++k) {
                // The test looks at the start of the 64 bytes, not at each vector, so the four
                // stores all go the same way and streaming covers one whole cache line. It also
                // gives the 16-byte alignment that _mm_stream_si128 requires.
                if (streamed && reinterpret_cast<quintptr>(at) % 64 == 0)
                    _mm_stream_si128(at + k, value);
                else
                    _mm_storeu_si128(at + k, value);
            }
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const __m128i mask = _mm_cmpeq_epi32(
                _mm_and_si128(_mm_set1_epi32(int(lineBits >> (4 * k))), lanes), lanes);
            _mm_storeu_si128(at + k,
                             _mm_or_si128(_mm_andnot_si128(mask, _mm_loadu_si128(at + k)),
                                          _mm_and_si128(mask, value)));
        }
    }
}

// The classes of 16 pixels from their four vectors of differences.
OSTREL_TARGET_SSE2 inline __m128i classesOf(const __m128i d[4])
{
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i low8x16 = _mm_set1_epi16(0xFF);
    const __m128i zero = _mm_setzero_si128();
    // Planar bytes of the 16 pixels: blue and green from the low halves,
    // red from the high halves, sign tricks keeping the packs exact.
    const __m128i bgLow = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(d[0], 16), 16),
                                          _mm_srai_epi32(_mm_slli_epi32(d[1], 16), 16));
    // The shift pair sign-extends the low half so that the signed pack does not saturate. Green
    // 200 and blue 5 make 51205, which would clamp to 32767; read as -14331 it packs to the same
    // 16 bits.
    const __m128i bgHigh = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(d[2], 16), 16),
                                           _mm_srai_epi32(_mm_slli_epi32(d[3], 16), 16));
    const __m128i blue
        = _mm_packus_epi16(_mm_and_si128(bgLow, low8x16), _mm_and_si128(bgHigh, low8x16));
    const __m128i green = _mm_packus_epi16(_mm_srli_epi16(bgLow, 8), _mm_srli_epi16(bgHigh, 8));
    // Masking with 0xFF drops the alpha difference above red. The values are at most 255, so these
    // packs need no sign extension.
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
    // Red 5, green 120, blue 20 gives above = min(115, 100, 110) = 100 and excess 0, so the pixel
    // is green. It is bright too, since 120 - 60 is not zero; green 60 would leave it green only.
    const __m128i isGreen
        = _mm_andnot_si128(_mm_cmpeq_epi8(above, zero), _mm_cmpeq_epi8(excess, zero));
    const __m128i isBright
        = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(green, _mm_set1_epi8(60)), zero), isGreen);
    return _mm_or_si128(_mm_and_si128(isGreen, _mm_set1_epi8(greenBit)),
                        _mm_and_si128(isBright, _mm_set1_epi8(brightBit)));
}

// Pass 1 for one row, with or without the difference pixels.
template <bool withPixels, bool streamed = false>
OSTREL_TARGET_SSE2 inline quint8 passRow(const QRgb *screen, const QRgb *background, QRgb *out,
                                         quint8 *classes, int width)
{
    int x = 0;
    quint8 any = 0;
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i blackLimit = _mm_set1_epi32(250);
    // Equal alphas differ by 0, so the alpha byte has to be set again in the stored picture.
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
            // One of the two saturated subtractions is zero and the other is the distance: 10
            // against 30 gives 0 | 20.
            const __m128i diff = _mm_or_si128(_mm_subs_epu8(s, b), _mm_subs_epu8(b, s));
            // A blue difference of 251 or more turns the whole pixel black. No blue of 255 is left
            // to be mistaken for a painted square, and a black pixel gets no class.
            const __m128i black = _mm_cmpgt_epi32(_mm_and_si128(diff, low8), blackLimit);
            d[k] = _mm_andnot_si128(black, diff);
            if constexpr (streamed)
                _mm_stream_si128(reinterpret_cast<__m128i *>(out + x + 4 * k),
                                 _mm_or_si128(d[k], opaque));
            else if constexpr (withPixels)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4 * k),
                                 _mm_or_si128(d[k], opaque));
        }
        const __m128i pixelClass = classesOf(d);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(classes + x), pixelClass);
        anyClass = _mm_or_si128(anyClass, pixelClass);
    }
    // Folds the 16 lanes into one byte, so the result has a class bit set if some pixel of the row
    // has it. The window scan uses these flags to skip rows.
    alignas(16) quint8 lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), anyClass);
    for (quint8 lane : lanes)
        any |= lane;
    // x is now the largest multiple of 16 within width, and the generic kernel takes the 0 to 15
    // pixels left. Its flags must be joined in, or a green pixel in the tail would go unnoticed.
    if constexpr (withPixels)
        return any
            | generic::differenceRow(screen + x, background + x, out + x, classes + x, width - x);
    else
        return any | generic::classRow(screen + x, background + x, classes + x, width - x);
}

} // namespace

OSTREL_TARGET_SSE2 quint8 differenceRow(const QRgb *screen, const QRgb *background, QRgb *out,
                                        quint8 *classes, int width)
{
    return passRow<true>(screen, background, out, classes, width);
}

OSTREL_TARGET_SSE2 quint8 streamedDifferenceRow(const QRgb *screen, const QRgb *background,
                                                QRgb *out, quint8 *classes, int width)
{
    // A streaming store to an address that is not 16-byte aligned faults. Checking the row's start
    // is enough, as the loop advances by whole vectors.
    if (reinterpret_cast<quintptr>(out) % 16 != 0)
        return passRow<true>(screen, background, out, classes, width);
    return passRow<true, true>(screen, background, out, classes, width);
}

OSTREL_TARGET_SSE2 quint8 classRow(const QRgb *screen, const QRgb *background, quint8 *classes,
                                   int width)
{
    // The null output is never touched, since the pixel stores are compiled out without
    // withPixels.
    return passRow<false>(screen, background, nullptr, classes, width);
}

OSTREL_TARGET_SSE2 void addRow(quint8 *sums, const quint8 *in, const quint8 *leaving, int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Bytes wrap modulo 256, so adding the entering row before subtracting the leaving one is
        // exact as long as the final sum fits. A null leaving row only adds, which is how the
        // first window of a run is built up.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x));
        v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)));
        if (leaving)
            v = _mm_sub_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(leaving + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + x), v);
    }
    for (; x < width; ++x)
        sums[x] = quint8(sums[x] + in[x] - (leaving ? leaving[x] : 0));
}

OSTREL_TARGET_SSE2 void windowRow(const quint8 *starts, const quint8 *sums, quint8 *greens,
                                  quint8 *brights, int width, int greenAtLeast, int brightAtLeast,
                                  quint64 *rowBits)
{
    pairSums(sums, greens, brights, width);
    const int positions = width - scanMargin;
    int x = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i greenMask = _mm_set1_epi8(greenBit);
    const __m128i brightMask = _mm_set1_epi8(char(brightNibble));
    const __m128i greenMin = _mm_set1_epi8(char(greenAtLeast));
    const __m128i brightMin = _mm_set1_epi8(char(brightAtLeast));
    // The last step may run past the final position, so the buffers need slack behind the row and
    // the caller clears the surplus bits. With 20 positions, the step at 16 yields bits 16 to 31,
    // of which 16 to 19 count.
    for (; x < positions; x += 16) {
        const __m128i start = _mm_cmpeq_epi8(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(starts + x)),
                          greenMask),
            zero);
        if (_mm_movemask_epi8(start) == 0xFFFF)
            continue;
        // When no bright pixel is required, a window without one can still pass, so this shortcut
        // must not be taken.
        if (brightAtLeast > 0) {
            // The 16 windows reach columns x to x + 24.
            const __m128i reach = _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + x + windowSize - 1)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(reach, brightMask), zero)) == 0xFFFF)
                continue;
        }
        __m128i green = zero, bright = zero;
        // Each entry stands for two neighbouring columns, so offsets 0, 2, 4, 6 and 8 add up the
        // ten columns of a window. The total is at most 100 and fits a byte.
        for (int k = 0; k < windowSize; k += 2) {
            green = _mm_add_epi8(
                green, _mm_loadu_si128(reinterpret_cast<const __m128i *>(greens + x + k)));
            bright = _mm_add_epi8(
                bright, _mm_loadu_si128(reinterpret_cast<const __m128i *>(brights + x + k)));
        }
        // SSE2 has no unsigned "at least" for bytes; the maximum equals the count exactly when the
        // count reaches the minimum. For a minimum of 50, 60 stays 60 and passes, while 45 becomes
        // 50 and fails.
        const __m128i enough
            = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(green, greenMin), green),
                            _mm_cmpeq_epi8(_mm_max_epu8(bright, brightMin), bright));
        const quint64 bits = quint64(unsigned(_mm_movemask_epi8(_mm_andnot_si128(start, enough))));
        // x is a multiple of 16, so the 16 bits never straddle two words: x = 80 fills bits 16 to
        // 31 of word 1. Bits are only added, so the caller must clear the row first.
        rowBits[x / 64] |= bits << (x % 64);
    }
}

OSTREL_TARGET_SSE2 void paintRow(QRgb *line, int width, quint64 *bits, int words, QRgb colour)
{
    paintRowWith(line, width, bits, words, colour, paintWord<false>);
}

OSTREL_TARGET_SSE2 void streamedPaintRow(QRgb *line, int width, quint64 *bits, int words,
                                         QRgb colour)
{
    paintRowWith(line, width, bits, words, colour, paintWord<true>);
}

OSTREL_TARGET_SSE2 void fenceStreams()
{
    // Streamed stores are weakly ordered and may become visible after later ordinary ones. The
    // fence orders only the calling thread's stores, so the thread that streamed has to call it
    // before telling others that the pixels are ready.
    _mm_sfence();
}

} // namespace detection::simd::sse2
