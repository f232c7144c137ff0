#include "png/deflatedecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace png::deflate {

BitReader::BitReader(const std::uint8_t *data, std::size_t size, std::uint64_t bit)
    : data(data), size(size), at(std::size_t(bit / 8))
{
    refill();
    drop(unsigned(bit % 8));
}

namespace {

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

constexpr std::uint16_t lengthBase[29]
    = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtra[29]
    = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distanceBase[30]
    = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

std::uint32_t literalSymbol(unsigned s)
{
    if (s < 256)
        return entry(s, Literal);
    if (s == 256)
        return entry(0, EndOfBlock);
    if (s < 286)
        return entry(lengthBase[s - 257], Copy, lengthExtra[s - 257]);
    return entry(0, Invalid);
}

std::uint32_t distanceSymbol(unsigned s)
{
    return s < 30 ? entry(distanceBase[s], Copy, distanceExtra[s]) : entry(0, Invalid);
}

std::uint32_t codeLengthSymbol(unsigned s)
{
    return entry(s, Literal);
}

constexpr std::array<std::uint8_t, 256> byteReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned bit = 0; bit < 8; ++bit)
            table[i] |= std::uint8_t((i >> bit & 1) << (7 - bit));
    return table;
}();

// Deflate sends a code's bits from its top.
unsigned reversed(unsigned code, unsigned length)
{
    return (unsigned(byteReversed[code & 0xFF]) << 8 | byteReversed[code >> 8 & 0xFF])
        >> (16 - length);
}

// The codes of each length in `lengths`; false unless they make a complete
// code, or no code at all where `emptyAllowed`.
bool countCodes(const std::uint8_t *lengths, unsigned n, bool emptyAllowed, unsigned (&count)[16])
{
    std::fill(std::begin(count), std::end(count), 0);
    for (unsigned s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (unsigned l = 1; l < 16; ++l) {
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
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    unsigned codes[288];
    std::uint8_t longest[1 << Codes::literalBits] = {};
    for (unsigned s = 0; s < n; ++s) {
        const unsigned l = lengths[s];
        if (l == 0)
            continue;
        codes[s] = reversed(next[l]++, l);
        if (l <= primaryBits) {
            const std::uint32_t e = symbol(s) | l;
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
        const bool both = kindOf(first | second) == Literal && length <= bits;
        const std::uint32_t paired
            = entry((first >> 16) | (second >> 16) << 8, TwoLiterals, 0, length);
        table[i] = both ? paired : first;
    }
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

// Copies a match forwards, eight bytes at a time where the distance and the
// room behind allow, which may write a few elements past its end.
template <typename Output>
inline void copyMatch(Output *out, std::size_t at, std::size_t distance, std::size_t length,
                      std::size_t room)
{
    constexpr std::size_t word = 8 / sizeof(Output);
    Output *to = out + at;
    const Output *from = to - distance;
    if (distance >= word && room - at >= length + word) {
        Output *const end = to + length;
        do {
            std::memcpy(to, from, 8);
            to += word;
            from += word;
        } while (to < end);
    } else if (distance == 1) {
        std::fill(to, to + length, *from);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            to[i] = from[i];
    }
}

// One entry of one or two literals; false where they do not fit. A lone
// literal writes a spare byte behind it when there is room.
template <typename Output>
inline bool putLiterals(std::uint32_t e, Output *out, std::size_t &pos, std::size_t room)
{
    if (room - pos < 2) {
        if (kindOf(e) == TwoLiterals || pos == room)
            return false;
        out[pos++] = Output(e >> 16);
        return true;
    }
    out[pos] = Output(e >> 16 & 0xFF);
    out[pos + 1] = Output(e >> 24);
    pos += kindOf(e) == TwoLiterals ? 2 : 1;
    return true;
}

constexpr bool literals(std::uint32_t e)
{
    return kindOf(e) <= TwoLiterals;
}

template <typename Output>
Block codedBlockHere(BitReader &bits, const Codes &codes, Output *out, std::size_t &at,
                     std::size_t room)
{
    std::size_t pos = at;
    for (;;) {
        // Three codes fit in the bits in hand, or one copy whole.
        bits.refill();
        std::uint32_t e = lookup(codes.literals, Codes::literalBits, bits);
        if (literals(e)) {
            if (!putLiterals(e, out, pos, room))
                return Block::Full;
            e = lookup(codes.literals, Codes::literalBits, bits);
            if (literals(e)) {
                if (!putLiterals(e, out, pos, room))
                    return Block::Full;
                e = lookup(codes.literals, Codes::literalBits, bits);
                if (literals(e)) {
                    if (!putLiterals(e, out, pos, room))
                        return Block::Full;
                    continue;
                }
            }
            bits.refill();
        }
        if (kindOf(e) == EndOfBlock)
            break;
        if (kindOf(e) != Copy)
            return Block::Broken;
        const std::size_t length = (e >> 16) + bits.take(extraOf(e));
        const std::uint32_t d = lookup(codes.distances, Codes::distanceBits, bits);
        if (kindOf(d) != Copy)
            return Block::Broken;
        const std::size_t distance = (d >> 16) + bits.take(extraOf(d));
        if (distance > pos)
            return Block::Broken;
        if (length > room - pos)
            return Block::Full;
        copyMatch(out, pos, distance, length, room);
        pos += length;
    }
    at = pos;
    return Block::Done;
}

// The reader and the position copied in: stores of bytes may alias
// anything, which would keep them in memory across every byte otherwise.
template <typename Output>
Block codedBlock(BitReader &bits, const Codes &codes, Output *out, std::size_t &at,
                 std::size_t room)
{
    BitReader local = bits;
    std::size_t here = at;
    const Block sound = codedBlockHere(local, codes, out, here, room);
    bits = local;
    at = here;
    return sound;
}

template <typename Output>
Block storedBlock(BitReader &bits, Output *out, std::size_t &at, std::size_t room)
{
    bits.align();
    const unsigned length = bits.byte() | unsigned(bits.byte()) << 8;
    const unsigned check = bits.byte() | unsigned(bits.byte()) << 8;
    if ((length ^ check) != 0xFFFF)
        return Block::Broken;
    if (length > room - at)
        return Block::Full;
    for (unsigned i = 0; i < length; ++i)
        out[at++] = bits.byte();
    return Block::Done;
}

} // namespace

bool readDynamicCodes(BitReader &bits, Codes *codes)
{
    static constexpr std::uint8_t order[19]
        = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    bits.refill();
    const unsigned literalCount = bits.take(5) + 257;
    const unsigned distanceCount = bits.take(5) + 1;
    const unsigned lengthCount = bits.take(4) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < lengthCount; ++i) {
        if (i == 10)
            bits.refill();
        codeLengths[order[i]] = std::uint8_t(bits.take(3));
    }
    unsigned count[16];
    std::uint32_t lengthTable[1 << 7];
    if (!countCodes(codeLengths, 19, false, count)
        || !buildTable(codeLengths, 19, count, codeLengthSymbol, 7, lengthTable,
                       std::size(lengthTable)))
        return false;
    std::uint8_t lengths[286 + 30];
    const unsigned n = literalCount + distanceCount;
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
    if (lengths[256] == 0 || !countCodes(lengths, literalCount, false, count)
        || !countCodes(lengths + literalCount, distanceCount, true, distanceCodes))
        return false;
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
    static const Codes codes = [] {
        Codes made;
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

template <typename Output>
Block decodeBlock(BitReader &bits, Codes &codes, Output *out, std::size_t &at, std::size_t room)
{
    bits.refill();
    const bool last = bits.take(1);
    Block block = Block::Broken;
    switch (bits.take(2)) {
    case 0:
        block = storedBlock(bits, out, at, room);
        break;
    case 1:
        block = codedBlock(bits, fixedCodes(), out, at, room);
        break;
    case 2:
        if (readDynamicCodes(bits, &codes))
            block = codedBlock(bits, codes, out, at, room);
        break;
    default:
        break;
    }
    if (block == Block::Done && bits.overrun())
        return Block::Broken;
    return block == Block::Done && last ? Block::Last : block;
}

template Block decodeBlock(BitReader &, Codes &, std::uint8_t *, std::size_t &, std::size_t);
template Block decodeBlock(BitReader &, Codes &, std::uint16_t *, std::size_t &, std::size_t);

std::uint64_t findDynamicBlock(const std::uint8_t *data, std::size_t size, std::uint64_t from,
                               std::uint64_t to)
{
    to = std::min(to, std::uint64_t(size) * 8);
    for (std::uint64_t bit = from; bit < to; ++bit) {
        // Not the last block, dynamic codes, and no more codes than allowed:
        // one bit in nine passes this, before any table is built.
        const std::size_t at = std::size_t(bit / 8);
        std::uint32_t head = 0;
        for (std::size_t i = 0; i < 3 && at + i < size; ++i)
            head |= std::uint32_t(data[at + i]) << (8 * i);
        head >>= bit % 8;
        if ((head & 7) != 4 || (head >> 3 & 31) > 29 || (head >> 8 & 31) > 29)
            continue;
        BitReader bits(data, size, bit + 3);
        if (readDynamicCodes(bits, nullptr) && !bits.overrun())
            return bit;
    }
    return to;
}

} // namespace png::deflate
