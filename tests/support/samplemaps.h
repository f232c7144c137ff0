#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

// Generated capture and background pairs, the same on every platform for a
// given seed, for tests, benchmarks and the shipped sample.
namespace samples {

enum class Content {
    Equal, // capture identical to the background: no difference at all
    Typical, // noisy greenish map with a few dozen collectibles and distractors
    AllGreen, // the whole capture differs in bright green: thousands of finds
    NeverBright, // green difference everywhere, never bright: no find, every window examined
};

struct Pair
{
    QImage screen;
    QImage background;
};

// Both pictures are Format_RGB32 of `size`.
Pair makePair(Content content, QSize size, quint32 seed);

} // namespace samples
