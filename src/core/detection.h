// The detection unit's public face: the two passes, and detect(), which
// runs them in order; the rules' constants and predicates come with it from
// rules.h.
#pragma once

#include "core/rules.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>

#include <future>
#include <memory>

namespace detection {

struct WorkspaceMemory;

// Working memory kept between runs of the same size, so a repeated run
// allocates nothing: pass 1 records each pixel's green and bright class here
// and pass 2 reads those bytes instead of the 32-bit difference pixels.
class ScanWorkspace
{
public:
    ScanWorkspace();
    ~ScanWorkspace();
    ScanWorkspace(const ScanWorkspace &) = delete;
    ScanWorkspace &operator=(const ScanWorkspace &) = delete;

    // Makes and touches the memory a run on a picture of `size` keeps, the
    // difference picture detect() takes among it, so a first run finds it
    // mapped; an empty size gives it all back. May run on another thread
    // while nothing else uses the workspace. Throws std::bad_alloc.
    void reserve(const QSize &size);

    // reserve() on a thread of its own, so that the caller goes on meanwhile;
    // nothing else may use the workspace until the future is ready. An
    // invalid future when no thread can be had: the first run makes its
    // memory itself then, as it does where reserve() ran short.
    std::future<void> reserveAhead(const QSize &size);

private:
    std::unique_ptr<WorkspaceMemory> memory;

    friend void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                               ScanWorkspace &workspace);
    friend QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold,
                                  int brightThreshold, ScanWorkspace &workspace);
    friend QList<QPoint> detect(QImage &screen, const QImage &background, QImage &difference,
                                ScanWorkspace &workspace, int greenThreshold, int brightThreshold);
    friend QList<QPoint> detectFinds(QImage &screen, const QImage &background,
                                     ScanWorkspace &workspace, int greenThreshold,
                                     int brightThreshold);
};

// Makes `difference` an RGB32 picture of `size`, reusing its memory when it
// already is one of that size (pass 1 overwrites every pixel anyway).
void prepareDifference(QImage &difference, const QSize &size);

// The two passes, for callers that size the difference otherwise or change
// it between them; detect() below runs both.

// Pass 1: every pixel of `difference` (RGB32, prepared by the caller) becomes
// the per-channel absolute difference of screen and background, or opaque
// black where blue differs by more than 250. Pixels are read as
// QImage::pixel reads them; outside a smaller picture they read as
// outsidePixel. The pixels' classes are kept in `workspace` for scanPass.
void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                    ScanWorkspace &workspace);

// Pass 2: slides the 10 by 10 window over `difference`, paints a blue square
// there and a red circle on `screen` for every find, and returns the finds'
// top-left positions in scan order (by column, then by row). It uses the
// classes differencePass kept in `workspace` while `difference` is unchanged
// since, and derives them from the picture otherwise.
QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold,
                       ScanWorkspace &workspace);

// Both passes in order on a difference of the capture's size: makes
// `difference` the difference of `screen` and `background` with a blue square
// at every find, circles the finds on `screen` and returns them in scan order.
// A `difference` of another size or format is replaced by the picture
// reserve() made, when it has the size, or else a new one. Throws
// std::bad_alloc when no difference picture can be made, before anything is
// painted.
QList<QPoint> detect(QImage &screen, const QImage &background, QImage &difference,
                     ScanWorkspace &workspace, int greenThreshold = detection::greenThreshold,
                     int brightThreshold = detection::brightThreshold);

// detect() for callers done with the background: `background` becomes the
// difference picture. When it is a 32-bit picture of the capture's size that
// nothing else shares, the difference is made in its own memory, since pass 1
// reads each pixel before it writes that pixel; a fresh picture would cost
// the first touch of every page. Throws std::bad_alloc when a difference
// picture is needed and cannot be made.
QList<QPoint> detectOverBackground(QImage &screen, QImage &background, ScanWorkspace &workspace,
                                   int greenThreshold = detection::greenThreshold,
                                   int brightThreshold = detection::brightThreshold);

// detect() for callers that need only the finds and the circles on
// `screen`: no difference picture is made, so its memory is neither touched
// nor written, and the finds and circles are the same.
QList<QPoint> detectFinds(QImage &screen, const QImage &background, ScanWorkspace &workspace,
                          int greenThreshold = detection::greenThreshold,
                          int brightThreshold = detection::brightThreshold);

// One line of the results file for a find: "Found something near X Y\n".
QByteArray resultsLine(const QPoint &find);

// The share, 0 to 1, of a sample of `difference`'s pixels that differ beyond
// capture noise: a large share means two different views were compared.
double differingShare(const QImage &difference);

} // namespace detection
