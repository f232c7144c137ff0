// Inflating the joined picture data of a PNG file into its filtered rows:
// on one thread through ISA-L where the build found it, about 1.4 times
// libdeflate's speed, and through libdeflate elsewhere (one backend per
// file, chosen in CMake).
#pragma once

#include <cstddef>
#include <cstdint>

namespace png {

// Room the reader leaves behind the rows: a stream that gives more bytes
// than the rows, up to this many more, is told from one that gives the rows
// alone by every inflater.
constexpr std::size_t spareRoom = std::size_t(1) << 16;

// What a zlib stream over the whole of `in` gives for the first `outSize`
// bytes of `out`, which has room for `room` (at least `outSize`). No
// inflater writes outside out[0, room).
enum class Inflated {
    // Exactly `outSize` bytes, the checksum right, the stream ending where
    // `in` ends; or a stream that gives more than `outSize` bytes, sound as
    // far as it was read: libpng reads such a file to its rows and ignores
    // the rest, and so do we.
    Done,
    // A stream that ends before `in` does, or that gives more than `room`
    // bytes where the inflater cannot stop (libdeflate): Qt decides.
    NotHandled,
    // A bad header, stream or checksum, or fewer bytes than `outSize`.
    Corrupt,
    NoMemory,
};

// Told while inflating that out[0, bytes) is final: the inflater will
// neither write nor read those bytes again, so they may change in place
// while it goes on. Called on the inflating thread with growing counts; 0
// means the inflater starts over, and once that call returns nothing said
// before holds. An inflater that cannot tell says nothing.
class Progress
{
public:
    virtual void ready(std::size_t bytes) = 0;

protected:
    ~Progress() = default;
};

// The inflater OSTREL_PNG_INFLATE names, to chase a fault or compare:
// "libdeflate" sends every stream through libdeflate. Asked on every call,
// so a test can turn it on and off.
enum class Inflater { Default, Libdeflate };
Inflater chosenInflater();

// The two bytes before the deflate stream, held to libdeflate's rules: no
// preset dictionary, deflate with at most a 32 KiB window, and the check.
// `in` holds at least two bytes.
bool soundZlibHeader(const std::uint8_t *in);

// The reader's inflater on one thread.
Inflated inflatePictureData(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                            std::size_t outSize, std::size_t room, Progress *progress = nullptr);

// Inflates `height` filtered rows of `1 + width * channels` bytes to
// `filtered` (near the end of the picture's memory, with `room` bytes from
// there to its end) and unfilters them in
// place on a second thread as they come out, helped by more where it is
// behind once the stream is inflated, then expands them into `out` as
// unfilterRows() does. Corrupt also for a row with an unknown filter
// type, once the stream itself was sound.
Inflated inflateRows(const std::uint8_t *in, std::size_t inSize, std::uint8_t *filtered,
                     std::size_t room, std::uint8_t *out, std::size_t width, std::size_t height,
                     int channels);

// libdeflate's verdict, built everywhere: the inflater without ISA-L, and
// the judge of every stream ISA-L does not finish cleanly, so that both
// give the same outcome on every broken or unusual stream.
Inflated inflateWithLibdeflate(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                               std::size_t outSize, std::size_t room);

} // namespace png
