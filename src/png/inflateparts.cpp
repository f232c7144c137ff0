#include "memory/shortage.h"
#include "png/deflatedecoder.h"
#include "png/inflate.h"

#include <libdeflate.h>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace png {

namespace {

using deflate::BitReader;
using deflate::Block;
using deflate::Codes;
using deflate::windowSize;

// Less compressed data than this per part costs more in threads than it saves.
constexpr std::size_t minPartBytes = std::size_t(256) << 10;
constexpr int maxParts = 8;
// Inflated bytes between two reports of progress.
constexpr std::size_t progressStep = std::size_t(1) << 18;
constexpr std::uint16_t firstMarker = 256;
// Markers are gone after some 100 KiB of a part's output in screenshots.
constexpr std::size_t firstWideRoom = std::size_t(256) << 10;

std::uint32_t adlerJoined(std::uint32_t first, std::uint32_t second, std::size_t secondLength)
{
    constexpr std::uint32_t base = 65521;
    const std::uint32_t rem = std::uint32_t(secondLength % base);
    std::uint32_t sum1 = first & 0xFFFF;
    std::uint32_t sum2 = (rem * sum1) % base;
    sum1 += (second & 0xFFFF) + base - 1;
    sum2 += (first >> 16) + (second >> 16) + base - rem;
    sum1 %= base;
    sum2 %= base;
    return sum2 << 16 | sum1;
}

// One part of the stream, from the first block its search finds on. Its
// output starts in 16-bit values, behind markers for the window before it,
// and goes on in bytes once the last window of it holds no marker. Once the
// parts before it are decoded, it puts itself in its place in the output.
struct Part
{
    std::uint64_t from = 0; // where its search starts
    std::uint64_t start = 0; // its first block, once searched
    bool searched = false, found = false;
    bool decoded = false, placed = false, failed = false;
    std::uint64_t end = 0; // the bit after its last block

    // In the parts' one block of memory, or grown out of it.
    Codes *codes = nullptr;
    std::uint16_t *wide = nullptr;
    std::size_t wideAt = windowSize; // output [0, wideAt - windowSize)
    std::size_t wideRoom = 0;
    std::uint8_t *narrowSpace = nullptr;
    std::size_t narrowSpaceRoom = 0;
    std::uint8_t *narrow = nullptr; // narrowSpace, once narrowed down
    std::size_t narrowAt = 0; // output after the wide part, behind a window
    std::size_t narrowRoom = 0;
    std::unique_ptr<std::uint16_t[]> grownWide;
    std::unique_ptr<std::uint8_t[]> grownNarrow;
    std::size_t length = 0; // once decoded
    std::uint32_t adler = 1; // once placed

    std::size_t wideLength() const { return wideAt - windowSize; }
    std::size_t narrowLength() const { return narrow ? narrowAt - windowSize : 0; }
};

class Parts
{
public:
    Parts(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out, std::size_t outSize,
          int count, Progress *progress);
    ~Parts();
    bool run();

private:
    enum class Next { Go, Stop, Fail };

    void work(std::size_t k);
    bool search(std::size_t k, Codes &codes, BitReader &bits);
    bool decodeRest(std::size_t k, BitReader &bits, Codes &codes);
    void narrowDown(Part &part);
    Block decodeGrowing(Part &part, BitReader &bits, Codes &codes);
    bool grow(Part &part);
    Next after(std::size_t k, std::uint64_t position, Block block);
    std::uint64_t startOf(std::size_t k);
    bool allocate();
    bool decodeFirst(Codes &codes);
    bool place(std::size_t k);
    const std::uint8_t *windowBefore(std::size_t k, std::size_t &offset);
    bool join(std::size_t k, std::size_t &offset);
    void sumUpTo(std::size_t bytes);
    bool trailerHolds();
    template <typename Done> bool waitFor(Done done);

    const std::uint8_t *const in;
    const std::size_t inSize;
    std::uint8_t *const out;
    const std::size_t outSize;
    Progress *const progress;

    std::vector<Part> parts;
    // One block for every part, so that it costs one mapping and one return.
    std::unique_ptr<std::uint8_t[]> block;
    std::vector<std::thread> threads;
    std::atomic<bool> abandon{false};
    std::mutex mutex;
    std::condition_variable changed;

    std::uint32_t adler = 1;
    std::size_t summed = 0; // out[0, summed) is in `adler`
    std::size_t told = 0;
};

Parts::Parts(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out, std::size_t outSize,
             int count, Progress *progress)
    : in(in), inSize(inSize), out(out), outSize(outSize), progress(progress), parts(count)
{
    for (std::size_t k = 0; k < parts.size(); ++k)
        parts[k].from = std::uint64_t(inSize) * 8 * k / parts.size();
    parts[0].from = parts[0].start = 16; // behind the zlib header
}

Parts::~Parts()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        abandon = true;
    }
    changed.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    // Giving back the parts' pages takes as long as a part's decoding, and
    // nothing waits for it.
    if (memory::available(memory::Need::Thread)) {
        try {
            std::thread([kept = std::move(block)]() mutable { kept.reset(); }).detach();
        } catch (const std::system_error &) { }
    }
}

// Waits under the lock until `done`, or every part is to stop: false then.
template <typename Done> bool Parts::waitFor(Done done)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return abandon || done(); });
    return !abandon;
}

// Each part's tables and first output space, carved from one block: room
// for half as much again as its share of the output, and for 16-bit values
// as far as markers usually last. A part that needs more grows its space.
bool Parts::allocate()
{
    const std::size_t codesSpace = (sizeof(Codes) + 63) / 64 * 64;
    const std::size_t share = outSize / parts.size();
    const std::size_t wideRoom = windowSize + std::min(outSize, std::max(firstWideRoom, share / 2));
    const std::size_t narrowRoom
        = windowSize + std::min(outSize, share + share / 2 + (std::size_t(1) << 16));
    const std::size_t wideSpace = (wideRoom * 2 + 63) / 64 * 64;
    const std::size_t narrowSpace = (narrowRoom + 63) / 64 * 64;
    const std::size_t each = codesSpace + wideSpace + narrowSpace;
    try {
        block.reset(new std::uint8_t[codesSpace + each * (parts.size() - 1)]);
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::uint8_t *at = block.get();
    for (Part &part : parts) {
        part.codes = new (at) Codes;
        at += codesSpace;
        if (&part == &parts[0])
            continue;
        part.wide = reinterpret_cast<std::uint16_t *>(at);
        part.wideRoom = wideRoom;
        part.narrowSpace = at + wideSpace;
        part.narrowSpaceRoom = narrowRoom;
        at += wideSpace + narrowSpace;
    }
    return true;
}

bool Parts::run()
{
    if (!allocate())
        return false;
    try {
        for (std::size_t k = 1; k < parts.size(); ++k) {
            if (!memory::available(memory::Need::Thread))
                return false;
            threads.emplace_back([this, k] { work(k); });
        }
    } catch (const std::system_error &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    const bool first = decodeFirst(*parts[0].codes);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        parts[0].decoded = parts[0].placed = true;
        parts[0].failed = !first;
    }
    changed.notify_all();
    if (!first)
        return false;
    std::size_t offset = parts[0].length;
    for (std::size_t k = 1; k < parts.size(); ++k)
        if (!join(k, offset))
            return false;
    return offset == outSize && trailerHolds();
}

// The first part inflates straight into `out`, reporting as it goes.
bool Parts::decodeFirst(Codes &codes)
{
    BitReader bits(in, inSize, parts[0].start);
    std::size_t at = 0;
    for (;;) {
        const Block block = deflate::decodeBlock(bits, codes, out, at, outSize);
        if (progress && at >= told + progressStep + windowSize) {
            sumUpTo(at - windowSize);
            told = at - windowSize;
            progress->ready(told);
        }
        const Next next = after(0, bits.position(), block);
        if (next == Next::Fail)
            return false;
        if (next == Next::Stop)
            break;
    }
    parts[0].end = bits.position();
    parts[0].length = at;
    sumUpTo(at);
    return true;
}

void Parts::work(std::size_t k)
{
    Part &part = parts[k];
    for (std::size_t i = 0; i < windowSize; ++i)
        part.wide[i] = std::uint16_t(firstMarker + i);
    BitReader bits(in, inSize, 0);
    const bool sound = search(k, *part.codes, bits) && decodeRest(k, bits, *part.codes);
    if (!sound)
        part.narrow = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!part.searched)
            part.searched = true;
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

// Twice the room, in fresh memory with the output so far; false where the
// output could not hold more or memory is short.
bool Parts::grow(Part &part)
{
    if (part.narrow) {
        const std::size_t most = windowSize + outSize - part.wideLength();
        const std::size_t room = std::min(most, part.narrowRoom * 2);
        if (room <= part.narrowRoom)
            return false;
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[room]);
        if (!grown)
            return false;
        std::copy(part.narrow, part.narrow + part.narrowAt, grown.get());
        part.grownNarrow = std::move(grown);
        part.narrow = part.grownNarrow.get();
        part.narrowRoom = room;
        return true;
    }
    const std::size_t room = std::min(windowSize + outSize, part.wideRoom * 2);
    if (room <= part.wideRoom)
        return false;
    std::unique_ptr<std::uint16_t[]> grown(new (std::nothrow) std::uint16_t[room]);
    if (!grown)
        return false;
    std::copy(part.wide, part.wide + part.wideAt, grown.get());
    part.grownWide = std::move(grown);
    part.wide = part.grownWide.get();
    part.wideRoom = room;
    return true;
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
            if (parts[i].failed)
                return !(sound = false);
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

// Part k's bytes joined to those before it: their checksum, and a report.
bool Parts::join(std::size_t k, std::size_t &offset)
{
    Part &part = parts[k];
    if (!waitFor([&] { return part.placed; }))
        return false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (part.failed)
            return false;
    }
    adler = adlerJoined(adler, part.adler, part.length);
    offset += part.length;
    summed = offset;
    if (progress && offset > told + windowSize) {
        told = offset - windowSize;
        progress->ready(told);
    }
    return true;
}

// The checksum covers out[0, bytes) from the bytes as inflated, before any
// report lets them change.
void Parts::sumUpTo(std::size_t bytes)
{
    if (bytes > summed) {
        adler = libdeflate_adler32(adler, out + summed, bytes - summed);
        summed = bytes;
    }
}

// The checksum behind the last block, ending where `in` ends.
bool Parts::trailerHolds()
{
    const std::uint64_t end = parts.back().end;
    const std::size_t at = std::size_t((end + 7) / 8);
    return at <= inSize && inSize - at == 4 && qFromBigEndian<quint32>(in + at) == adler;
}

} // namespace

int inflateParts(std::size_t inSize)
{
    const unsigned cores = std::thread::hardware_concurrency();
    // Two pictures are read side by side, each with a thread unfiltering.
    const std::size_t byCores = cores >= 6 ? (cores - 2) / 2 : 1;
    return int(std::clamp<std::size_t>(std::min(byCores, inSize / minPartBytes), 1, maxParts));
}

Inflated inflateInParts(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                        std::size_t outSize, int parts, Progress *progress)
{
    // The header as the other inflaters take it, and a 32 KiB window.
    if (parts < 2 || inSize < 2 + 2 + 4 || (unsigned(in[0]) << 8 | in[1]) % 31 != 0 || in[0] != 0x78
        || (in[1] & 0x20))
        return Inflated::NotHandled;
    bool done = false;
    {
        Parts inflater(in, inSize, out, outSize, std::min(parts, maxParts), progress);
        done = inflater.run();
    }
    if (done)
        return Inflated::Done;
    if (progress)
        progress->ready(0);
    return Inflated::NotHandled;
}

} // namespace png
