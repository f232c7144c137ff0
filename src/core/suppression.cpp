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

// Sets bits first to last of a bit array; the range spans fewer than 64.
inline void setBits(quint64 *bits, int first, int last)
{
    const quint64 mask = ~quint64(0) >> (63 - (last - first));
    bits[first / 64] |= mask << (first % 64);
    if (last / 64 != first / 64)
        bits[last / 64] |= mask >> (64 - first % 64);
}

// The rows finds block: the current group's columns, then the previous
// group's unions from each column on (and an empty one past the last), then
// the current group's union so far; `blocks` words each.
struct BlockedRows
{
    int blocks;
    quint64 *group;
    quint64 *rest;
    quint64 *sofar;
    // Whether any column of the current group has a find, and whether the
    // previous group's unions hold any row.
    bool groupHasFinds = false;
    bool restHasRows = false;

    size_t groupWords() const { return size_t(blockedColumns) * blocks; }

    // The group just finished becomes the previous one.
    inline void startGroup()
    {
        if (groupHasFinds || restHasRows) {
            for (int b = 0; b < blocks; ++b) {
                quint64 running = 0;
                for (int k = blockedColumns - 1; k >= 0; --k) {
                    running |= group[size_t(k) * blocks + b];
                    rest[size_t(k) * blocks + b] = running;
                }
            }
            restHasRows = groupHasFinds;
        }
        if (groupHasFinds) {
            std::fill(group, group + groupWords(), 0);
            std::fill(sofar, sofar + blocks, 0);
        }
        groupHasFinds = false;
    }

    // Accepts the open candidates of column x, the group's `column`th, whose
    // bits are `candidates`, in `rows` rows of positions.
    inline void acceptColumn(int x, int column, const quint64 *candidates,
                             const quint8 *hasCandidates, int rows, QList<QPoint> &finds)
    {
        quint64 *const own = group + size_t(column) * blocks;
        const quint64 *const restAfter = rest + size_t(column + 1) * blocks;
        bool ownHasFinds = false;
        for (int b = 0; b < blocks; ++b) {
            if (!hasCandidates[b])
                continue;
            quint64 open = candidates[b] & ~(restAfter[b] | sofar[b] | own[b]);
            while (open) {
                const int y = b * 64 + qCountTrailingZeroBits(open);
                finds.append(QPoint(x, y));
                const int first = std::max(0, y - blockedAbove);
                const int last = std::min(rows - 1, y + squareSize - 1);
                setBits(own, first, last);
                ownHasFinds = true;
                // Candidates below it in this column meet its square too.
                open &= ~own[b];
            }
        }
        if (ownHasFinds) {
            for (int b = 0; b < blocks; ++b)
                sofar[b] |= own[b];
            groupHasFinds = true;
        }
    }
};

} // namespace

// The literal scan rejects a window holding any pixel of blue 255, and pass 1
// never leaves such a pixel, so only squares of earlier finds reject. The
// square of a find at (x0, y0) covers columns x0 to x0 + 19 and rows y0 to
// y0 + 19, so it meets every later window at columns x0 to x0 + 19 and rows
// y0 - 9 to y0 + 19. Walking the candidates in scan order and keeping those
// rows blocked for the next 20 columns accepts exactly the literal finds,
// without painting or reading a square.
//
// The rows blocked at column x are the union over columns x - 19 to x.
// Columns come in groups of 20, so that union is the rest of the previous
// group after the same place, kept for the whole group, and the current one
// so far, gathered as it goes: a few words a block at every column, however
// dense the finds.
QList<QPoint> acceptCandidates(const WindowCounts &counts, Suppression &memory, int width,
                               int height)
{
    QList<QPoint> finds;
    const int positions = width - scanMargin;
    const int rows = height - scanMargin;
    const int words = (positions + 63) / 64;
    const int blocks = (rows + 63) / 64;
    const size_t groupWords = size_t(blockedColumns) * blocks;
    resizeKeeping(memory.blockedRows, 2 * groupWords + 2 * blocks);
    std::fill(memory.blockedRows.begin(), memory.blockedRows.end(), 0);
    quint64 *const group = memory.blockedRows.data();
    BlockedRows blocked{blocks, group, group + groupWords, group + 2 * groupWords + blocks};

    for (int strip = 0; strip < words; ++strip) {
        const quint8 *const hasCandidates
            = counts.blockHasCandidates.data() + size_t(strip) * blocks;
        const quint64 *const columns = counts.columnWords() + size_t(strip) * 64 * blocks;
        for (int c = 0; c < 64; ++c) {
            const int x = strip * 64 + c;
            if (x >= positions)
                break;
            const int column = x % blockedColumns;
            if (column == 0)
                blocked.startGroup();
            blocked.acceptColumn(x, column, columns + size_t(c) * blocks, hasCandidates, rows,
                                 finds);
        }
    }
    return finds;
}

} // namespace detection
