// The reader's row loops with SSE2, which every x86-64 processor has. Up
// takes 16 bytes a step, Sub four pixels; Average and Paeth depend on the
// pixel just done, so they take one pixel a step, all its bytes at once.
#include "png/rows.h"

#include <cstring>

#include <emmintrin.h>

namespace png::rows::sse2 {

namespace {

inline __m128i load(const std::uint8_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

inline void store(std::uint8_t *at, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), value);
}

// PNG's R, G, B in the low three bytes of each lane become Qt's B, G, R;
// the top byte comes from `top`.
inline __m128i swapRedBlue(__m128i pixels, __m128i topMask, __m128i top)
{
    const __m128i redBlue = _mm_and_si128(pixels, _mm_set1_epi32(0x00FF00FF));
    const __m128i green = _mm_and_si128(pixels, _mm_set1_epi32(0x0000FF00));
    return _mm_or_si128(
        _mm_or_si128(green, _mm_and_si128(pixels, topMask)),
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(redBlue, 16), _mm_srli_epi32(redBlue, 16)), top));
}

// Four pixels at a time, read and written without touching a byte beyond
// them: a wider store would slow the next load, which would partly overlap it.
template <int channels> inline __m128i loadFour(const std::uint8_t *at)
{
    if constexpr (channels == 4)
        return load(at);
    int last;
    std::memcpy(&last, at + 8, 4);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)),
                              _mm_cvtsi32_si128(last));
}

template <int channels> inline void storeFour(std::uint8_t *at, __m128i value)
{
    if constexpr (channels == 4) {
        store(at, value);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(at), value);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(value, 8));
        std::memcpy(at + 8, &last, 4);
    }
}

// Runs `next(pixel, pixelAbove)` on each pixel in turn, each in the low
// bytes of its register; it returns the unfiltered pixel, which goes back in
// place. Returns the bytes done.
template <int channels, typename Next>
std::size_t eachPixel(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes, Next next)
{
    constexpr int step = channels;
    const __m128i mask = _mm_cvtsi32_si128(channels == 4 ? -1 : 0x00FFFFFF);
    std::size_t i = 0;
    for (; i + 4 * step <= bytes; i += 4 * step) {
        const __m128i in = loadFour<channels>(row + i);
        const __m128i up = loadFour<channels>(above + i);
        __m128i out = _mm_and_si128(next(in, up), mask);
        out = _mm_or_si128(
            out,
            _mm_slli_si128(
                _mm_and_si128(next(_mm_srli_si128(in, step), _mm_srli_si128(up, step)), mask),
                step));
        out = _mm_or_si128(out,
                           _mm_slli_si128(_mm_and_si128(next(_mm_srli_si128(in, 2 * step),
                                                             _mm_srli_si128(up, 2 * step)),
                                                        mask),
                                          2 * step));
        out = _mm_or_si128(out,
                           _mm_slli_si128(_mm_and_si128(next(_mm_srli_si128(in, 3 * step),
                                                             _mm_srli_si128(up, 3 * step)),
                                                        mask),
                                          3 * step));
        storeFour<channels>(row + i, out);
    }
    return i;
}

template <int channels>
std::size_t average(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes)
{
    // The byte average rounds up and the rule's rounds down, but on
    // complements they agree: ~floor((a + b) / 2) = avg(~a, ~b). Carried as
    // its complement, the pixel on the left then costs two steps a pixel:
    // ~(x + mean) = ~mean - x.
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i flippedLeft = ones; // the complement of the zero left of the row
    return eachPixel<channels>(row, above, bytes, [&](__m128i in, __m128i up) {
        flippedLeft = _mm_sub_epi8(_mm_avg_epu8(flippedLeft, _mm_xor_si128(up, ones)), in);
        return _mm_xor_si128(flippedLeft, ones);
    });
}

// In 16-bit lanes, so the estimate a + b - c and its distances fit.
template <int channels>
std::size_t paeth(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low8 = _mm_set1_epi16(0xFF);
    const auto distance = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = zero, c = zero;
    return eachPixel<channels>(row, above, bytes, [&](__m128i in, __m128i up) {
        const __m128i b = _mm_unpacklo_epi8(up, zero);
        const __m128i fromB = _mm_sub_epi16(b, c), fromA = _mm_sub_epi16(a, c);
        const __m128i pa = distance(fromB), pb = distance(fromA);
        const __m128i pc = distance(_mm_add_epi16(fromA, fromB));
        const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
        // Ties go to a, then b, then c.
        const __m128i isB = _mm_cmpeq_epi16(smallest, pb);
        const __m128i isA = _mm_cmpeq_epi16(smallest, pa);
        __m128i predictor = _mm_or_si128(_mm_and_si128(isB, b), _mm_andnot_si128(isB, c));
        predictor = _mm_or_si128(_mm_and_si128(isA, a), _mm_andnot_si128(isA, predictor));
        a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(in, zero), predictor), low8);
        c = b;
        return _mm_packus_epi16(a, zero);
    });
}

} // namespace

std::size_t addAbove(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes)
{
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        store(row + i, _mm_add_epi8(load(row + i), load(above + i)));
    return i;
}

// Each step adds its pixels' left neighbours within the step by shifting
// and adding, then the last pixel of the step before.
std::size_t addLeft(std::uint8_t *row, std::size_t bytes, int channels)
{
    std::size_t i = 0;
    __m128i carry = _mm_setzero_si128();
    if (channels == 4) {
        for (; i + 16 <= bytes; i += 16) {
            __m128i sum = load(row + i);
            sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
            sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
            sum = _mm_add_epi8(sum, carry);
            store(row + i, sum);
            carry = _mm_shuffle_epi32(sum, 0xFF);
        }
        return i;
    }
    // Four 3-byte pixels a step; the load's last four bytes belong to the
    // next step and are stored back unchanged.
    const __m128i twelve = _mm_setr_epi32(-1, -1, -1, 0);
    for (; i + 16 <= bytes; i += 12) {
        const __m128i bytesIn = load(row + i);
        __m128i sum = _mm_add_epi8(bytesIn, _mm_slli_si128(bytesIn, 3));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 6));
        sum = _mm_add_epi8(sum, carry);
        store(row + i, _mm_or_si128(_mm_and_si128(sum, twelve), _mm_andnot_si128(twelve, bytesIn)));
        const __m128i last
            = _mm_and_si128(_mm_srli_si128(sum, 9), _mm_setr_epi32(0xFFFFFF, 0, 0, 0));
        carry = _mm_or_si128(last, _mm_slli_si128(last, 3));
        carry = _mm_or_si128(carry, _mm_slli_si128(carry, 6));
    }
    return i;
}

std::size_t addAverage(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes,
                       int channels)
{
    return channels == 4 ? average<4>(row, above, bytes) : average<3>(row, above, bytes);
}

std::size_t addPaeth(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes, int channels)
{
    return channels == 4 ? paeth<4>(row, above, bytes) : paeth<3>(row, above, bytes);
}

std::size_t expand(const std::uint8_t *row, QRgb *out, std::size_t width, int channels)
{
    std::size_t x = 0;
    auto *to = reinterpret_cast<__m128i *>(out);
    if (channels == 4) {
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000));
        for (; x + 4 <= width; x += 4)
            _mm_storeu_si128(to + x / 4,
                             swapRedBlue(load(row + 4 * x), alpha, _mm_setzero_si128()));
        return x;
    }
    // Four pixels from each 16-byte load: lane k takes bytes 3k to 3k + 3.
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000));
    for (; 3 * x + 16 <= 3 * width; x += 4) {
        const __m128i bytes = load(row + 3 * x);
        const __m128i low = _mm_unpacklo_epi32(bytes, _mm_srli_si128(bytes, 3));
        const __m128i high = _mm_unpacklo_epi32(_mm_srli_si128(bytes, 6), _mm_srli_si128(bytes, 9));
        _mm_storeu_si128(to + x / 4,
                         swapRedBlue(_mm_unpacklo_epi64(low, high), _mm_setzero_si128(), opaque));
    }
    return x;
}

} // namespace png::rows::sse2
