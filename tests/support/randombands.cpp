#include "randombands.h"

#include <algorithm>

namespace bandbytes {

namespace {

std::uint8_t smallFilteredValue(QRandomGenerator &random)
{
    // Filtered rows of flat areas: mostly zeros, some small deltas either way.
    const quint32 roll = random.bounded(16);
    if (roll < 11)
        return 0;
    return std::uint8_t(roll < 14 ? random.bounded(1, 4) : 256 - random.bounded(1, 4));
}

// Rows as the writer filters them (a filter byte, then the difference to
// the row above) of a checkerboard, a vertical gradient, an ordered dither
// or a ramp across, of three or four bytes a pixel.
void periodicRows(std::vector<std::uint8_t> &bytes, QRandomGenerator &random)
{
    const int channels = int(random.bounded(3, 5));
    const std::size_t width = random.bounded(1, 3000);
    const int kind = int(random.bounded(4));
    constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const auto value = [&](std::size_t x, std::size_t y, int c) {
        switch (kind) {
        case 0:
            return (x + y) % 2 ? 230 : 40 + 20 * c;
        case 1:
            return int(y * std::size_t(c + 1)) & 255;
        case 2:
            return int(x * 255 / width + std::size_t(c) * 40) % 256 / 16 > bayer[y % 4][x % 4] ? 255
                                                                                               : 0;
        default:
            return int(x) & 255;
        }
    };
    const std::size_t rowBytes = 1 + width * std::size_t(channels);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::size_t y = at / rowBytes, inRow = at % rowBytes;
        if (inRow == 0) {
            bytes[at] = 2;
            continue;
        }
        const std::size_t x = (inRow - 1) / std::size_t(channels);
        const int c = int((inRow - 1) % std::size_t(channels));
        bytes[at] = std::uint8_t(value(x, y, c) - (y ? value(x, y - 1, c) : 0));
    }
}

} // namespace

std::vector<std::uint8_t> randomBytes(Statistics statistics, std::size_t size,
                                      QRandomGenerator &random)
{
    std::vector<std::uint8_t> bytes(size);
    switch (statistics) {
    case Statistics::Noise:
        for (auto &byte : bytes)
            byte = std::uint8_t(random.generate());
        break;
    case Statistics::LongRuns:
        for (std::size_t at = 0; at < size;) {
            const std::size_t run = std::min<std::size_t>(size - at, random.bounded(1, 5000));
            std::fill_n(bytes.begin() + std::ptrdiff_t(at), run, std::uint8_t(random.generate()));
            at += run;
        }
        break;
    case Statistics::ShortPeriods: {
        // A new period of 2 to 8 bytes now and then: checkerboards, dither.
        std::uint8_t period[8] = {};
        std::size_t length = 1;
        for (std::size_t at = 0; at < size; ++at) {
            if (random.bounded(4096) == 0 || at == 0) {
                length = random.bounded(2, 9);
                for (auto &byte : period)
                    byte = std::uint8_t(random.generate());
            }
            bytes[at] = period[at % length];
        }
        break;
    }
    case Statistics::Gradient: {
        const std::uint32_t step = random.bounded(1, 7);
        for (std::size_t at = 0; at < size; ++at)
            bytes[at] = std::uint8_t(at / 3 * step);
        break;
    }
    case Statistics::ScreenRows: {
        // Filter bytes every row, long zero stretches, small deltas, and now
        // and then a noisy picture within the row.
        const std::size_t row = 1 + random.bounded(1, 4 * 1920);
        for (std::size_t at = 0; at < size; ++at) {
            if (at % row == 0)
                bytes[at] = std::uint8_t(random.bounded(5));
            else if ((at / 509) % 7 == 3)
                bytes[at] = std::uint8_t(random.generate());
            else
                bytes[at] = smallFilteredValue(random);
        }
        break;
    }
    case Statistics::FewValues:
        // A skewed alphabet of a few symbols, for long and short codes.
        for (auto &byte : bytes) {
            const quint32 roll = random.bounded(1u << 20);
            byte = std::uint8_t(roll < (1u << 19) ? 7 : roll < (1u << 20) - 40 ? 9 : roll & 0xFF);
        }
        break;
    case Statistics::LongPeriods: {
        // A block repeated with now and then a changed byte, at periods up to
        // and just past the farthest a copy reaches.
        const std::size_t periods[] = {std::size_t(random.bounded(9, 5000)), 32767, 32768, 32769};
        const std::size_t period = periods[random.bounded(4)];
        for (std::size_t at = 0; at < size; ++at) {
            bytes[at] = at < period || random.bounded(1000) == 0 ? std::uint8_t(random.generate())
                                                                 : bytes[at - period];
        }
        break;
    }
    case Statistics::PeriodicRows:
        periodicRows(bytes, random);
        break;
    case Statistics::PeriodsInNoise: {
        // Stretches of short periods between stretches of noise: the search
        // meets both in one band.
        for (std::size_t at = 0; at < size;) {
            const std::size_t stretch = std::min<std::size_t>(size - at, random.bounded(1, 3000));
            const std::size_t period = random.bounded(2, 20);
            const bool noise = random.bounded(2);
            for (std::size_t k = 0; k < stretch; ++k, ++at) {
                bytes[at]
                    = noise || k < period ? std::uint8_t(random.generate()) : bytes[at - period];
            }
        }
        break;
    }
    }
    return bytes;
}

} // namespace bandbytes
