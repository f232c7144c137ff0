#pragma once

#include "png/deflateformat.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The parts of a deflate block with dynamic Huffman codes that do not depend
// on how the bytes were cut into literals and copies: the symbols of copy
// lengths and distances, the two codes and the header that sends them, and
// the bit writer.
namespace png::deflate {

constexpr int literalSymbols = 286; // 256 bytes, end of block, 29 lengths
constexpr int distanceSymbols = 30;
constexpr int endOfBlock = 256;
constexpr std::size_t minCopy = 3, maxCopy = 258;

// The length symbol, its extra bits and their value for each copy length,
// and the extra bits of each length symbol.
struct LengthCode
{
    std::uint16_t symbol[maxCopy + 1];
    std::uint8_t extraBits[maxCopy + 1];
    std::uint8_t extra[maxCopy + 1];
    std::uint8_t symbolExtraBits[29];

    constexpr LengthCode() : symbol(), extraBits(), extra(), symbolExtraBits()
    {
        const auto &base = lengthBase;
        const auto &bits = lengthExtraBits;
        for (int k = 0; k < 29; ++k) {
            symbolExtraBits[k] = std::uint8_t(bits[k]);
            // 258 has a symbol of its own; the one before could spell it too.
            const int last = std::min(base[k] + (1 << bits[k]) - 1, k == 27 ? 257 : 258);
            for (int length = base[k]; length <= last; ++length) {
                symbol[length] = std::uint16_t(257 + k);
                extraBits[length] = std::uint8_t(bits[k]);
                extra[length] = std::uint8_t(length - base[k]);
            }
        }
    }
};
inline constexpr LengthCode lengthCode;

// A distance's symbol and extra bits: distances 1 to 4 have a symbol each,
// then every power of two is split into two symbols.
struct DistanceCode
{
    int symbol;
    int extraBits;
    std::uint32_t extra;
};
inline DistanceCode distanceCode(std::size_t distance)
{
    const std::uint32_t v = std::uint32_t(distance - 1);
    if (v < 4)
        return {int(v), 0, 0};
    const int top = 31 - qCountLeadingZeroBits(v);
    return {2 * top + int((v >> (top - 1)) & 1), top - 1, v & ((1u << (top - 1)) - 1)};
}

class BitWriter
{
public:
    explicit BitWriter(std::uint8_t *out) : start(out), next(out) { }

    // At most 56 bits between two flushes.
    void put(std::uint64_t value, int bits)
    {
        buffer |= value << count;
        count += bits;
    }
    void flush()
    {
        std::memcpy(next, &buffer, 8);
        next += count >> 3;
        buffer >>= count & ~7;
        count &= 7;
    }
    // Ends at a byte boundary; the bits up to it are zero.
    std::size_t finish()
    {
        flush();
        if (count)
            ++next;
        count = 0;
        buffer = 0;
        return std::size_t(next - start);
    }

private:
    std::uint8_t *start;
    std::uint8_t *next;
    std::uint64_t buffer = 0;
    int count = 0;
};

// The literal and length code and the distance code of one block, built for
// the counts of its symbols, with the block's size in bits and the header
// that sends both codes.
class DynamicCode
{
public:
    // The counts include the block's one end of block.
    DynamicCode(const std::uint32_t *literalCounts, const std::uint32_t *distanceCounts);

    // The block from its header to its end of block.
    std::uint64_t bits() const { return blockBits; }
    void writeHeader(BitWriter &bits, bool last) const;

    // Bit-reversed codes and their lengths; unused symbols have length 0.
    std::uint16_t literalCodes[literalSymbols] = {};
    std::uint8_t literalLengths[literalSymbols] = {};
    std::uint16_t distanceCodes[distanceSymbols] = {};
    std::uint8_t distanceLengths[distanceSymbols] = {};

private:
    void planHeader();

    int literalCount = literalSymbols;
    int distanceCount = distanceSymbols;
    static constexpr int lengthCodeSymbols = 19;
    // Both codes' lengths as the code length alphabet sends them.
    int runCount = 0;
    std::uint8_t runSymbol[literalSymbols + distanceSymbols];
    std::uint8_t runExtra[literalSymbols + distanceSymbols];
    std::uint8_t runLengths[lengthCodeSymbols] = {};
    std::uint16_t runCodes[lengthCodeSymbols] = {};
    int orderCount = lengthCodeSymbols;
    std::uint64_t blockBits = 0;
};

} // namespace png::deflate
