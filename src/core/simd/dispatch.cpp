// The one place that asks the processor what it has and picks the row kernels
// for the whole run.
#include "core/simd/kernels.h"

#include <QByteArray>
#include <QtGlobal>

#if defined(OSTREL_SIMD_X86) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace detection::simd {

namespace {

#ifdef OSTREL_SIMD_X86
bool processorHas(KernelSet set)
{
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    const int leaves = info[0];
    __cpuid(info, 1);
    if (set == KernelSet::Sse2)
        return (info[3] & (1 << 26)) != 0;
    // AVX2 also needs the system to save the 256-bit registers (OSXSAVE,
    // then XMM and YMM state enabled in XCR0).
    const bool osSavesYmm
        = (info[2] & (1 << 27)) && (info[2] & (1 << 28)) && (_xgetbv(0) & 0x6) == 0x6;
    if (!osSavesYmm || leaves < 7)
        return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    // The compiler's check includes the system's register support.
    __builtin_cpu_init();
    return set == KernelSet::Sse2 ? __builtin_cpu_supports("sse2") != 0
                                  : __builtin_cpu_supports("avx2") != 0;
#endif
}
#endif

KernelSet best()
{
#ifdef OSTREL_SIMD_X86
    if (processorHas(KernelSet::Avx2) && processorHas(KernelSet::Sse2))
        return KernelSet::Avx2;
    if (processorHas(KernelSet::Sse2))
        return KernelSet::Sse2;
#endif
    return KernelSet::Generic;
}

// OSTREL_SIMD can only lower the choice, so a test or a user chasing a fault
// never runs instructions the processor lacks.
KernelSet chosen()
{
    const KernelSet available = best();
    const QByteArray wanted = qgetenv("OSTREL_SIMD").trimmed().toLower();
    if (wanted.isEmpty())
        return available;
    for (KernelSet set : {KernelSet::Generic, KernelSet::Sse2, KernelSet::Avx2}) {
        if (wanted == nameOf(set))
            return std::min(set, available);
    }
    qWarning("OSTREL_SIMD=%s is not one of generic, sse2, avx2; using %s", wanted.constData(),
             nameOf(available));
    return available;
}

Kernels kernelsFor(KernelSet set)
{
    switch (set) {
#ifdef OSTREL_SIMD_X86
    case KernelSet::Avx2:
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
        return {KernelSet::Generic, generic::differenceRow, generic::differenceRow,
                generic::classRow,  generic::addRow,        generic::windowRow,
                generic::paintRow,  generic::paintRow,      generic::fenceStreams};
    }
}

} // namespace

const Kernels &kernels()
{
    static const Kernels chosenKernels = kernelsFor(chosen());
    return chosenKernels;
}

bool machineHas(KernelSet set)
{
    return set <= best();
}

const char *nameOf(KernelSet set)
{
    switch (set) {
    case KernelSet::Avx2:
        return "avx2";
    case KernelSet::Sse2:
        return "sse2";
    case KernelSet::Generic:
        break;
    }
    return "generic";
}

} // namespace detection::simd
