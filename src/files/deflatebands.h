#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace files {

// One raw deflate stream compressed a band at a time, so a big picture never
// needs a compressed copy of itself in memory. libdeflate compresses whole
// buffers only and ends each with a final block; every band but the last has
// that flag cleared and is byte-aligned with an empty stored block (the
// 00 00 FF FF marker a streaming compressor writes on a flush), so the bands
// join into one stream. Bands do not see each other's data as matches.
class DeflateBands
{
public:
    explicit DeflateBands(int level);
    ~DeflateBands();
    DeflateBands(const DeflateBands &) = delete;
    DeflateBands &operator=(const DeflateBands &) = delete;

    // False when the compressor could not be made (no memory).
    bool isValid() const { return compressor != nullptr; }

    // Makes room for the output of a band of up to `size` bytes ahead, so
    // compressing it needs no more memory; false when there is none.
    bool reserve(std::size_t size);

    // Compresses the next band; the bytes stay valid until the next call.
    // False when memory runs out or the compressor's output cannot be joined.
    bool compress(const std::uint8_t *data, std::size_t size, bool last);
    const std::uint8_t *data() const { return out.data(); }
    std::size_t size() const { return outSize; }

private:
    libdeflate_compressor *compressor = nullptr;
    std::vector<std::uint8_t> out;
    std::size_t outSize = 0;
};

} // namespace files
