// Inflating the joined picture data of a PNG file into its filtered rows:
// through ISA-L where the build found it, about 1.4 times libdeflate's speed,
// and through libdeflate elsewhere. One backend per file, chosen in CMake.
#pragma once

#include <cstddef>
#include <cstdint>

namespace png {

// What a zlib stream over the whole of `in` gives into `outSize` bytes.
enum class Inflated {
    // Exactly `outSize` bytes, the checksum right, the stream ending where
    // `in` ends.
    Done,
    // A stream that would give more bytes than the rows hold, or that ends
    // before `in` does: Qt reads past or ignores such data, so Qt decides.
    NotHandled,
    // A bad header, stream or checksum, or fewer bytes than the rows.
    Corrupt,
    NoMemory,
};

// The reader's inflater. OSTREL_PNG_INFLATE=libdeflate sends every stream
// through libdeflate instead, to chase a fault or compare; asked on every
// call, so a test can turn it on and off. Never writes outside `out`.
Inflated inflatePictureData(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                            std::size_t outSize);

// libdeflate's verdict, built everywhere: the inflater without ISA-L, and
// the judge of every stream ISA-L does not finish cleanly, so that both
// give the same outcome on every broken or unusual stream.
Inflated inflateWithLibdeflate(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                               std::size_t outSize);

} // namespace png
