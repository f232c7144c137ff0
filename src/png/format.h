// What the reader and the writer both know of the file format.
#pragma once

#include <QtEndian>

#include <cstdint>

namespace png {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr quint32 maxChunkLength = 0x7FFFFFFF;
constexpr int colourRgb = 2;
constexpr int colourRgba = 6;

inline quint32 chunkType(const char (&name)[5])
{
    return qFromBigEndian<quint32>(name);
}

} // namespace png
