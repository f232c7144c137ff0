#pragma once

#include <QImage>
#include <QPoint>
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

// A pair whose capture shows the map moved by `moved` (x below zero: left,
// y below zero: up), as when the game was not put at its fixed position:
// the capture's pixel (x, y) is the background's (x - moved.x, y -
// moved.y), with new map coming in at the edges, then `content` as above.
// Pairs of one size and seed moved by at most 16 pixels each way share their
// background.
Pair makeMovedPair(Content content, QSize size, quint32 seed, QPoint moved);

} // namespace samples
