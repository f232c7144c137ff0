// Inflating one zlib stream in parts side by side: the parts, and what
// each does. Behind inflateInParts() only.
#pragma once

#include "png/deflatedecoder.h"
#include "png/inflate.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace png::parts {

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

// Waits under the lock until `done`, or every part is to stop: false then.
template <typename Done> bool Parts::waitFor(Done done)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return abandon || done(); });
    return !abandon;
}

} // namespace png::parts
