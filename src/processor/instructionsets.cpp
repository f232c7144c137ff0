// The one place that asks the processor what it has.
#include "processor/instructionsets.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>

#if defined(OSTREL_SIMD_X86) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace processor {

namespace {

#ifdef OSTREL_SIMD_X86
bool processorHas(InstructionSet set)
{
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    const int leaves = info[0];
    __cpuid(info, 1);
    if (set == InstructionSet::Sse2)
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
    return set == InstructionSet::Sse2 ? __builtin_cpu_supports("sse2") != 0
                                       : __builtin_cpu_supports("avx2") != 0;
#endif
}
#endif

InstructionSet best()
{
#ifdef OSTREL_SIMD_X86
    if (processorHas(InstructionSet::Avx2) && processorHas(InstructionSet::Sse2))
        return InstructionSet::Avx2;
    if (processorHas(InstructionSet::Sse2))
        return InstructionSet::Sse2;
#endif
    return InstructionSet::Generic;
}

// OSTREL_SIMD can only lower the choice, so a test or a user chasing a fault
// never runs instructions the processor lacks.
InstructionSet chosen()
{
    const InstructionSet available = best();
    const QByteArray wanted = qgetenv("OSTREL_SIMD").trimmed().toLower();
    if (wanted.isEmpty())
        return available;
    for (InstructionSet set :
         {InstructionSet::Generic, InstructionSet::Sse2, InstructionSet::Avx2}) {
        if (wanted == nameOf(set))
            return std::min(set, available);
    }
    qWarning("OSTREL_SIMD=%s is not one of generic, sse2, avx2; using %s", wanted.constData(),
             nameOf(available));
    return available;
}

} // namespace

InstructionSet chosenSet()
{
    static const InstructionSet set = chosen();
    return set;
}

bool machineHas(InstructionSet set)
{
    return set <= best();
}

const char *nameOf(InstructionSet set)
{
    switch (set) {
    case InstructionSet::Avx2:
        return "avx2";
    case InstructionSet::Sse2:
        return "sse2";
    case InstructionSet::Generic:
        break;
    }
    return "generic";
}

void clearUpperVectorHalves()
{
#if defined(OSTREL_SIMD_X86) && defined(__GNUC__)
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
    if (avx)
        __asm__ volatile("vzeroupper");
#endif
}

} // namespace processor
