#include "png/deflatecode.h"

namespace png::deflate {

namespace {

constexpr int maxCodeBits = 15;
constexpr int maxLengthCodeBits = 7;
constexpr int lengthRunExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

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
        codes[s] = std::uint16_t(reversed(unsigned(next[bits]++), unsigned(bits)));
    }
}

} // namespace

DynamicCode::DynamicCode(const std::uint32_t *literalCounts, const std::uint32_t *distanceCounts)
{
    codeLengths(literalCounts, literalSymbols, maxCodeBits, literalLengths);
    codeLengths(distanceCounts, distanceSymbols, maxCodeBits, distanceLengths);
    while (literalCount > 257 && literalLengths[literalCount - 1] == 0)
        --literalCount;
    // A block without copies still sends two distance codes: a complete
    // code, which every decoder accepts.
    while (distanceCount > 2 && distanceLengths[distanceCount - 1] == 0)
        --distanceCount;
    canonicalCodes(literalLengths, literalCount, literalCodes);
    canonicalCodes(distanceLengths, distanceCount, distanceCodes);
    planHeader();

    for (int s = 0; s < literalSymbols; ++s) {
        const std::uint64_t extra = s > endOfBlock ? lengthCode.symbolExtraBits[s - 257] : 0u;
        blockBits += std::uint64_t(literalCounts[s]) * (literalLengths[s] + extra);
    }
    for (int s = 0; s < distanceSymbols; ++s)
        blockBits += std::uint64_t(distanceCounts[s])
            * std::uint64_t(distanceLengths[s] + distanceExtraBits(s));
}

// The code lengths of both codes, sent as the code length alphabet with its
// repeat symbols: 16 repeats the last length 3 to 6 times, 17 and 18 give
// 3 to 10 and 11 to 138 zeros.
void DynamicCode::planHeader()
{
    std::uint8_t lengths[literalSymbols + distanceSymbols];
    std::memcpy(lengths, literalLengths, std::size_t(literalCount));
    std::memcpy(lengths + literalCount, distanceLengths, std::size_t(distanceCount));
    const auto add = [&](int symbol, int extra) {
        runSymbol[runCount] = std::uint8_t(symbol);
        runExtra[runCount++] = std::uint8_t(extra);
    };
    const int total = literalCount + distanceCount;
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
            add(value, 0);
            --run;
            for (; run >= 3; run -= std::min(run, 6))
                add(16, std::min(run, 6) - 3);
        }
        for (; run > 0; --run)
            add(value, 0);
    }

    std::uint32_t runCounts[lengthCodeSymbols] = {};
    for (int i = 0; i < runCount; ++i)
        ++runCounts[runSymbol[i]];
    codeLengths(runCounts, lengthCodeSymbols, maxLengthCodeBits, runLengths);
    canonicalCodes(runLengths, lengthCodeSymbols, runCodes);
    while (orderCount > 4 && runLengths[codeLengthOrder[orderCount - 1]] == 0)
        --orderCount;
    blockBits += 3 + 5 + 5 + 4 + 3 * std::uint64_t(orderCount);
    for (int s = 0; s < lengthCodeSymbols; ++s)
        blockBits
            += std::uint64_t(runCounts[s]) * std::uint64_t(runLengths[s] + lengthRunExtraBits[s]);
}

void DynamicCode::writeHeader(BitWriter &bits, bool last) const
{
    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2); // dynamic Huffman codes
    bits.put(std::uint64_t(literalCount - 257), 5);
    bits.put(std::uint64_t(distanceCount - 1), 5);
    bits.put(std::uint64_t(orderCount - 4), 4);
    bits.flush();
    for (int i = 0; i < orderCount; ++i) {
        bits.put(runLengths[codeLengthOrder[i]], 3);
        bits.flush();
    }
    for (int i = 0; i < runCount; ++i) {
        const int s = runSymbol[i];
        bits.put(runCodes[s], runLengths[s]);
        bits.put(runExtra[i], lengthRunExtraBits[s]);
        bits.flush();
    }
}

} // namespace png::deflate
