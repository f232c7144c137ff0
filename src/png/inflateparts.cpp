#include "png/inflateparts.h"

#include "memory/shortage.h"

#include <libdeflate.h>

#include <QtEndian>

#include <algorithm>
#include <new>
#include <system_error>

namespace png {

namespace parts {

namespace {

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

} // namespace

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

} // namespace parts

int inflateParts(std::size_t inSize)
{
    const unsigned cores = std::thread::hardware_concurrency();
    // Two pictures are read side by side, each with a thread unfiltering.
    const std::size_t byCores = cores >= 6 ? (cores - 2) / 2 : 1;
    return int(std::clamp<std::size_t>(std::min(byCores, inSize / parts::minPartBytes), 1,
                                       parts::maxParts));
}

Inflated inflateInParts(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                        std::size_t outSize, int parts, Progress *progress)
{
    // The header, the shortest stream and the checksum.
    if (parts < 2 || inSize < 2 + 2 + 4 || !soundZlibHeader(in))
        return Inflated::NotHandled;
    bool done = false;
    {
        parts::Parts inflater(in, inSize, out, outSize, std::min(parts, parts::maxParts), progress);
        done = inflater.run();
    }
    if (done)
        return Inflated::Done;
    if (progress)
        progress->ready(0);
    return Inflated::NotHandled;
}

} // namespace png
