#include "files/deflatebands.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

namespace files {

namespace {

// Reads a deflate stream's bits, least significant first, as the format
// orders them, from a 64-bit buffer refilled a word at a time. Past the end it
// reads zeros and remembers the overrun.
class BitReader
{
public:
    BitReader(const std::uint8_t *bytes, std::size_t count)
        : begin(bytes), next(bytes), end(bytes + count)
    { }

    // Makes at least 56 bits available.
    void refill()
    {
        if (end - next >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next, 8);
            buffer |= word << available;
            next += (63 - available) >> 3;
            available |= 56;
            return;
        }
        while (available <= 56) {
            if (next < end)
                buffer |= std::uint64_t(*next++) << available;
            else
                ++pastEnd;
            available += 8;
        }
    }
    std::uint32_t peek(int n) const { return std::uint32_t(buffer) & ((1u << n) - 1); }
    void skip(int n)
    {
        buffer >>= n;
        available -= n;
    }
    std::uint32_t take(int n)
    {
        if (available < n)
            refill();
        const std::uint32_t value = peek(n);
        skip(n);
        return value;
    }
    std::size_t bit() const
    {
        return std::size_t(next - begin + pastEnd) * 8 - std::size_t(available);
    }
    // Continues at a byte boundary, such as after a stored block's data.
    void moveToByte(std::size_t byte)
    {
        const std::size_t count = std::size_t(end - begin);
        next = begin + (byte < count ? byte : count);
        pastEnd = byte > count ? byte - count : 0;
        buffer = 0;
        available = 0;
    }
    bool overrun() const { return bit() > std::size_t(end - begin) * 8; }
    // A cheap early sign of overrun for the symbol loop: a whole word read
    // past the end.
    bool exhausted() const { return pastEnd > 8; }

private:
    const std::uint8_t *begin;
    const std::uint8_t *next;
    const std::uint8_t *end;
    std::size_t pastEnd = 0;
    std::uint64_t buffer = 0;
    int available = 0;
};

constexpr int maxCodeLength = 15;
// Covers nearly every code of a picture's blocks; longer codes take the
// counting walk.
constexpr int fastBits = 11;

// Extra bits after length symbols 257..285 and distance symbols 0..29.
int lengthExtraBits(int symbol)
{
    return symbol < 265 || symbol >= 285 ? 0 : (symbol - 261) / 4;
}

int distanceExtraBits(int symbol)
{
    return symbol < 4 || symbol > 29 ? 0 : (symbol - 2) / 2;
}

int noExtraBits(int)
{
    return 0;
}

// A canonical Huffman code: a table for the short codes, the counting walk
// for the rest. Decoding a symbol also skips the extra bits that follow it,
// all that the walk needs of them.
class Huffman
{
public:
    void build(const std::uint8_t *lengths, int symbols, int (*extra)(int))
    {
        extraBits = extra;
        int counts[maxCodeLength + 1] = {};
        for (int s = 0; s < symbols; ++s)
            ++counts[lengths[s]];
        counts[0] = 0;
        int offsets[maxCodeLength + 2] = {};
        for (int len = 1; len <= maxCodeLength; ++len)
            offsets[len + 1] = offsets[len] + counts[len];
        for (int s = 0; s < symbols; ++s)
            if (lengths[s])
                sorted[offsets[lengths[s]]++] = std::uint16_t(s);
        std::memcpy(count, counts, sizeof count);

        // An entry holds the symbol and the bits its code and extra bits
        // take; zero sends the decoder to the walk.
        std::memset(fast, 0, sizeof fast);
        int code = 0, index = 0;
        for (int len = 1; len <= fastBits; ++len) {
            for (int i = 0; i < counts[len]; ++i, ++code, ++index) {
                int reversed = 0;
                for (int b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1) << (len - 1 - b);
                const int symbol = sorted[index];
                const std::uint32_t entry
                    = std::uint32_t(symbol) << 8 | std::uint32_t(len + extra(symbol));
                for (int slot = reversed; slot < (1 << fastBits); slot += 1 << len)
                    fast[slot] = entry;
            }
            code <<= 1;
        }
    }

    // The next symbol, its extra bits skipped, or -1 for bits that are no
    // code. Needs 15 bits and the extra bits available.
    int decode(BitReader &bits) const
    {
        const std::uint32_t entry = fast[bits.peek(fastBits)];
        if (entry) {
            bits.skip(int(entry & 0xFF));
            return int(entry >> 8);
        }
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= maxCodeLength; ++len) {
            code |= int(bits.peek(1));
            bits.skip(1);
            const int n = count[len];
            if (code - first < n) {
                const int symbol = sorted[index + code - first];
                bits.skip(extraBits(symbol));
                return symbol;
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::uint32_t fast[1 << fastBits];
    int count[maxCodeLength + 1];
    std::uint16_t sorted[288];
    int (*extraBits)(int) = nullptr;
};

bool readDynamicCodes(BitReader &bits, Huffman &literals, Huffman &distances)
{
    static constexpr std::uint8_t order[19]
        = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(bits.take(5)) + 257;
    const int distanceCount = int(bits.take(5)) + 1;
    const int lengthCodeCount = int(bits.take(4)) + 4;
    std::uint8_t lengths[288 + 32] = {};
    for (int i = 0; i < lengthCodeCount; ++i)
        lengths[order[i]] = std::uint8_t(bits.take(3));
    Huffman lengthCode;
    // Its repeat counts are read by hand.
    lengthCode.build(lengths, 19, noExtraBits);

    std::memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < literalCount + distanceCount;) {
        bits.refill();
        const int symbol = lengthCode.decode(bits);
        int repeat = 1;
        std::uint8_t value = 0;
        if (symbol < 0 || bits.overrun())
            return false;
        if (symbol < 16) {
            value = std::uint8_t(symbol);
        } else if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(bits.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(bits.take(3));
        } else {
            repeat = 11 + int(bits.take(7));
        }
        if (i + repeat > literalCount + distanceCount)
            return false;
        while (repeat--)
            lengths[i++] = value;
    }
    // Distance symbols 30 and 31 may have lengths; their extra bits do not
    // matter, since decoding them fails the stream.
    literals.build(lengths, literalCount, lengthExtraBits);
    distances.build(lengths + literalCount, distanceCount, distanceExtraBits);
    return true;
}

void fixedCodes(Huffman &literals, Huffman &distances)
{
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    literals.build(lengths, 288, lengthExtraBits);
    std::memset(lengths, 5, 30);
    distances.build(lengths, 30, distanceExtraBits);
}

struct FinalBlock
{
    std::size_t headerBit = 0; // where its "last block" flag sits
    std::size_t endBit = 0; // just past its end-of-block code
};

// Walks the blocks of a complete stream without producing its output, to
// find the final one; false when the stream is not valid.
bool findFinalBlock(const std::uint8_t *bytes, std::size_t count, FinalBlock *found)
{
    BitReader bits(bytes, count);
    Huffman literals, distances;
    bool ok = true;
    while (ok) {
        const std::size_t headerBit = bits.bit();
        const bool final = bits.take(1);
        const std::uint32_t type = bits.take(2);
        if (type == 0) {
            const std::size_t byte = (bits.bit() + 7) >> 3;
            bits.moveToByte(byte);
            const std::uint32_t length = bits.take(16);
            if ((bits.take(16) ^ length) != 0xFFFF)
                ok = false;
            bits.moveToByte(byte + 4 + length);
        } else if (type == 3) {
            ok = false;
        } else {
            if (type == 1)
                fixedCodes(literals, distances);
            else
                ok = readDynamicCodes(bits, literals, distances);
            // A symbol, its extra bits, a distance and its extra bits take
            // at most 48 bits, so one refill serves them all.
            for (int symbol = 0; ok && symbol != 256;) {
                bits.refill();
                symbol = literals.decode(bits);
                if (symbol < 0 || symbol > 285) {
                    ok = false;
                } else if (symbol > 256) {
                    const int distance = distances.decode(bits);
                    if (distance < 0 || distance > 29)
                        ok = false;
                }
                if (bits.exhausted())
                    ok = false;
            }
        }
        if (bits.overrun())
            ok = false;
        if (ok && final) {
            *found = {headerBit, bits.bit()};
            break;
        }
    }
    return ok;
}

} // namespace

DeflateBands::DeflateBands(int level) : compressor(libdeflate_alloc_compressor(level))
{ }

DeflateBands::~DeflateBands()
{
    libdeflate_free_compressor(compressor);
}

bool DeflateBands::reserve(std::size_t size)
{
    constexpr std::size_t flushMarker = 5; // a byte for the block header at worst, then 00 00 FF FF
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size) + flushMarker;
    try {
        if (out.size() < bound)
            out.resize(bound);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool DeflateBands::compress(const std::uint8_t *band, std::size_t size, bool last)
{
    if (!reserve(size))
        return false;
    outSize = libdeflate_deflate_compress(compressor, band, size, out.data(), out.size());
    if (outSize == 0)
        return false;
    if (last)
        return true;

    FinalBlock block;
    if (!findFinalBlock(out.data(), outSize, &block))
        return false;
    out[block.headerBit >> 3] &= std::uint8_t(~(1u << (block.headerBit & 7)));
    // The bits after the end-of-block code are zero, so an empty stored block
    // begins right there: three zero header bits, zeros to the byte boundary,
    // then its length and the length's complement.
    const std::size_t freeBits = (8 - (block.endBit & 7)) & 7;
    outSize = (block.endBit + 7) >> 3;
    if (outSize > 0 && freeBits)
        out[outSize - 1] &= std::uint8_t((1u << (8 - freeBits)) - 1);
    if (freeBits < 3)
        out[outSize++] = 0;
    static constexpr std::uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out.data() + outSize, emptyStored, 4);
    outSize += 4;
    return true;
}

} // namespace files
