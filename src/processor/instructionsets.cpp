// The one place that asks the processor what it has.
#include "processor/instructionsets.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>

#if defined(OSTREL_SIMD_X86) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#elif defined(OSTREL_SIMD_X86)
#include <cpuid.h>
#endif

namespace processor {

namespace {

#ifdef OSTREL_SIMD_X86
struct Features
{
    bool sse2 = false;
    bool avx = false;
    bool avx2 = false;
};

// Leaves 1 and 7 and the system's register state, as the compiler's own
// check reads them. Not that check itself: it is a constructor that asks
// about a dozen leaves at every start, each a trip to the hypervisor on a
// virtual machine, even for a run that only prints its help.
Features probe()
{
    unsigned basic[4] = {}, extended[4] = {};
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    const unsigned leaves = unsigned(info[0]);
    __cpuid(info, 1);
    std::copy(info, info + 4, basic);
    if (leaves >= 7) {
        __cpuidex(info, 7, 0);
        std::copy(info, info + 4, extended);
    }
    const auto registerState = [] { return unsigned(_xgetbv(0)); };
#else
    const unsigned leaves = __get_cpuid_max(0, nullptr);
    if (leaves >= 1)
        __cpuid(1, basic[0], basic[1], basic[2], basic[3]);
    if (leaves >= 7)
        __cpuid_count(7, 0, extended[0], extended[1], extended[2], extended[3]);
    const auto registerState = [] {
        unsigned low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return low;
    };
#endif
    Features features;
    features.sse2 = (basic[3] & (1u << 26)) != 0;
    // AVX also needs the system to save the 256-bit registers (OSXSAVE,
    // then XMM and YMM state enabled in XCR0).
    const bool osSavesYmm = (basic[2] & (1u << 27)) && (registerState() & 0x6) == 0x6;
    features.avx = osSavesYmm && (basic[2] & (1u << 28));
    features.avx2 = osSavesYmm && (extended[1] & (1u << 5));
    return features;
}

// Asked on first need only: the detection's kernels, the PNG rows.
const Features &features()
{
    static const Features probed = probe();
    return probed;
}
#endif

InstructionSet best()
{
#ifdef OSTREL_SIMD_X86
    if (features().avx2 && features().sse2)
        return InstructionSet::Avx2;
    if (features().sse2)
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
    if (features().avx)
        __asm__ volatile("vzeroupper");
#endif
}

} // namespace processor
