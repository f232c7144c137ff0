// What deflate itself fixes, as our coder writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace png::deflate {

// The farthest a copy reaches back.
constexpr std::size_t windowSize = 32768;

// The first copy length of each length symbol from 257 on, and its extra
// bits.
constexpr std::uint16_t lengthBase[29]
    = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtraBits[29]
    = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distances 1 to 4 have a symbol each, then every power of two is split
// into two symbols.
constexpr int distanceExtraBits(int symbol)
{
    return symbol < 4 ? 0 : symbol / 2 - 1;
}
constexpr std::uint32_t distanceBase(int symbol)
{
    return symbol < 4 ? std::uint32_t(symbol) + 1
                      : ((2u | std::uint32_t(symbol & 1)) << distanceExtraBits(symbol)) + 1;
}

// The order in which a dynamic header sends the code lengths' own code.
constexpr std::uint8_t codeLengthOrder[19]
    = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::array<std::uint8_t, 256> byteReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned bit = 0; bit < 8; ++bit)
            table[i] |= std::uint8_t((i >> bit & 1) << (7 - bit));
    return table;
}();

// A code of `length` bits, up to 15, as deflate sends it: from its top bit.
inline unsigned reversed(unsigned code, unsigned length)
{
    return (unsigned(byteReversed[code & 0xFF]) << 8 | byteReversed[code >> 8 & 0xFF])
        >> (16 - length);
}

} // namespace png::deflate
