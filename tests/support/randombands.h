#pragma once

#include <QMetaType>
#include <QRandomGenerator>

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes for the band coder with the statistics of what it meets, from
// noise to filtered rows of periodic pictures, made from a seed.
namespace bandbytes {

enum class Statistics {
    Noise,
    LongRuns,
    ShortPeriods,
    Gradient,
    ScreenRows,
    FewValues,
    LongPeriods,
    PeriodicRows,
    PeriodsInNoise,
};

std::vector<std::uint8_t> randomBytes(Statistics statistics, std::size_t size,
                                      QRandomGenerator &random);

} // namespace bandbytes

Q_DECLARE_METATYPE(bandbytes::Statistics)
