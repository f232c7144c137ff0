#include "memory/shortage.h"
#include "png/inflate.h"
#include "png/rows.h"
#include "processor/cpus.h"

#include <QByteArray>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace png {

namespace {

// Below this many filtered bytes a thread costs more than it saves.
constexpr std::size_t threadedBytes = std::size_t(1) << 20;
// The most threads that unfilter chains of rows beside the worker, and the
// fewest rows' bytes left for them. Each needs a CPU of its own.
constexpr std::size_t chainHelpers = 3;
constexpr std::size_t chainedBytes = std::size_t(1) << 20;

// Unfilters the rows in place on a thread of its own, each as soon as the
// inflater says it is final, so the unfiltering runs beside the inflating
// instead of after it.
class RowWorker final : public Progress
{
    // Rows [first, last) for a helper.
    struct Chain
    {
        std::size_t first, last;
        bool done = false;
    };

public:
    RowWorker(std::uint8_t *filtered, std::size_t width, std::size_t height, int channels)
        : filtered(filtered),
          width(width),
          height(height),
          channels(channels),
          rowIn(1 + width * std::size_t(channels))
    {
        // On one CPU the worker would only take turns with the inflater.
        if (processor::usableCpus() < 2 || !memory::available(memory::Need::Thread))
            return;
        try {
            thread = std::thread([this] { work(); });
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) { }
    }
    ~RowWorker() { stop(true); }

    void ready(std::size_t bytes) override
    {
        if (bytes == 0) {
            stop(true);
            return;
        }
        const std::size_t rows = std::min(height, bytes / rowIn);
        if (!thread.joinable() || rows <= told)
            return;
        told = rows;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            target = rows;
        }
        wake.notify_one();
    }

    // Once the stream inflated: unfilters what the worker has not and
    // expands every row into `out`, each row as soon as the rows up to it
    // are unfiltered; false at an unknown filter type. The compressed data
    // is no longer read, so the pixels may overwrite it.
    bool finish(std::uint8_t *out)
    {
        if (!thread.joinable()) {
            if (failed || !unfilterRowsInPlace(filtered, width, done, height, channels))
                return false;
            expandRows(filtered, out, width, 0, height, channels);
            return true;
        }
        splitIntoChains();
        // Row y's pixels overwrite only filtered rows above y, which no
        // thread reads again.
        for (std::size_t expanded = 0; expanded < height;) {
            std::size_t unfiltered = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                advanced.wait(lock, [&] { return unfilteredRows() > expanded || failed; });
                if (failed)
                    break;
                unfiltered = unfilteredRows();
            }
            expandRows(filtered, out, width, expanded, unfiltered, channels);
            expanded = unfiltered;
        }
        for (std::thread &helper : helpers)
            helper.join();
        stop(false);
        return !failed;
    }

private:
    // A row filtered without the row above, None or Sub, starts a chain of
    // rows that unfilters on its own. The rows the worker has not reached
    // when the stream is inflated are split at such rows among helpers,
    // and the worker stops where the first helper starts.
    void splitIntoChains()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Past the rows the worker may be on now.
        const std::size_t from = std::min(height, done + rowsPerStep());
        const std::size_t helpersToRun
            = std::min<std::size_t>(chainHelpers, std::size_t(processor::usableCpus() - 1));
        std::vector<std::size_t> starts
            = chainStarts(filtered, width, channels, from, height, helpersToRun);
        if ((height - from) * rowIn < chainedBytes || !memory::available(memory::Need::Thread))
            starts.clear();
        chains.clear();
        for (std::size_t i = 0; i < starts.size(); ++i)
            chains.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : height});
        target = chains.empty() ? height : chains.front().first;
        lock.unlock();
        wake.notify_one();
        for (std::size_t i = 0; i < chains.size(); ++i) {
            try {
                helpers.emplace_back([this, i] { unfilterChain(chains[i]); });
            } catch (const std::system_error &) {
                unfilterChain(chains[i]);
            }
        }
    }

    void unfilterChain(Chain &chain)
    {
        const bool unfiltered
            = unfilterRowsInPlace(filtered, width, chain.first, chain.last, channels);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            chain.done = true;
            failed = failed || !unfiltered;
        }
        advanced.notify_all();
    }

    // The rows from the first on that are unfiltered, under the lock.
    std::size_t unfilteredRows() const
    {
        if (chains.empty() || done < chains.front().first)
            return done;
        std::size_t rows = chains.front().first;
        for (const Chain &chain : chains) {
            if (!chain.done)
                break;
            rows = chain.last;
        }
        return rows;
    }

    // Rows unfiltered between two reports to finish(): a few hundred
    // kilobytes, still in the cache when they are expanded.
    std::size_t rowsPerStep() const
    {
        return std::max<std::size_t>(1, (std::size_t(1) << 18) / rowIn);
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return abandon || target > done || quit; });
            if (abandon || target <= done)
                return;
            const std::size_t first = done, last = std::min(target, done + rowsPerStep());
            lock.unlock();
            const bool unfiltered = unfilterRowsInPlace(filtered, width, first, last, channels);
            lock.lock();
            if (!unfiltered) {
                failed = true;
                advanced.notify_all();
                return;
            }
            done = last;
            advanced.notify_all();
        }
    }

    // Ends the worker: at once when `drop`, and its rows count for nothing,
    // else after the rows it was given.
    void stop(bool drop)
    {
        if (thread.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                (drop ? abandon : quit) = true;
            }
            wake.notify_one();
            thread.join();
        }
        if (drop) {
            done = 0;
            failed = false;
        }
    }

    std::uint8_t *const filtered;
    const std::size_t width, height;
    const int channels;
    const std::size_t rowIn;
    std::size_t told = 0; // the inflater's side

    std::mutex mutex;
    std::condition_variable wake, advanced;
    std::size_t target = 0; // rows final
    std::size_t done = 0; // rows unfiltered
    bool quit = false, abandon = false, failed = false;
    std::thread thread;

    std::vector<Chain> chains;
    std::vector<std::thread> helpers;
};

} // namespace

Inflater chosenInflater()
{
    const QByteArray name = qgetenv("OSTREL_PNG_INFLATE").trimmed().toLower();
    return name == "libdeflate" ? Inflater::Libdeflate : Inflater::Default;
}

bool soundZlibHeader(const std::uint8_t *in)
{
    const unsigned header = unsigned(in[0]) << 8 | in[1];
    return header % 31 == 0 && (header >> 8 & 0x0F) == 8 && header >> 12 <= 7 && !(header & 0x20);
}

Inflated inflateRows(const std::uint8_t *in, std::size_t inSize, std::uint8_t *filtered,
                     std::size_t room, std::uint8_t *out, std::size_t width, std::size_t height,
                     int channels)
{
    const std::size_t bytes = (1 + width * std::size_t(channels)) * height;
    if (room < bytes)
        return Inflated::Corrupt;
    if (bytes < threadedBytes) {
        const Inflated verdict = inflatePictureData(in, inSize, filtered, bytes, room);
        if (verdict != Inflated::Done)
            return verdict;
        return unfilterRows(filtered, out, width, height, channels) ? Inflated::Done
                                                                    : Inflated::Corrupt;
    }
    RowWorker worker(filtered, width, height, channels);
    const Inflated verdict = inflatePictureData(in, inSize, filtered, bytes, room, &worker);
    if (verdict != Inflated::Done)
        return verdict;
    return worker.finish(out) ? Inflated::Done : Inflated::Corrupt;
}

} // namespace png
