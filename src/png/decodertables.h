// The lookup tables of a block's codes, shared by the decoder and the
// code that builds them.
#pragma once

#include "png/deflatedecoder.h"

#include <cstdint>

namespace png::deflate {

// A table entry: the value, what it is, its extra bits, and the bits its
// code takes, lowest so that it shifts the bits as it is. A subtable's
// entry holds its start, its index bits and the bits of the first level;
// two literals in one entry hold the first in the low byte.
enum Kind : std::uint32_t { Literal, TwoLiterals, Copy, EndOfBlock, Subtable, Invalid };

constexpr std::uint32_t entry(std::uint32_t value, Kind kind, unsigned extra = 0,
                              unsigned length = 0)
{
    return value << 16 | std::uint32_t(kind) << 11 | extra << 6 | length;
}
constexpr Kind kindOf(std::uint32_t e)
{
    return Kind(e >> 11 & 7);
}
constexpr unsigned extraOf(std::uint32_t e)
{
    return e >> 6 & 31;
}
constexpr unsigned lengthOf(std::uint32_t e)
{
    return e & 63;
}

inline std::uint32_t lookup(const std::uint32_t *table, unsigned primaryBits, BitReader &bits)
{
    const std::uint64_t b = bits.peek();
    std::uint32_t e = table[b & ((std::uint64_t(1) << primaryBits) - 1)];
    if (kindOf(e) == Subtable) {
        bits.drop(primaryBits);
        e = table[(e >> 16) + ((b >> primaryBits) & ((std::uint64_t(1) << extraOf(e)) - 1))];
    }
    bits.drop(lengthOf(e));
    return e;
}

} // namespace png::deflate
