// Row bands of a picture shared out to worker threads, for the steps whose
// result does not depend on the order the bands are done in.
#pragma once

#include <QSize>

#include <functional>

namespace detection {

// How a picture's rows are split: bands of `rows` rows (a multiple of 64,
// so a band's candidate blocks are its own), the last one shorter, done by
// up to `lanes` threads, the caller's among them.
struct BandPlan
{
    int rows = 0;
    int bands = 1;
    int lanes = 1;
};

// One band for small pictures, where starting a thread costs more than it
// saves; otherwise a band per thread the processor runs at once, up to a
// few. `threaded` false gives one band.
BandPlan planBands(QSize size, bool threaded);

// Runs work(band, lane) once for each band of `plan`, at most `lanes` at a
// time, each lane on one thread at a time; lane 0 is the caller's. A thread
// that cannot start means fewer lanes: the caller does what is left. An
// exception from a band is thrown here once all lanes are done.
void runBands(const BandPlan &plan, const std::function<void(int band, int lane)> &work);

// Bands of `rows` rows (a multiple of 64) for every picture while it lives,
// however small, so tests meet band edges on small pictures (tests only).
class ForcedBandRows
{
public:
    // Whether one is alive: steps that band only for much work band then too.
    static bool active();

    explicit ForcedBandRows(int rows);
    ~ForcedBandRows();
    ForcedBandRows(const ForcedBandRows &) = delete;
    ForcedBandRows &operator=(const ForcedBandRows &) = delete;
};

} // namespace detection
