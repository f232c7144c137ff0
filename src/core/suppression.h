// Pass 2's acceptance of candidate positions in scan order.
#pragma once

#include "core/workspace.h"

#include <QList>
#include <QPoint>

namespace detection {

// The finds among the candidate bits, in scan order (by column, then by row).
QList<QPoint> acceptCandidates(const WindowCounts &counts, Suppression &memory, int width,
                               int height);

} // namespace detection
