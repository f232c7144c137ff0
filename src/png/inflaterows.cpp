#include "memory/shortage.h"
#include "png/inflate.h"
#include "png/rows.h"

#include <QByteArray>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace png {

namespace {

// Below this many filtered bytes a thread costs more than it saves.
constexpr std::size_t threadedBytes = std::size_t(1) << 20;

// Unfilters the rows in place on a thread of its own, each as soon as the
// inflater says it is final, so the unfiltering runs beside the inflating
// instead of after it.
class RowWorker final : public Progress
{
public:
    RowWorker(std::uint8_t *filtered, std::size_t width, std::size_t height, int channels)
        : filtered(filtered),
          width(width),
          height(height),
          channels(channels),
          rowIn(1 + width * std::size_t(channels))
    {
        if (!memory::available(memory::Need::Thread))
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

    // Once the stream inflated: unfilters what the worker has not; false at
    // an unknown filter type.
    bool finish()
    {
        if (thread.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                target = height;
            }
            stop(false);
        }
        if (failed)
            return false;
        return unfilterRowsInPlace(filtered, width, done, height, channels);
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return abandon || target > done || quit; });
            if (abandon || target <= done)
                return;
            const std::size_t first = done, last = target;
            lock.unlock();
            const bool unfiltered = unfilterRowsInPlace(filtered, width, first, last, channels);
            lock.lock();
            if (!unfiltered) {
                failed = true;
                return;
            }
            done = last;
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
    std::condition_variable wake;
    std::size_t target = 0; // rows final
    std::size_t done = 0; // rows unfiltered
    bool quit = false, abandon = false, failed = false;
    std::thread thread;
};

} // namespace

Inflater chosenInflater()
{
    const QByteArray name = qgetenv("OSTREL_PNG_INFLATE").trimmed().toLower();
    return name == "libdeflate" ? Inflater::Libdeflate
        : name == "whole"       ? Inflater::Whole
                                : Inflater::Default;
}

Inflated inflateRows(const std::uint8_t *in, std::size_t inSize, std::uint8_t *filtered,
                     std::uint8_t *out, std::size_t width, std::size_t height, int channels)
{
    const std::size_t bytes = (1 + width * std::size_t(channels)) * height;
    if (bytes < threadedBytes) {
        const Inflated verdict = inflatePictureData(in, inSize, filtered, bytes);
        if (verdict != Inflated::Done)
            return verdict;
        return unfilterRows(filtered, out, width, height, channels) ? Inflated::Done
                                                                    : Inflated::Corrupt;
    }
    RowWorker worker(filtered, width, height, channels);
    Inflated verdict = Inflated::NotHandled;
    const int parts = inflateParts(inSize);
    if (parts > 1 && chosenInflater() == Inflater::Default)
        verdict = inflateInParts(in, inSize, filtered, bytes, parts, &worker);
    if (verdict != Inflated::Done)
        verdict = inflatePictureData(in, inSize, filtered, bytes, &worker);
    if (verdict != Inflated::Done)
        return verdict;
    if (!worker.finish())
        return Inflated::Corrupt;
    expandRows(filtered, out, width, height, channels);
    return Inflated::Done;
}

} // namespace png
