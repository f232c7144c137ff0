#include "png/inflate.h"

#include "processor/instructionsets.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <new>

namespace png {

namespace {

// ISA-L counts its buffers in 32 bits; larger ones are handed on in steps.
constexpr std::size_t maxStep = std::size_t(1) << 30;
// Inflated bytes between two reports of progress: a few rows, still in the
// cache when the rows are unfiltered.
constexpr std::size_t progressStep = std::size_t(1) << 18;
// ISA-L looks back at most its 32 KiB window into the output; twice that
// stays clear of the bytes it still reads.
constexpr std::size_t lookBack = 2 * ISAL_DEF_HIST_SIZE;

} // namespace

Inflated inflatePictureData(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                            std::size_t outSize, std::size_t room, Progress *progress)
{
    // The header, the shortest stream and the checksum.
    if (chosenInflater() == Inflater::Libdeflate || inSize < 2 + 2 + 4 || !soundZlibHeader(in))
        return inflateWithLibdeflate(in, inSize, out, outSize, room);
    const std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state);
    if (!state)
        return Inflated::NoMemory;
    isal_inflate_init(state.get());
    // The raw stream after the header, then the checksum checked against the
    // four bytes behind it.
    state->crc_flag = ISAL_ZLIB_NO_HDR_VER;
    state->next_in = const_cast<std::uint8_t *>(in + 2);
    state->next_out = out;
    const std::uint8_t *const inEnd = in + inSize;
    const std::uint8_t *const rowsEnd = out + outSize, *const outEnd = out + room;
    int status = ISAL_DECOMP_OK;
    std::size_t told = 0; // bytes reported final
    for (;;) {
        state->avail_in = std::uint32_t(std::min<std::size_t>(inEnd - state->next_in, maxStep));
        state->avail_out = std::uint32_t(
            std::min<std::size_t>(outEnd - state->next_out, progress ? progressStep : maxStep));
        const std::uint8_t *const before = state->next_out;
        const std::uint8_t *const read = state->next_in;
        status = isal_inflate(state.get());
        processor::clearUpperVectorHalves();
        const std::size_t done = std::size_t(state->next_out - out);
        if (progress && done > told + lookBack) {
            told = done - lookBack;
            progress->ready(told);
        }
        if (status != ISAL_DECOMP_OK || state->block_state == ISAL_BLOCK_FINISH)
            break;
        if (state->next_out == before && state->next_in == read)
            break; // out of room or out of data
    }
    // Clean: the rows filled, the checksum held, and no byte left over, not
    // even in the bits ISA-L read ahead; or more bytes than the rows, from a
    // whole stream or one that fills the room and goes on. Anything else is
    // rare and judged by libdeflate, which writes the whole of `out` again.
    if (status == ISAL_DECOMP_OK && state->next_out > rowsEnd
        && (state->block_state == ISAL_BLOCK_FINISH || state->next_out == outEnd))
        return Inflated::Done;
    if (status == ISAL_DECOMP_OK && state->block_state == ISAL_BLOCK_FINISH
        && state->next_out == rowsEnd && state->next_in == inEnd && state->avail_in == 0
        && state->read_in_length == 0)
        return Inflated::Done;
    if (progress)
        progress->ready(0);
    return inflateWithLibdeflate(in, inSize, out, outSize, room);
}

} // namespace png
