#include "png/inflateparts.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace png::parts {

void Parts::work(std::size_t k)
{
    Part &part = parts[k];
    for (std::size_t i = 0; i < windowSize; ++i)
        part.wide[i] = std::uint16_t(firstMarker + i);
    BitReader bits(in, inSize, 0);
    const bool sound = search(k, *part.codes, bits) && decodeRest(k, bits, *part.codes);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        part.length = part.wideLength() + part.narrowLength();
        part.decoded = true;
        part.failed = !sound;
    }
    changed.notify_all();
    const bool placed = sound && place(k);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        part.placed = true;
        part.failed = !placed;
    }
    changed.notify_all();
}

// The first block the part can start at: a sound dynamic header whose block
// decodes, from the part's own window on. `bits` is left behind that block.
bool Parts::search(std::size_t k, Codes &codes, BitReader &bits)
{
    Part &part = parts[k];
    const std::uint64_t to = k + 1 < parts.size() ? parts[k + 1].from : std::uint64_t(inSize) * 8;
    std::uint64_t bit = part.from;
    bool found = false;
    while (!abandon && (bit = deflate::findDynamicBlock(in, inSize, bit, to)) < to) {
        bits = BitReader(in, inSize, bit);
        part.wideAt = windowSize;
        if (decodeGrowing(part, bits, codes) == Block::Done) {
            found = true;
            break;
        }
        ++bit;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        part.start = bit;
        part.found = found;
        part.searched = true;
    }
    changed.notify_all();
    return found;
}

// From behind the part's first block to the next part's first block, or
// the end of the stream.
bool Parts::decodeRest(std::size_t k, BitReader &bits, Codes &codes)
{
    Part &part = parts[k];
    Block block = Block::Done;
    for (;;) {
        if (!part.narrow && block != Block::Broken)
            narrowDown(part);
        const Next next = after(k, bits.position(), block);
        if (next == Next::Fail)
            return false;
        if (next == Next::Stop)
            break;
        block = decodeGrowing(part, bits, codes);
    }
    part.end = bits.position();
    return true;
}

// Goes on in bytes once the last window holds no marker: whatever follows
// copies only from bytes the part decoded itself.
void Parts::narrowDown(Part &part)
{
    if (part.wideLength() < windowSize)
        return;
    const std::uint16_t *window = part.wide + part.wideAt - windowSize;
    std::uint16_t markers = 0;
    for (std::size_t i = 0; i < windowSize; ++i)
        markers |= window[i];
    if (markers >= firstMarker)
        return;
    part.narrow = part.narrowSpace;
    part.narrowRoom = part.narrowSpaceRoom;
    std::copy(window, window + windowSize, part.narrow);
    part.narrowAt = windowSize;
}

// One block into the part's output, its room grown for as long as the
// block needs more and the output can hold it.
Block Parts::decodeGrowing(Part &part, BitReader &bits, Codes &codes)
{
    for (;;) {
        const BitReader start = bits;
        const Block block = part.narrow
            ? deflate::decodeBlock(bits, codes, part.narrow, part.narrowAt, part.narrowRoom)
            : deflate::decodeBlock(bits, codes, part.wide, part.wideAt, part.wideRoom);
        if (block != Block::Full)
            return block;
        bits = start;
        if (!grow(part))
            return Block::Broken;
    }
}

namespace {

// Twice `room`, at most `most`, in fresh memory holding out[0, at); false
// where it cannot grow or memory is short.
template <typename Output>
bool growInto(std::unique_ptr<Output[]> &owner, Output *&out, std::size_t at, std::size_t &room,
              std::size_t most)
{
    const std::size_t grown = std::min(most, room * 2);
    if (grown <= room)
        return false;
    std::unique_ptr<Output[]> bigger(new (std::nothrow) Output[grown]);
    if (!bigger)
        return false;
    std::copy(out, out + at, bigger.get());
    owner = std::move(bigger);
    out = owner.get();
    room = grown;
    return true;
}

} // namespace

// More room for the part's output, which never outgrows the stream's.
bool Parts::grow(Part &part)
{
    if (part.narrow)
        return growInto(part.grownNarrow, part.narrow, part.narrowAt, part.narrowRoom,
                        windowSize + outSize - part.wideLength());
    return growInto(part.grownWide, part.wide, part.wideAt, part.wideRoom, windowSize + outSize);
}

// Whether part k ends at `position`, the bit after a block: where the next
// part's first block starts, or after the stream's last block.
Parts::Next Parts::after(std::size_t k, std::uint64_t position, Block block)
{
    if ((block != Block::Done && block != Block::Last) || abandon)
        return Next::Fail;
    const bool lastPart = k + 1 == parts.size();
    if (block == Block::Last)
        return lastPart ? Next::Stop : Next::Fail;
    if (lastPart || position < parts[k + 1].from)
        return Next::Go;
    const std::uint64_t next = startOf(k + 1);
    if (position < next)
        return Next::Go;
    return position == next ? Next::Stop : Next::Fail;
}

// Where part k's first block starts, once its search is done; no bit at all
// when it found none.
std::uint64_t Parts::startOf(std::size_t k)
{
    if (!waitFor([&] { return parts[k].searched; }))
        return 0;
    const std::lock_guard<std::mutex> lock(mutex);
    return parts[k].found ? parts[k].start : 0;
}

// Where the 32 KiB before part k end, as final bytes, and where part k
// starts in the output; null when a part before it failed. The part before
// keeps them at the end of its bytes once it narrowed down; else they are
// read from the output once that part is in its place.
const std::uint8_t *Parts::windowBefore(std::size_t k, std::size_t &offset)
{
    const Part &before = parts[k - 1];
    bool sound = true;
    const bool ready = waitFor([&] {
        for (std::size_t i = 0; i < k; ++i) {
            if (parts[i].failed) {
                sound = false;
                return true;
            }
            if (!parts[i].decoded)
                return false;
        }
        return before.narrow || before.placed;
    });
    if (!ready || !sound)
        return nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    offset = 0;
    for (std::size_t i = 0; i < k; ++i)
        offset += parts[i].length;
    return before.narrow ? before.narrow + before.narrowAt : out + offset;
}

// Part k in its place, its markers replaced by the bytes they stand for.
bool Parts::place(std::size_t k)
{
    std::size_t offset = 0;
    const std::uint8_t *const windowEnd = windowBefore(k, offset);
    Part &part = parts[k];
    if (!windowEnd || part.length > outSize - offset)
        return false;
    const std::size_t wide = part.wideLength();
    const std::uint16_t *from = part.wide + windowSize;
    std::uint8_t *to = out + offset;
    for (std::size_t j = 0; j < wide; ++j) {
        const std::uint16_t value = from[j];
        if (value < firstMarker) {
            to[j] = std::uint8_t(value);
            continue;
        }
        const std::size_t back = windowSize - (value - firstMarker);
        if (back > offset)
            return false; // a copy from before the stream
        to[j] = *(windowEnd - back);
    }
    if (part.narrow)
        std::memcpy(to + wide, part.narrow + windowSize, part.narrowLength());
    part.adler = libdeflate_adler32(1, to, part.length);
    return true;
}

} // namespace png::parts
