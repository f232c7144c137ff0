// Sharing row bands out to worker threads.
#include "core/bands.h"

#include "memory/shortage.h"
#include "processor/cpus.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace detection {

namespace {

// A band below this many pixels (2 MiB of each picture) costs about what a
// thread's start does.
constexpr qint64 bandPixels = qint64(1) << 18;
// Two pictures read and one written reach the memory's speed with a few
// threads; more only start and wait.
constexpr int mostLanes = 8;

std::atomic<int> forcedRows{0};

} // namespace

BandPlan planBands(QSize size, bool threaded)
{
    BandPlan plan;
    const int height = std::max(size.height(), 1);
    plan.rows = (height + 63) / 64 * 64;
    if (!threaded)
        return plan;
    const int cpus = processor::usableCpus();
    const int forced = forcedRows.load(std::memory_order_relaxed);
    if (forced > 0) {
        plan.rows = forced;
    } else {
        const qint64 pixels = qint64(size.width()) * size.height();
        const int wanted
            = int(std::min<qint64>({pixels / bandPixels, height / 64, cpus, mostLanes}));
        if (wanted < 2)
            return plan;
        plan.rows = ((height + wanted - 1) / wanted + 63) / 64 * 64;
    }
    plan.bands = (height + plan.rows - 1) / plan.rows;
    plan.lanes = std::min(plan.bands, cpus);
    return plan;
}

void runBands(const BandPlan &plan, const std::function<void(int band, int lane)> &work)
{
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto lane = [&](int index) {
        try {
            for (int band = next++; band < plan.bands; band = next++)
                work(band, index);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    // A thread that cannot start (short memory, a process limit) means
    // fewer lanes, or none: the caller's lane takes the bands left.
    try {
        workers.reserve(size_t(std::max(plan.lanes - 1, 0)));
        for (int i = 1; i < plan.lanes && memory::available(memory::Need::Thread); ++i)
            workers.emplace_back(lane, i);
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) { }
    lane(0);
    for (std::thread &worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

ForcedBandRows::ForcedBandRows(int rows)
{
    forcedRows.store(rows);
}

ForcedBandRows::~ForcedBandRows()
{
    forcedRows.store(0);
}

bool ForcedBandRows::active()
{
    return forcedRows.load(std::memory_order_relaxed) > 0;
}

} // namespace detection
