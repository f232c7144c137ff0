// The passes on the workspace's memory, for the runs behind the unit's face;
// the face's differencePass and scanPass hand them the workspace's memory.
#pragma once

#include "core/workspace.h"

#include <QImage>
#include <QList>
#include <QPoint>

namespace detection {

// Pass 1 into an RGB32 `difference`, recording the classes in `memory`.
void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                    WorkspaceMemory &memory);

// Pass 2, from the classes pass 1 recorded in `memory` while `difference` is
// unchanged since, and derived from the picture otherwise.
QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold,
                       WorkspaceMemory &memory);

// Both passes at once, for thresholds of 0 to 99 (one of them may be below
// zero) on a capture larger than scanMargin both ways: pass 1 writes the
// difference, when there is one, of the capture's size, and every
// countedBand rows hands `scan` the rows of positions whose ten class rows
// are made. No record of the classes is kept.
void countWhileDifferencing(const QImage &screen, const QImage &background, QImage *difference,
                            CandidateScan &scan, WorkspaceMemory &memory);

// detect() and detectFinds() through countWhileDifferencing(), for the same
// thresholds and sizes; squares only when there is a difference.
QList<QPoint> detectCounting(QImage &screen, const QImage &background, QImage *difference,
                             int greenThreshold, int brightThreshold, WorkspaceMemory &memory);

// Whether pass 1 reads a picture of this format straight from its memory,
// each pixel as QImage::pixel gives it; others are converted a band ahead.
bool readInPlace(QImage::Format format);

} // namespace detection
