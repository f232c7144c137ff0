#include "png/deflatebands.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <new>

namespace png {

namespace {

constexpr int literalSymbols = 286; // 256 bytes, end of block, 29 lengths
constexpr int endOfBlock = 256;
constexpr int lengthCodeSymbols = 19;
constexpr int maxCodeBits = 15;
constexpr int maxLengthCodeBits = 7;
constexpr std::size_t minRun = 3, maxRun = 258;
constexpr std::size_t maxStoredBlock = 65535;
// A stored block's header byte, its length and the length's complement.
constexpr std::size_t storedOverhead = 5;
// Whole words go out past the last byte.
constexpr std::size_t writeSlack = 8;

// The length symbol, its extra bits and their value for each copy length,
// and the extra bits of each length symbol.
struct LengthCode
{
    std::uint16_t symbol[maxRun + 1];
    std::uint8_t extraBits[maxRun + 1];
    std::uint8_t extra[maxRun + 1];
    std::uint8_t symbolExtraBits[29];

    constexpr LengthCode() : symbol(), extraBits(), extra(), symbolExtraBits()
    {
        constexpr int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr int bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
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
constexpr LengthCode lengthCode;

std::uint64_t load64(const std::uint8_t *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// Calls literals(bytes, count) and run(length) for the band's bytes in order.
// A run is a copy of the byte just before, three to 258 bytes long; one
// begins wherever a byte is followed by three more like it. Eight bytes are
// tested at once, so noise costs no branch per byte.
template <class Sink> inline void tokenize(const std::uint8_t *bytes, std::size_t size, Sink &sink)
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
        std::size_t end = i + 1 + minRun;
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
        for (; run >= minRun; run -= std::min(run, maxRun))
            sink.run(std::min(run, maxRun));
        // The one or two bytes left over are plain bytes.
        i = end - run;
    }
}

// Code lengths of a prefix code for `counts`, none longer than `limit`: a
// Huffman code, built again from coarser counts until it fits the limit. A
// lone symbol gets a partner, so every code is complete.
void codeLengths(const std::uint32_t *counts, int symbols, int limit, std::uint8_t *lengths)
{
    std::memset(lengths, 0, std::size_t(symbols));
    int used[literalSymbols];
    int n = 0;
    for (int s = 0; s < symbols; ++s)
        if (counts[s])
            used[n++] = s;
    if (n < 2) {
        const int one = n ? used[0] : 0;
        lengths[one] = 1;
        lengths[one ? 0 : 1] = 1;
        return;
    }
    std::sort(used, used + n,
              [&](int a, int b) { return counts[a] != counts[b] ? counts[a] < counts[b] : a < b; });
    std::uint64_t weight[2 * literalSymbols];
    int parent[2 * literalSymbols];
    int depth[2 * literalSymbols];
    for (int shift = 0;; ++shift) {
        for (int i = 0; i < n; ++i)
            weight[i] = std::max<std::uint64_t>(1, counts[used[i]] >> shift);
        // Leaves and joined nodes both come out in order of weight, so the two
        // lightest are always at the front of one queue or the other.
        int leaf = 0, node = n;
        for (int next = n; next < 2 * n - 1; ++next) {
            int pick[2];
            for (int &p : pick)
                p = leaf < n && (node >= next || weight[leaf] <= weight[node]) ? leaf++ : node++;
            weight[next] = weight[pick[0]] + weight[pick[1]];
            parent[pick[0]] = parent[pick[1]] = next;
        }
        depth[2 * n - 2] = 0;
        int deepest = 0;
        for (int i = 2 * n - 3; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < n; ++i)
                lengths[used[i]] = std::uint8_t(depth[i]);
            return;
        }
    }
}

// The canonical codes for `lengths`, bit-reversed, since deflate sends codes
// from their first bit on and the writer fills words from the low end.
void canonicalCodes(const std::uint8_t *lengths, int symbols, std::uint16_t *codes)
{
    int count[maxCodeBits + 1] = {};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int next[maxCodeBits + 2] = {};
    for (int bits = 1, code = 0; bits <= maxCodeBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int bits = lengths[s];
        if (!bits) {
            codes[s] = 0;
            continue;
        }
        const int code = next[bits]++;
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((code >> b) & 1) << (bits - 1 - b);
        codes[s] = std::uint16_t(reversed);
    }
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

// The code lengths of both codes, sent as the code length alphabet with its
// repeat symbols: 16 repeats the last length 3 to 6 times, 17 and 18 give
// 3 to 10 and 11 to 138 zeros.
struct LengthRuns
{
    int count = 0;
    std::uint8_t symbol[literalSymbols + 2];
    std::uint8_t extra[literalSymbols + 2];

    void add(int s, int value = 0)
    {
        symbol[count] = std::uint8_t(s);
        extra[count++] = std::uint8_t(value);
    }

    explicit LengthRuns(const std::uint8_t *lengths, int total)
    {
        for (int i = 0; i < total;) {
            const std::uint8_t value = lengths[i];
            int run = 1;
            while (i + run < total && lengths[i + run] == value)
                ++run;
            i += run;
            if (value == 0) {
                for (; run >= 11; run -= std::min(run, 138))
                    add(18, std::min(run, 138) - 11);
                if (run >= 3) {
                    add(17, run - 3);
                    run = 0;
                }
            } else {
                add(value);
                --run;
                for (; run >= 3; run -= std::min(run, 6))
                    add(16, std::min(run, 6) - 3);
            }
            for (; run > 0; --run)
                add(value);
        }
    }
};

constexpr int lengthRunExtraBits[lengthCodeSymbols]
    = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::uint8_t lengthCodeOrder[lengthCodeSymbols]
    = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Counter
{
    std::uint32_t *counts;
    void literals(const std::uint8_t *bytes, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            ++counts[bytes[k]];
    }
    void run(std::size_t length) { ++counts[lengthCode.symbol[length]]; }
};

// A run's length symbol, extra bits and distance (one, whose code is a single
// zero bit), ready to send as one value.
struct Emitter
{
    BitWriter &bits;
    const std::uint16_t *codes;
    const std::uint8_t *lengths;
    std::uint32_t runCode[maxRun + 1];
    std::uint8_t runBits[maxRun + 1];

    Emitter(BitWriter &bits, const std::uint16_t *codes, const std::uint8_t *lengths)
        : bits(bits), codes(codes), lengths(lengths)
    {
        for (std::size_t length = minRun; length <= maxRun; ++length) {
            const int symbol = lengthCode.symbol[length];
            runCode[length] = std::uint32_t(codes[symbol])
                | std::uint32_t(lengthCode.extra[length]) << lengths[symbol];
            runBits[length] = std::uint8_t(lengths[symbol] + lengthCode.extraBits[length] + 1);
        }
    }
    // Three codes of up to 15 bits fit between two flushes.
    void literals(const std::uint8_t *bytes, std::size_t count)
    {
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
        bits.put(runCode[length], runBits[length]);
        bits.flush();
    }
};

} // namespace

bool DeflateBands::reserve(std::size_t size)
{
    // A band costs at most its stored form: a coded block is only chosen
    // when it is smaller.
    const std::size_t stored = size + (size / maxStoredBlock + 1) * storedOverhead;
    try {
        if (out.size() < stored + writeSlack)
            out.resize(stored + writeSlack);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool DeflateBands::compress(const std::uint8_t *band, std::size_t size, bool last)
{
    if (!reserve(size))
        return false;

    std::uint32_t counts[literalSymbols] = {};
    Counter counter{counts};
    tokenize(band, size, counter);
    counts[endOfBlock] = 1;

    std::uint8_t lengths[literalSymbols + 2];
    codeLengths(counts, literalSymbols, maxCodeBits, lengths);
    int literalCount = literalSymbols;
    while (literalCount > 257 && lengths[literalCount - 1] == 0)
        --literalCount;
    // Every copy is one byte back: distance code 0. Its partner keeps the
    // code complete, which every decoder accepts.
    constexpr int distanceCount = 2;
    lengths[literalCount] = lengths[literalCount + 1] = 1;

    const LengthRuns runs(lengths, literalCount + distanceCount);
    std::uint32_t runCounts[lengthCodeSymbols] = {};
    for (int i = 0; i < runs.count; ++i)
        ++runCounts[runs.symbol[i]];
    std::uint8_t runLengths[lengthCodeSymbols];
    codeLengths(runCounts, lengthCodeSymbols, maxLengthCodeBits, runLengths);
    int orderCount = lengthCodeSymbols;
    while (orderCount > 4 && runLengths[lengthCodeOrder[orderCount - 1]] == 0)
        --orderCount;

    std::uint64_t blockBits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(orderCount);
    for (int s = 0; s < lengthCodeSymbols; ++s)
        blockBits
            += std::uint64_t(runCounts[s]) * std::uint64_t(runLengths[s] + lengthRunExtraBits[s]);
    for (int s = 0; s < literalSymbols; ++s) {
        // A copy's length symbol brings extra bits and the distance code.
        const std::uint64_t copyBits
            = s > endOfBlock ? lengthCode.symbolExtraBits[s - endOfBlock - 1] + 1u : 0u;
        blockBits += std::uint64_t(counts[s]) * (lengths[s] + copyBits);
    }
    const std::size_t flushMarker = last ? 0 : storedOverhead; // at most a byte for the header
    const std::size_t coded = std::size_t((blockBits + 7) / 8) + flushMarker;
    const std::size_t storedBlocks
        = std::max<std::size_t>(1, (size + maxStoredBlock - 1) / maxStoredBlock);
    const std::size_t stored = size + storedBlocks * storedOverhead;

    if (stored <= coded) {
        std::uint8_t *at = out.data();
        for (std::size_t block = 0, from = 0; block < storedBlocks; ++block) {
            const std::size_t length = std::min(maxStoredBlock, size - from);
            *at++ = last && block == storedBlocks - 1 ? 1 : 0;
            *at++ = std::uint8_t(length);
            *at++ = std::uint8_t(length >> 8);
            *at++ = std::uint8_t(~length);
            *at++ = std::uint8_t(~length >> 8);
            if (length) // an empty band may come without memory
                std::memcpy(at, band + from, length);
            at += length;
            from += length;
        }
        outSize = std::size_t(at - out.data());
        return true;
    }

    std::uint16_t codes[literalSymbols] = {}; // the copy table reads unused lengths too
    canonicalCodes(lengths, literalCount, codes);
    std::uint16_t runCodes[lengthCodeSymbols];
    canonicalCodes(runLengths, lengthCodeSymbols, runCodes);

    BitWriter bits(out.data());
    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2); // dynamic Huffman codes
    bits.put(std::uint64_t(literalCount - 257), 5);
    bits.put(distanceCount - 1, 5);
    bits.put(std::uint64_t(orderCount - 4), 4);
    bits.flush();
    for (int i = 0; i < orderCount; ++i) {
        bits.put(runLengths[lengthCodeOrder[i]], 3);
        bits.flush();
    }
    for (int i = 0; i < runs.count; ++i) {
        const int s = runs.symbol[i];
        bits.put(runCodes[s], runLengths[s]);
        bits.put(runs.extra[i], lengthRunExtraBits[s]);
        bits.flush();
    }
    Emitter emitter(bits, codes, lengths);
    tokenize(band, size, emitter);
    bits.put(codes[endOfBlock], lengths[endOfBlock]);
    if (!last) {
        // An empty stored block: its three header bits, zeros to the byte
        // boundary, its length and the length's complement.
        bits.put(0, 3);
        outSize = bits.finish();
        static constexpr std::uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(out.data() + outSize, emptyStored, 4);
        outSize += 4;
    } else {
        outSize = bits.finish();
    }
    return true;
}

} // namespace png
