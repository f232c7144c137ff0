#include "png/decodertables.h"

#include <algorithm>
#include <cstring>

namespace png::deflate {

BitReader::BitReader(const std::uint8_t *data, std::size_t size, std::uint64_t bit)
    : data(data), size(size), at(std::size_t(bit / 8))
{
    refill();
    drop(unsigned(bit % 8));
}

namespace {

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
