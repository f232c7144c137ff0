// The two widest row kernels with AVX2, 32 bytes a step, for processors that
// have it; the rest of the program never assumes it.
#include "core/simd/kernels.h"

#include <immintrin.h>

// Per function rather than for the whole file: inline functions of Qt and the
// standard library compiled for AVX2 here could otherwise be the copy the
// linker keeps for the whole program. MSVC takes AVX2 intrinsics anywhere.
#if defined(_MSC_VER) && !defined(__clang__)
#define OSTREL_TARGET_AVX2
#else
#define OSTREL_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace detection::simd::avx2 {

namespace {

// The SSE2 set's painting, eight pixels a step.
template <bool streamed>
OSTREL_TARGET_AVX2 inline void paintWord(QRgb *pixels, quint64 bits, int available, QRgb colour)
{
    // The last word of a row may reach past the picture, where the 16-pixel steps below would read
    // and write, so a short word is painted pixel by pixel from its set bits.
    if (available != 64) {
        paintBits(pixels, bits, colour);
        return;
    }
    const __m256i value = _mm256_set1_epi32(int(colour));
    // Lane k holds bit k, so a broadcast value ANDed with this and compared to it gives all ones
    // in just the lanes whose bit is set.
    const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    for (int line = 0; line < 64; line += 16) {
        const unsigned lineBits = unsigned(bits >> line) & 0xFFFF;
        auto *at = reinterpret_cast<__m256i *>(pixels + line);
        if (lineBits == 0)
            continue;
        if (lineBits == 0xFFFF) {
            for (int k = 0; k < 2; ++k) {
                // Two 32-byte stores fill one whole cache line only from a 64-byte boundary. The
                // streaming store also faults on an address that is not 32-byte aligned, so other
                // places take the ordinary store.
                if (streamed && reinterpret_cast<quintptr>(at) % 64 == 0)
                    _mm256_stream_si256(at + k, value);
                else
                    _mm256_storeu_si256(at + k, value);
            }
            continue;
        }
        // For k = 1 the upper eight bits are shifted down; for k = 0 they stay in the broadcast
        // value, where no lane tests them.
        for (int k = 0; k < 2; ++k) {
            const __m256i mask = _mm256_cmpeq_epi32(
                _mm256_and_si256(_mm256_set1_epi32(int(lineBits >> (8 * k))), lanes), lanes);
            _mm256_storeu_si256(at + k,
                                _mm256_blendv_epi8(_mm256_loadu_si256(at + k), value, mask));
        }
    }
}

// The classes of 32 pixels from their four vectors of differences. Packs
// work within 128-bit lanes, so the classes come out in lane order and one
// permutation puts them back in pixel order.
OSTREL_TARGET_AVX2 inline __m256i classesOf(const __m256i d[4])
{
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i low8x16 = _mm256_set1_epi16(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    // After two rounds of packing, each 32-bit element holds four pixels in the order 0, 8, 16,
    // 24, then 4, 12, 20, 28 (first pixel of each). Taking elements 0, 4, 1, 5 and so on gives 0,
    // 4, 8, 12 again.
    const __m256i pixelOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Green and blue share the low 16 bits. They are sign-extended first because the pack
    // saturates as signed: green 200 with blue 10 is 51210, which would be clamped to 32767, but
    // passes unchanged as a negative number.
    const __m256i bgLow = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(d[0], 16), 16),
                                             _mm256_srai_epi32(_mm256_slli_epi32(d[1], 16), 16));
    const __m256i bgHigh = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(d[2], 16), 16),
                                              _mm256_srai_epi32(_mm256_slli_epi32(d[3], 16), 16));
    const __m256i blue
        = _mm256_packus_epi16(_mm256_and_si256(bgLow, low8x16), _mm256_and_si256(bgHigh, low8x16));
    const __m256i green
        = _mm256_packus_epi16(_mm256_srli_epi16(bgLow, 8), _mm256_srli_epi16(bgHigh, 8));
    // The mask drops the alpha difference, which lies above red once shifted.
    const __m256i red = _mm256_packus_epi16(
        _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(d[0], 16), low8),
                           _mm256_and_si256(_mm256_srli_epi32(d[1], 16), low8)),
        _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(d[2], 16), low8),
                           _mm256_and_si256(_mm256_srli_epi32(d[3], 16), low8)));
    // AVX2 has no unsigned byte comparison, so saturating subtraction stands in: the minimum is
    // nonzero only where green exceeds red, blue and 10 alike.
    const __m256i above = _mm256_min_epu8(
        _mm256_min_epu8(_mm256_subs_epu8(green, red), _mm256_subs_epu8(green, blue)),
        _mm256_subs_epu8(green, _mm256_set1_epi8(10)));
    // Zero only where blue is at most 49 and green at most 139. Red 20, green 70, blue 30 gives
    // above = min(50, 40, 60) = 40 and excess 0, so green; 70 - 60 leaves 10, so bright too, class
    // 0x11.
    const __m256i excess = _mm256_or_si256(_mm256_subs_epu8(blue, _mm256_set1_epi8(49)),
                                           _mm256_subs_epu8(green, _mm256_set1_epi8(char(139))));
    const __m256i isGreen
        = _mm256_andnot_si256(_mm256_cmpeq_epi8(above, zero), _mm256_cmpeq_epi8(excess, zero));
    const __m256i isBright = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(_mm256_subs_epu8(green, _mm256_set1_epi8(60)), zero), isGreen);
    return _mm256_permutevar8x32_epi32(
        _mm256_or_si256(_mm256_and_si256(isGreen, _mm256_set1_epi8(greenBit)),
                        _mm256_and_si256(isBright, _mm256_set1_epi8(brightBit))),
        pixelOrder);
}

// Pass 1 for one row, with or without the difference pixels.
template <bool withPixels, bool streamed = false>
OSTREL_TARGET_AVX2 inline quint8 passRow(const QRgb *screen, const QRgb *background, QRgb *out,
                                         quint8 *classes, int width)
{
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i blackLimit = _mm256_set1_epi32(250);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000));
    __m256i anyClass = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i d[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i s
                = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(screen + x + 8 * k));
            const __m256i b
                = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(background + x + 8 * k));
            // In each byte at least one of the saturating differences is zero, so their OR is the
            // absolute difference.
            const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(s, b), _mm256_subs_epu8(b, s));
            const __m256i black = _mm256_cmpgt_epi32(_mm256_and_si256(diff, low8), blackLimit);
            // A blue difference over 250 clears the whole pixel, which then gets class 0 as well,
            // since green must exceed 10. The generic kernel has the same rule.
            d[k] = _mm256_andnot_si256(black, diff);
            // Streaming needs an aligned address; x moves by whole vectors, so an aligned `out`
            // keeps every store of the row aligned.
            if constexpr (streamed)
                _mm256_stream_si256(reinterpret_cast<__m256i *>(out + x + 8 * k),
                                    _mm256_or_si256(d[k], opaque));
            else if constexpr (withPixels)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 8 * k),
                                    _mm256_or_si256(d[k], opaque));
        }
        const __m256i pixelClass = classesOf(d);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(classes + x), pixelClass);
        anyClass = _mm256_or_si256(anyClass, pixelClass);
    }
    alignas(32) quint8 lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), anyClass);
    quint8 any = 0;
    for (quint8 lane : lanes)
        any |= lane;
    // The last 0 to 31 pixels, or the whole of a narrower row, go through the SSE2 kernels, and
    // their classes join the returned OR.
    if constexpr (withPixels)
        return any
            | sse2::differenceRow(screen + x, background + x, out + x, classes + x, width - x);
    else
        return any | sse2::classRow(screen + x, background + x, classes + x, width - x);
}

} // namespace

OSTREL_TARGET_AVX2 quint8 differenceRow(const QRgb *screen, const QRgb *background, QRgb *out,
                                        quint8 *classes, int width)
{
    return passRow<true>(screen, background, out, classes, width);
}

OSTREL_TARGET_AVX2 quint8 streamedDifferenceRow(const QRgb *screen, const QRgb *background,
                                                QRgb *out, quint8 *classes, int width)
{
    // A misaligned row gets the same pixels through ordinary stores instead of faulting. No fence
    // is issued here; that is left to fenceStreams after the run of rows.
    if (reinterpret_cast<quintptr>(out) % 32 != 0)
        return passRow<true>(screen, background, out, classes, width);
    return passRow<true, true>(screen, background, out, classes, width);
}

OSTREL_TARGET_AVX2 quint8 classRow(const QRgb *screen, const QRgb *background, quint8 *classes,
                                   int width)
{
    // The null `out` is never written through, as both stores of pixels are compiled out.
    return passRow<false>(screen, background, nullptr, classes, width);
}

OSTREL_TARGET_AVX2 void windowRow(const quint8 *starts, const quint8 *sums, quint8 *greens,
                                  quint8 *brights, int width, int greenAtLeast, int brightAtLeast,
                                  quint64 *rowBits)
{
    // Must come before the loop, which reads the pairs up to 18 columns past the width: at width
    // 53 the last step is x = 32, and its load at k = 8 ends at 32 + 8 + 31 = 71.
    pairSums(sums, greens, brights, width);
    const int positions = width - scanMargin;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i greenMask = _mm256_set1_epi8(greenBit);
    const __m256i brightMask = _mm256_set1_epi8(char(brightNibble));
    const __m256i greenMin = _mm256_set1_epi8(char(greenAtLeast));
    const __m256i brightMin = _mm256_set1_epi8(char(brightAtLeast));
    // The bits of a word are gathered here and stored once.
    quint64 word = 0;
    for (int x = 0; x < positions; x += 32) {
        // Stands ahead of the skips below: a step at x = 64 without green starts must still store
        // word 0, or its bits would end up in word 1.
        if (x % 64 == 0 && x > 0) {
            rowBits[x / 64 - 1] |= word;
            word = 0;
        }
        // Inverted on purpose: all ones where the start pixel is not green, so a full mask skips
        // the step and andnot removes those positions later.
        const __m256i start = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(starts + x)),
                             greenMask),
            zero);
        if (_mm256_movemask_epi8(start) == -1)
            continue;
        if (brightAtLeast > 0) {
            // The 32 windows of this step cover columns x to x + 40, which these two loads span
            // together. With no bright pixel in them no window can reach a minimum above zero; a
            // minimum of zero would be met, hence the condition.
            const __m256i reach = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + x + windowSize - 1)));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(reach, brightMask), zero))
                == -1)
                continue;
        }
        // A pair sums to at most 20 and five pairs to 100, so the byte additions cannot overflow.
        __m256i green = zero, bright = zero;
        for (int k = 0; k < windowSize; k += 2) {
            green = _mm256_add_epi8(
                green, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(greens + x + k)));
            bright = _mm256_add_epi8(
                bright, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(brights + x + k)));
        }
        // The unsigned maximum equals the count exactly where the count is at least the minimum.
        const __m256i enough
            = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(green, greenMin), green),
                               _mm256_cmpeq_epi8(_mm256_max_epu8(bright, brightMin), bright));
        // The cast to unsigned keeps a set bit 31 from being sign-extended over the 32 positions
        // of the next step.
        const quint64 bits
            = quint64(unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(start, enough))));
        word |= bits << (x % 64);
    }
    // The loop stores a word only on entering the next, so the last one is stored here. With 40
    // positions it may carry bits up to 63, past the last position.
    rowBits[(positions - 1) / 64] |= word;
}

OSTREL_TARGET_AVX2 void paintRow(QRgb *line, int width, quint64 *bits, int words, QRgb colour)
{
    paintRowWith(line, width, bits, words, colour, paintWord<false>);
}

OSTREL_TARGET_AVX2 void streamedPaintRow(QRgb *line, int width, quint64 *bits, int words,
                                         QRgb colour)
{
    // Lines only partly covered still take ordinary stores, so streamed and plain writes mix
    // within a row.
    paintRowWith(line, width, bits, words, colour, paintWord<true>);
}

} // namespace detection::simd::avx2
