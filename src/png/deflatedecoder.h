// A deflate decoder of our own, for inflating one stream in parts side by
// side: unlike ISA-L and libdeflate it starts at any bit, stops between
// blocks, and can decode without the window before its start, writing
// markers for the bytes it would have copied from there.
#pragma once

#include "png/deflateformat.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

namespace png::deflate {

// Bits of a stream, least significant first. Past the end it reads zeros;
// overrun() tells whether any of them were used.
class BitReader
{
public:
    BitReader(const std::uint8_t *data, std::size_t size, std::uint64_t bit);

    std::uint64_t position() const { return std::uint64_t(at) * 8 - count; }
    bool overrun() const { return position() > std::uint64_t(size) * 8; }

    // At least 56 bits in hand.
    void refill()
    {
        if (at <= size && size - at >= 8) {
            bits |= qFromLittleEndian<quint64>(data + at) << count;
            at += (63 - count) >> 3;
            count |= 56;
            return;
        }
        refillSlowly();
    }
    std::uint64_t peek() const { return bits; }
    void drop(unsigned n)
    {
        bits >>= n;
        count -= n;
    }
    std::uint32_t take(unsigned n)
    {
        const auto value = std::uint32_t(bits & ((std::uint64_t(1) << n) - 1));
        drop(n);
        return value;
    }
    // Drops the bits up to the next byte.
    void align() { drop(count & 7); }
    // The next byte, once aligned; its own refill.
    std::uint8_t byte()
    {
        if (count < 8)
            refill();
        return std::uint8_t(take(8));
    }

private:
    // Inline, so that a reader held in a local stays in registers.
    void refillSlowly()
    {
        while (count <= 56) {
            const std::uint64_t next = at < size ? data[at] : 0;
            bits |= next << count;
            ++at;
            count += 8;
        }
    }

    const std::uint8_t *data;
    std::size_t size;
    std::size_t at; // the next byte not yet in `bits`
    std::uint64_t bits = 0;
    unsigned count = 0;
};

// The two codes of a block, as lookup tables: 11 bits at a time for
// literals and lengths, 8 for distances, with second-level tables behind
// longer codes.
struct Codes
{
    static constexpr unsigned literalBits = 11;
    static constexpr unsigned distanceBits = 8;
    std::uint32_t literals[(1 << literalBits) + 288 * 16];
    std::uint32_t distances[(1 << distanceBits) + 32 * 128];
};

// Reads a dynamic block's header after its three type bits into `codes`,
// or only checks it where `codes` is null. False where the header is not
// one zlib would take (too many codes, an over-subscribed or incomplete
// code, no end of block); incomplete codes zlib takes are refused too, and
// left to the other inflaters.
bool readDynamicCodes(BitReader &bits, Codes *codes);

// The fixed block's codes, made once.
const Codes &fixedCodes();

// Full: the block needs more room than out[at, room); decoded again from
// the same bit and `at` with more room, it may go on.
enum class Block { Done, Last, Broken, Full };

// Decodes one block from its three type bits on, into out[at...] below
// `room`. out[0, at) is the history the block may copy from; a copy from
// further back is broken. With 16-bit output, values of 256 and more are
// markers the decoder copies like bytes. Past `at`, out[] may be written
// beyond what the block gives, below `room`.
template <typename Output>
Block decodeBlock(BitReader &bits, Codes &codes, Output *out, std::size_t &at, std::size_t room);

// The first bit at or after `from`, and before `to`, where a dynamic block
// that is not the last could start: its header sound, as
// readDynamicCodes() judges. `to` when there is none.
std::uint64_t findDynamicBlock(const std::uint8_t *data, std::size_t size, std::uint64_t from,
                               std::uint64_t to);

} // namespace png::deflate
