/*
 * Turns the code lengths of a deflate block into tables that are indexed with the next bits of the
 * stream. readDynamicCodes() reads the lengths from a block's header through a small table built
 * the same way, while fixedCodes() fills in the ones the format sets. Both then count and check
 * the lengths with countCodes(), lay out the tables with buildTable() and pass the literal table
 * to pairLiterals(). The order matters: buildTable() needs the counts, and it fills every entry
 * only when the code is complete or empty.
 */
#include "png/decodertables.h"

#include "png/deflateformat.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace png::deflate {

namespace {

// The entry has its length bits left zero, for buildTable() to fill in. Symbols 286 and 287 have
// codes in the fixed code but no meaning, so they decode as Invalid.
std::uint32_t literalSymbol(unsigned s)
{
    if (s < 256)
        return entry(s, Literal);
    if (s == 256)
        return entry(0, EndOfBlock);
    if (s < 286)
        return entry(lengthBase[s - 257], Copy, lengthExtraBits[s - 257]);
    return entry(0, Invalid);
}

std::uint32_t distanceSymbol(unsigned s)
{
    return s < 30 ? entry(distanceBase(int(s)), Copy, unsigned(distanceExtraBits(int(s))))
                  : entry(0, Invalid);
}

std::uint32_t codeLengthSymbol(unsigned s)
{
    return entry(s, Literal);
}

// The codes of each length in `lengths`; false unless they make a complete
// code, or no code at all where `emptyAllowed`.
bool countCodes(const std::uint8_t *lengths, unsigned n, bool emptyAllowed, unsigned (&count)[16])
{
    std::fill(std::begin(count), std::end(count), 0);
    for (unsigned s = 0; s < n; ++s)
        ++count[lengths[s]];
    // Length 0 means the symbol is unused. It must not count as a code, here or in buildTable()'s
    // first codes.
    count[0] = 0;
    int left = 1;
    for (unsigned l = 1; l < 16; ++l) {
        // `left` is how many codes of length l are still free. Lengths 1, 2, 2 give 2 - 1 = 1,
        // then 2 - 2 = 0, which is complete; below zero there are more codes than fit. With no
        // codes it doubles 15 times to 1 << 15.
        left = left * 2 - int(count[l]);
        if (left < 0)
            return false;
    }
    return left == 0 || (emptyAllowed && left == 1 << 15);
}

// Fills `table` for the canonical code of `lengths`, counted and found
// complete or empty by countCodes().
bool buildTable(const std::uint8_t *lengths, unsigned n, const unsigned (&count)[16],
                std::uint32_t (*symbol)(unsigned), unsigned primaryBits, std::uint32_t *table,
                std::size_t capacity)
{
    const std::size_t primary = std::size_t(1) << primaryBits;
    if (std::all_of(count + 1, count + 16, [](unsigned c) { return c == 0; })) {
        std::fill(table, table + primary, entry(0, Invalid));
        return true;
    }
    unsigned next[16] = {};
    for (unsigned l = 1, code = 0; l < 16; ++l) {
        // The first code of each length follows the last shorter one: lengths 1, 2, 2 start at 0
        // and at (0 + 1) << 1 = 2, giving 0, 10 and 11.
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    unsigned codes[288];
    // Holds the longest code behind each first-level prefix, so `primaryBits` may not exceed
    // Codes::literalBits.
    std::uint8_t longest[1 << Codes::literalBits] = {};
    for (unsigned s = 0; s < n; ++s) {
        const unsigned l = lengths[s];
        if (l == 0)
            continue;
        // Codes are sent from their top bit, but the reader's next bit is its lowest, so the index
        // needs them reversed.
        codes[s] = reversed(next[l]++, l);
        if (l <= primaryBits) {
            const std::uint32_t e = symbol(s) | l;
            // The bits above a short code belong to what follows, so each value of them gets the
            // entry: the 2-bit code 10, reversed to 1, fills 1, 5, 9 and so on.
            for (std::size_t i = codes[s]; i < primary; i += std::size_t(1) << l)
                table[i] = e;
        } else {
            std::uint8_t &most = longest[codes[s] & (primary - 1)];
            most = std::max<std::uint8_t>(most, std::uint8_t(l));
        }
    }
    std::size_t start = primary;
    for (std::size_t prefix = 0; prefix < primary; ++prefix) {
        if (!longest[prefix])
            continue;
        const unsigned bits = longest[prefix] - primaryBits;
        if (start + (std::size_t(1) << bits) > capacity)
            return false;
        table[prefix] = entry(std::uint32_t(start), Subtable, bits, primaryBits);
        start += std::size_t(1) << bits;
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned l = lengths[s];
        if (l <= primaryBits)
            continue;
        const std::uint32_t sub = table[codes[s] & (primary - 1)];
        const std::size_t first = sub >> 16, size = std::size_t(1) << extraOf(sub);
        const std::uint32_t e = symbol(s) | (l - primaryBits);
        // The first level's bits are already dropped by lookup(), so index and length count from
        // there.
        for (std::size_t i = codes[s] >> primaryBits; i < size;
             i += std::size_t(1) << (l - primaryBits))
            table[first + i] = e;
    }
    return true;
}

// Where a literal's code leaves room in the first level for a second
// literal's whole code, the entry gives both. Each entry reads only entries
// below it, so going down reads them before they change. Without branches:
// which entries pair follows the picture.
void pairLiterals(std::uint32_t *table)
{
    constexpr unsigned bits = Codes::literalBits;
    for (std::size_t i = std::size_t(1) << bits; i-- > 0;) {
        const std::uint32_t first = table[i];
        const std::uint32_t second = table[i >> lengthOf(first)];
        const unsigned length = lengthOf(first) + lengthOf(second);
        // Literal is kind 0, so the OR stays Literal only if both are. Past `bits` the second code
        // would rest on zeros shifted in, not on the stream.
        const bool both = kindOf(first | second) == Literal && length <= bits;
        const std::uint32_t paired
            = entry((first >> 16) | (second >> 16) << 8, TwoLiterals, 0, length);
        table[i] = both ? paired : first;
    }
}

} // namespace

bool readDynamicCodes(BitReader &bits, Codes *codes)
{
    bits.refill();
    const unsigned literalCount = bits.take(5) + 257;
    const unsigned distanceCount = bits.take(5) + 1;
    const unsigned lengthCount = bits.take(4) + 4;
    // Five bits can give up to 288 and 32, more than `lengths` holds and than there are symbols
    // with a meaning.
    if (literalCount > 286 || distanceCount > 30)
        return false;
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < lengthCount; ++i) {
        // By now 14 + 30 = 44 bits are taken; the up to 27 still to come would not fit in the same
        // 64.
        if (i == 10)
            bits.refill();
        codeLengths[codeLengthOrder[i]] = std::uint8_t(bits.take(3));
    }
    unsigned count[16];
    std::uint32_t lengthTable[1 << 7];
    if (!countCodes(codeLengths, 19, false, count)
        || !buildTable(codeLengths, 19, count, codeLengthSymbol, 7, lengthTable,
                       std::size(lengthTable)))
        return false;
    std::uint8_t lengths[286 + 30];
    const unsigned n = literalCount + distanceCount;
    // Both codes' lengths are one sequence, so a repeat may run from the literals into the
    // distances.
    for (unsigned i = 0; i < n;) {
        bits.refill();
        const std::uint32_t e = lookup(lengthTable, 7, bits);
        const unsigned symbol = e >> 16;
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            continue;
        }
        if (symbol == 16 && i == 0)
            return false;
        const std::uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
        const unsigned repeat = symbol == 16 ? 3 + bits.take(2)
            : symbol == 17                   ? 3 + bits.take(3)
                                             : 11 + bits.take(7);
        if (repeat > n - i)
            return false;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    unsigned distanceCodes[16];
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0 || !countCodes(lengths, literalCount, false, count)
        || !countCodes(lengths + literalCount, distanceCount, true, distanceCodes))
        return false;
    // Without `codes` the header is still read and its lengths checked, but no decoding tables are
    // built.
    if (!codes)
        return true;
    if (!buildTable(lengths, literalCount, count, literalSymbol, Codes::literalBits,
                    codes->literals, std::size(codes->literals)))
        return false;
    pairLiterals(codes->literals);
    return buildTable(lengths + literalCount, distanceCount, distanceCodes, distanceSymbol,
                      Codes::distanceBits, codes->distances, std::size(codes->distances));
}

const Codes &fixedCodes()
{
    // Built once, on the first call, and shared from then on; the language makes that first call
    // safe from several threads.
    static const Codes codes = [] {
        Codes made;
        // All 288 and 32 symbols are needed to make the codes complete, though the last two of
        // each are Invalid.
        std::uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        unsigned count[16];
        countCodes(lengths, 288, false, count);
        buildTable(lengths, 288, count, literalSymbol, Codes::literalBits, made.literals,
                   std::size(made.literals));
        pairLiterals(made.literals);
        countCodes(lengths + 288, 32, false, count);
        buildTable(lengths + 288, 32, count, distanceSymbol, Codes::distanceBits, made.distances,
                   std::size(made.distances));
        return made;
    }();
    return codes;
}

} // namespace png::deflate
