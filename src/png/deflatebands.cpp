#include "png/deflatebands.h"

#include "png/deflatecode.h"
#include "png/tokenize.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace png {

using namespace deflate;

namespace {

constexpr std::size_t maxStoredBlock = 65535;
// A stored block's header byte, its length and the length's complement.
constexpr std::size_t storedOverhead = 5;
// Whole words go out past the last byte.
constexpr std::size_t writeSlack = 8;

// The symbols' counts of a band. Literals are counted into four tables in
// turn, so that a byte that repeats does not wait for its own count to be
// stored: fold() adds them up once the band is counted.
struct Counter
{
    std::uint32_t literal[literalSymbols] = {};
    std::uint32_t distance[distanceSymbols] = {};
    std::uint32_t spread[3][256] = {};

    void literals(const std::uint8_t *bytes, std::size_t count)
    {
        std::size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            ++literal[bytes[k]];
            ++spread[0][bytes[k + 1]];
            ++spread[1][bytes[k + 2]];
            ++spread[2][bytes[k + 3]];
        }
        for (; k < count; ++k)
            ++literal[bytes[k]];
    }
    void fold()
    {
        for (const auto &table : spread)
            for (int b = 0; b < 256; ++b)
                literal[b] += table[b];
    }
    void run(std::size_t length)
    {
        ++literal[lengthCode.symbol[length]];
        ++distance[0];
    }
    void copy(std::size_t length, std::size_t at)
    {
        ++literal[lengthCode.symbol[length]];
        ++distance[distanceCode(at).symbol];
    }
};

// The bits a sample would take, roughly: literals and runs as the band's
// code for runs alone sends them, other copies as a middling length and
// distance code and their extra bits.
struct Tally
{
    const DynamicCode &code;
    std::uint64_t literalBits = 0, copyBits = 0;

    std::uint64_t bits() const { return literalBits + copyBits; }
    void literals(const std::uint8_t *bytes, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            literalBits += code.literalLengths[bytes[k]];
    }
    void run(std::size_t length)
    {
        copyBits += std::max(code.literalLengths[lengthCode.symbol[length]], std::uint8_t(6))
            + lengthCode.extraBits[length] + 1u;
    }
    void copy(std::size_t length, std::size_t distance)
    {
        copyBits
            += 6u + lengthCode.extraBits[length] + 4u + unsigned(distanceCode(distance).extraBits);
    }
};

// Sends the tokens with the block's codes. A copy's length code, its extra
// bits and the distance's code and extra bits are at most 48 bits, one
// flush; a run's are one value made ahead.
struct Emitter
{
    BitWriter &bits;
    const DynamicCode &code;
    std::uint32_t lengthBits[maxCopy + 1];
    std::uint8_t lengthCount[maxCopy + 1];
    std::uint64_t runBits[maxCopy + 1];
    std::uint8_t runCount[maxCopy + 1];

    Emitter(BitWriter &bits, const DynamicCode &code) : bits(bits), code(code)
    {
        for (std::size_t length = minCopy; length <= maxCopy; ++length) {
            const int symbol = lengthCode.symbol[length];
            const int symbolBits = code.literalLengths[symbol];
            lengthBits[length] = std::uint32_t(code.literalCodes[symbol])
                | std::uint32_t(lengthCode.extra[length]) << symbolBits;
            lengthCount[length] = std::uint8_t(symbolBits + lengthCode.extraBits[length]);
            runBits[length]
                = lengthBits[length] | std::uint64_t(code.distanceCodes[0]) << lengthCount[length];
            runCount[length] = std::uint8_t(lengthCount[length] + code.distanceLengths[0]);
        }
    }
    // Three codes of up to 15 bits fit between two flushes.
    void literals(const std::uint8_t *bytes, std::size_t count)
    {
        const std::uint16_t *codes = code.literalCodes;
        const std::uint8_t *lengths = code.literalLengths;
        std::size_t k = 0;
        for (; k + 3 <= count; k += 3) {
            bits.put(codes[bytes[k]], lengths[bytes[k]]);
            bits.put(codes[bytes[k + 1]], lengths[bytes[k + 1]]);
            bits.put(codes[bytes[k + 2]], lengths[bytes[k + 2]]);
            bits.flush();
        }
        for (; k < count; ++k) {
            bits.put(codes[bytes[k]], lengths[bytes[k]]);
            bits.flush();
        }
    }
    void run(std::size_t length)
    {
        bits.put(runBits[length], runCount[length]);
        bits.flush();
    }
    void copy(std::size_t length, std::size_t distance)
    {
        const DistanceCode d = distanceCode(distance);
        bits.put(lengthBits[length], lengthCount[length]);
        bits.put(code.distanceCodes[d.symbol]
                     | std::uint64_t(d.extra) << code.distanceLengths[d.symbol],
                 code.distanceLengths[d.symbol] + d.extraBits);
        bits.flush();
    }
};

// Where literals take a good part of the bits runs leave, a sample of the
// band is searched for copies: a few slices, spread out, each searched on
// its own. The band is searched as a whole only if that clearly beats the
// runs in the sample.
bool worthSearching(const std::uint8_t *band, std::size_t size, const Counter &runs,
                    const DynamicCode &runCode, std::uint32_t *table)
{
    constexpr std::size_t slice = 4096, slices = 4;
    std::uint64_t literalBits = 0;
    for (int s = 0; s < 256; ++s)
        literalBits += std::uint64_t(runs.literal[s]) * runCode.literalLengths[s];
    if (literalBits * 4 < runCode.bits())
        return false;
    std::fill_n(table, matchTableSize, 0u);
    Tally runCost{runCode}, matchCost{runCode};
    const std::size_t count = size > slice * slices ? slices : 1;
    const std::size_t length = count > 1 ? slice : size;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t begin = count > 1 ? k * (size - slice) / (slices - 1) : 0;
        tokenizeRuns(band + begin, length, runCost);
        tokenizeMatches<true>(band, begin, begin + length, table, matchCost);
        // Two slices mostly of literals that copies hardly shrink: noise.
        if (k == 1 && runCost.literalBits * 2 > runCost.bits()
            && matchCost.bits() * 16 > runCost.bits() * 15)
            return false;
    }
    return matchCost.bits() * 4 < runCost.bits() * 3;
}

template <class Sink>
void tokenize(const std::uint8_t *band, std::size_t size, std::uint32_t *table, Sink &sink)
{
    if (table) {
        std::fill_n(table, matchTableSize, 0u);
        tokenizeMatches(band, 0, size, table, sink);
    } else {
        tokenizeRuns(band, size, sink);
    }
}

// The band as stored blocks, of at most 65535 bytes each.
std::size_t storeBand(const std::uint8_t *band, std::size_t size, bool last, std::uint8_t *out)
{
    const std::size_t blocks
        = std::max<std::size_t>(1, (size + maxStoredBlock - 1) / maxStoredBlock);
    std::uint8_t *at = out;
    for (std::size_t block = 0, from = 0; block < blocks; ++block) {
        const std::size_t length = std::min(maxStoredBlock, size - from);
        *at++ = last && block == blocks - 1 ? 1 : 0;
        *at++ = std::uint8_t(length);
        *at++ = std::uint8_t(length >> 8);
        *at++ = std::uint8_t(~length);
        *at++ = std::uint8_t(~length >> 8);
        if (length) // an empty band may come without memory
            std::memcpy(at, band + from, length);
        at += length;
        from += length;
    }
    return std::size_t(at - out);
}

std::size_t storedSize(std::size_t size)
{
    return size
        + std::max<std::size_t>(1, (size + maxStoredBlock - 1) / maxStoredBlock) * storedOverhead;
}

} // namespace

bool DeflateBands::reserve(std::size_t size)
{
    // A band costs at most its stored form: a coded block is only chosen
    // when it is smaller.
    const std::size_t stored = storedSize(size);
    try {
        out.makeRoom(stored + writeSlack);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool DeflateBands::compress(const std::uint8_t *band, std::size_t size, bool last)
{
    if (!reserve(size))
        return false;

    // Runs first; copies from farther back only where they pay.
    Counter runs;
    tokenize(band, size, nullptr, runs);
    runs.fold();
    runs.literal[endOfBlock] = 1;
    const DynamicCode runCode(runs.literal, runs.distance);
    // On the stack: a table on the heap for every band in flight slows
    // every write, even those that never search.
    std::uint32_t table[matchTableSize];
    std::uint32_t *search = nullptr;
    std::optional<DynamicCode> matchCode;
    if (worthSearching(band, size, runs, runCode, table)) {
        Counter matches;
        tokenize(band, size, table, matches);
        matches.fold();
        matches.literal[endOfBlock] = 1;
        matchCode.emplace(matches.literal, matches.distance);
        if (matchCode->bits() < runCode.bits())
            search = table;
    }
    const DynamicCode &code = search ? *matchCode : runCode;

    const std::size_t flushMarker = last ? 0 : storedOverhead; // at most a byte for the header
    if (storedSize(size) <= std::size_t((code.bits() + 7) / 8) + flushMarker) {
        outSize = storeBand(band, size, last, out.data());
        return true;
    }
    outSize = writeBlock(band, size, last, code, search);
    return true;
}

std::size_t DeflateBands::writeBlock(const std::uint8_t *band, std::size_t size, bool last,
                                     const DynamicCode &code, std::uint32_t *search)
{
    BitWriter header(out.data());
    code.writeHeader(header, last);
    // A writer the header's function never saw, so its state can stay in
    // registers: a store through the one it saw might change it.
    BitWriter bits = header;
    Emitter emitter(bits, code);
    tokenize(band, size, search, emitter);
    bits.put(code.literalCodes[endOfBlock], code.literalLengths[endOfBlock]);
    if (last)
        return bits.finish();
    // An empty stored block: its three header bits, zeros to the byte
    // boundary, its length and the length's complement.
    bits.put(0, 3);
    const std::size_t written = bits.finish();
    static constexpr std::uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out.data() + written, emptyStored, 4);
    return written + 4;
}

} // namespace png
