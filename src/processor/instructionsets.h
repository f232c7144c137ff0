// The instruction sets the vector kernels are built for, and the one choice
// per process of which to run: the detection's kernels and the PNG rows both
// follow it.
#pragma once

namespace processor {

enum class InstructionSet { Generic, Sse2, Avx2 };

// The widest set this build and processor can run, chosen once;
// OSTREL_SIMD=generic|sse2|avx2 lowers the choice, never raises it.
InstructionSet chosenSet();

// Whether this build and processor can run a set.
bool machineHas(InstructionSet set);

// "generic", "sse2" or "avx2".
const char *nameOf(InstructionSet set);

// Called after a library's AVX code that returns with the upper halves of
// the vector registers in use (ISA-L's inflate does): until they are
// cleared, every SSE instruction after it runs about three times slower.
// Does nothing where the processor has no AVX.
void clearUpperVectorHalves();

} // namespace processor
