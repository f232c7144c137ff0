#pragma once

#include "png/deflatecode.h"

#include <QtAlgorithms>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Two ways to cut a band into literals and copies. Both call a sink's
// literals(bytes, count), run(length) for a copy of the byte just before,
// and, the second only, copy(length, distance).
namespace png::deflate {

inline std::uint64_t load64(const std::uint8_t *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

inline std::uint32_t load32(const std::uint8_t *bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Runs only: a run begins wherever a byte is followed by three more like it.
// Eight bytes are tested at once, so noise costs no branch per byte.
template <class Sink>
inline void tokenizeRuns(const std::uint8_t *bytes, std::size_t size, Sink &sink)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    std::size_t i = 0;
    while (i < size) {
        if (i + 11 <= size) {
            const std::uint64_t a = load64(bytes + i);
            const std::uint64_t differ = (a ^ load64(bytes + i + 1)) | (a ^ load64(bytes + i + 2))
                | (a ^ load64(bytes + i + 3));
            // The lowest zero byte of `differ` is where the first run begins.
            const std::uint64_t starts = (differ - ones) & ~differ & (ones << 7);
            if (!starts) {
                sink.literals(bytes + i, 8);
                i += 8;
                continue;
            }
            const std::size_t before = std::size_t(qCountTrailingZeroBits(starts)) >> 3;
            sink.literals(bytes + i, before);
            i += before;
        } else if (i + 4 > size || bytes[i + 1] != bytes[i] || bytes[i + 2] != bytes[i]
                   || bytes[i + 3] != bytes[i]) {
            sink.literals(bytes + i, 1);
            ++i;
            continue;
        }

        const std::uint8_t b = bytes[i];
        sink.literals(bytes + i, 1);
        std::size_t end = i + 1 + minCopy;
        const std::uint64_t same = b * ones;
        for (;;) {
            if (end + 8 > size) {
                while (end < size && bytes[end] == b)
                    ++end;
                break;
            }
            if (const std::uint64_t differ = load64(bytes + end) ^ same) {
                end += std::size_t(qCountTrailingZeroBits(differ)) >> 3;
                break;
            }
            end += 8;
        }
        std::size_t run = end - i - 1;
        for (; run >= minCopy; run -= std::min(run, maxCopy))
            sink.run(std::min(run, maxCopy));
        // The one or two bytes left over are plain bytes.
        i = end - run;
    }
}

// How many of the bytes at `at` and at `from`, at most `limit`, agree.
inline std::size_t agreeing(const std::uint8_t *at, const std::uint8_t *from, std::size_t limit)
{
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        if (const std::uint64_t differ = load64(at + n) ^ load64(from + n))
            return n + (std::size_t(qCountTrailingZeroBits(differ)) >> 3);
    }
    while (n < limit && at[n] == from[n])
        ++n;
    return n;
}

// The positions a match finder remembers, one per hash of four bytes.
constexpr int matchHashBits = 14;
constexpr std::size_t matchTableSize = std::size_t(1) << matchHashBits;

// Distances that periodic pictures repeat at: one, two and four pixels of
// three or four bytes. Near ones cost few extra bits.
constexpr std::size_t nearDistances[] = {3, 4, 6, 8, 12, 16};

// Copies from anywhere in the window, greedy: where no run of 16 bytes or
// more begins, the longest copy from a near distance, the last copy's
// distance (a period goes on) or the last place with the same hash of four
// bytes, the nearest of equals; a quick search, for a sample, leaves out
// the near distances. Only bytes from `begin` to `end` are read; `table`
// holds positions plus one from earlier calls on the same bytes, or zeros.
// Where nothing agrees for long, ever more bytes are skipped, so noise
// costs little.
template <bool quick = false, class Sink>
inline void tokenizeMatches(const std::uint8_t *bytes, std::size_t begin, std::size_t end,
                            std::uint32_t *table, Sink &sink)
{
    std::size_t i = begin, pending = begin, last = 1, misses = 0;
    while (i + 4 <= end) {
        const std::uint32_t word = load32(bytes + i);
        std::uint32_t &slot = table[(word * 2654435761u) >> (32 - matchHashBits)];
        const std::size_t seen = slot;
        slot = std::uint32_t(i + 1);
        const std::size_t limit = std::min(maxCopy, end - i) - 4;
        std::size_t distance = 0, length = 0;
        const auto consider = [&](std::size_t d) {
            if (d > i - begin || d > windowSize || load32(bytes + i - d) != word)
                return;
            const std::size_t n = 4 + agreeing(bytes + i + 4, bytes + i + 4 - d, limit);
            if (n > length || (n == length && d < distance))
                distance = d, length = n;
        };
        consider(1);
        if (length < 16) {
            if (!quick) {
                for (const std::size_t d : nearDistances)
                    consider(d);
            }
            consider(last);
            if (seen)
                consider(i + 1 - seen);
        }
        if (!distance) {
            i += 1 + (misses++ >> (quick ? 3 : 6));
            continue;
        }
        if (i > pending)
            sink.literals(bytes + pending, i - pending);
        if (distance == 1) {
            sink.run(length);
        } else {
            sink.copy(length, distance);
            last = distance;
        }
        i += length;
        pending = i;
        misses = 0;
    }
    if (end > pending)
        sink.literals(bytes + pending, end - pending);
}

} // namespace png::deflate
