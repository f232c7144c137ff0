#pragma once

#include "png/scratch.h"

#include <cstddef>
#include <cstdint>

namespace png {

namespace deflate {
class DynamicCode;
}

// One raw deflate stream compressed a band at a time, so a big picture never
// needs a compressed copy of itself in memory, and bands can be compressed on
// several cores. Each band is one block coded with its own Huffman code, and
// runs of a repeated byte become copies of the byte before (filtered rows of
// screenshots are mostly small values and runs of zeros; searching for longer
// matches costs five times the time for a few percent). Only where runs leave
// many literals and a sample shows copies from farther back paying, as in
// checkerboards, gradients and dither, is the band searched for them. Every
// band but the last ends with an empty stored block, the marker a streaming
// compressor writes on a flush, so the bands end on a byte boundary and join
// into one stream as they are.
class DeflateBands
{
public:
    // Makes room for the output of a band of up to `size` bytes ahead, so
    // compressing it needs no more memory; false when there is none.
    bool reserve(std::size_t size);

    // Compresses the next band; the bytes stay valid until the next call.
    // False when memory runs out.
    bool compress(const std::uint8_t *data, std::size_t size, bool last);
    const std::uint8_t *data() const { return out.data(); }
    std::size_t size() const { return outSize; }

private:
    // The block's bytes; `search` is the match finder's table, or null for
    // runs alone.
    std::size_t writeBlock(const std::uint8_t *band, std::size_t size, bool last,
                           const deflate::DynamicCode &code, std::uint32_t *search);

    Scratch out;
    std::size_t outSize = 0;
};

} // namespace png
