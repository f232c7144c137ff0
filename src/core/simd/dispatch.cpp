// Picks the row kernels for the whole run, from the set the processor layer
// chose.
#include "core/simd/kernels.h"

namespace detection::simd {

namespace {

Kernels kernelsFor(KernelSet set)
{
    switch (set) {
#ifdef OSTREL_SIMD_X86
    case KernelSet::Avx2:
        // The entries follow the member order of Kernels. Several share a type, so a swapped pair
        // would still compile. addRow and fenceStreams come from the SSE2 set, as the AVX2 set
        // declares neither.
        return {set,
                avx2::differenceRow,
                avx2::streamedDifferenceRow,
                avx2::classRow,
                sse2::addRow,
                avx2::windowRow,
                avx2::paintRow,
                avx2::streamedPaintRow,
                sse2::fenceStreams};
    case KernelSet::Sse2:
        return {set,
                sse2::differenceRow,
                sse2::streamedDifferenceRow,
                sse2::classRow,
                sse2::addRow,
                sse2::windowRow,
                sse2::paintRow,
                sse2::streamedPaintRow,
                sse2::fenceStreams};
#endif
    default:
        // Also taken for every set when the x86 kernels are not built, so `set` names Generic
        // rather than the argument. The plain kernels fill the streamed entries.
        return {KernelSet::Generic, generic::differenceRow, generic::differenceRow,
                generic::classRow,  generic::addRow,        generic::windowRow,
                generic::paintRow,  generic::paintRow,      generic::fenceStreams};
    }
}

} // namespace

const Kernels &kernels()
{
    // Initialised once, even with threads calling together; later calls return the same table.
    static const Kernels chosenKernels = kernelsFor(processor::chosenSet());
    return chosenKernels;
}

} // namespace detection::simd
