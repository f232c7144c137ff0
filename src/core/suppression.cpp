// Accepting candidates: which positions whose windows pass the counts become
// finds, given the squares of the finds before them.
#include "core/suppression.h"

#include <QtAlgorithms>

#include <algorithm>

namespace detection {

namespace {

// Finds block this many columns to their right and rows around them.
constexpr int blockedColumns = squareSize;
constexpr int blockedAbove = windowSize - 1;

// out[c] bit r becomes in[r] bit c.
void transpose64(quint64 *a)
{
    quint64 mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const quint64 t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
    }
}

// Sets bits first to last of a bit array; the range spans fewer than 64.
inline void setBits(quint64 *bits, int first, int last)
{
    const quint64 mask = ~quint64(0) >> (63 - (last - first));
    bits[first / 64] |= mask << (first % 64);
    if (last / 64 != first / 64)
        bits[last / 64] |= mask >> (64 - first % 64);
}

} // namespace

// The literal scan rejects a window holding any pixel of blue 255, and pass 1
// never leaves such a pixel, so only squares of earlier finds reject. The
// square of a find at (x0, y0) covers columns x0 to x0 + 19 and rows y0 to
// y0 + 19, so it meets every later window at columns x0 to x0 + 19 and rows
// y0 - 9 to y0 + 19. Walking the candidates in scan order and keeping those
// rows blocked for the next 20 columns accepts exactly the literal finds,
// without painting or reading a square.
QList<QPoint> acceptCandidates(const WindowCounts &counts, Suppression &memory, int width,
                               int height)
{
    QList<QPoint> finds;
    const int positions = width - scanMargin;
    const int rows = height - scanMargin;
    const int words = (positions + 63) / 64;
    const int blocks = (rows + 63) / 64;
    resizeKeeping(memory.stripColumns, size_t(64) * blocks);
    resizeKeeping(memory.blockHasCandidates, size_t(blocks));
    resizeKeeping(memory.blockedRows, size_t(blockedColumns) * blocks);
    std::fill(memory.blockedRows.begin(), memory.blockedRows.end(), 0);
    // Slots of the ring that hold rows, so a column looks at those only.
    int active[blockedColumns];
    int activeCount = 0;

    quint64 block[64];
    for (int strip = 0; strip < words; ++strip) {
        for (int b = 0; b < blocks; ++b) {
            quint64 any = 0;
            for (int r = 0; r < 64; ++r) {
                const int y = b * 64 + r;
                block[r] = y < rows ? counts.candidates[size_t(y) * words + strip] : 0;
                any |= block[r];
            }
            memory.blockHasCandidates[b] = any != 0;
            if (!any)
                continue;
            transpose64(block);
            for (int c = 0; c < 64; ++c)
                memory.stripColumns[size_t(c) * blocks + b] = block[c];
        }
        for (int c = 0; c < 64; ++c) {
            const int x = strip * 64 + c;
            if (x >= positions)
                break;
            // The finds of column x - 20 blocked through column x - 1.
            const int slot = x % blockedColumns;
            quint64 *own = memory.blockedRows.data() + size_t(slot) * blocks;
            bool ownActive = false;
            for (int i = 0; i < activeCount; ++i) {
                if (active[i] == slot) {
                    std::fill(own, own + blocks, 0);
                    active[i] = active[--activeCount];
                    break;
                }
            }
            for (int b = 0; b < blocks; ++b) {
                if (!memory.blockHasCandidates[b])
                    continue;
                quint64 open = memory.stripColumns[size_t(c) * blocks + b];
                if (!open)
                    continue;
                for (int i = 0; i < activeCount; ++i)
                    open &= ~memory.blockedRows[size_t(active[i]) * blocks + b];
                while (open) {
                    const int y = b * 64 + qCountTrailingZeroBits(open);
                    finds.append(QPoint(x, y));
                    const int first = std::max(0, y - blockedAbove);
                    const int last = std::min(rows - 1, y + squareSize - 1);
                    setBits(own, first, last);
                    if (!ownActive) {
                        active[activeCount++] = slot;
                        ownActive = true;
                    }
                    // Candidates below it in this column meet its square too.
                    open &= ~own[b];
                }
            }
        }
    }
    return finds;
}

} // namespace detection
