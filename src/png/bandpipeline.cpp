#include "png/bandpipeline.h"

#include "memory/pictures.h"
#include "memory/shortage.h"
#include "png/filterchoice.h"
#include "processor/cpus.h"

#include <QSemaphore>

#include <algorithm>
#include <new>
#include <system_error>

namespace png {

namespace {

// Bands compress independently, so up to one per CPU the process may use is
// compressed at once. The count is shared by every write of the process:
// two pictures written side by side share the cores rather than crowd them.
int compressionCores()
{
    static const int cores = processor::usableCpus();
    return cores;
}

QSemaphore &compressionSlots()
{
    static QSemaphore cores(compressionCores());
    return cores;
}

} // namespace

BandPipeline::BandPipeline(const QImage &image, bool alpha, int bandRows, bool compress)
    : image(image),
      alpha(alpha),
      width(image.width()),
      height(image.height()),
      bandRows(bandRows),
      bandCount((height + bandRows - 1) / bandRows),
      direct(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32),
      // Premultiplied pictures too: Qt's conversion rounds its own way.
      converted(image.format() != direct),
      compress(compress)
{ }

BandPipeline::~BandPipeline()
{
    stop();
}

bool BandPipeline::start()
{
    const int wanted = bandCount > 1 ? std::min(compressionCores(), bandCount) : 0;
    const int made = makeBands(wanted);
    if (made == 0)
        return false;
    startWorkers(made > 1 ? std::min(wanted, made) : 0);
    return true;
}

// Every band's memory is had here, so a worker never fails for want of it;
// short of memory, fewer bands are in flight, down to one that the writing
// thread prepares itself. Returns how many bands there are.
int BandPipeline::makeBands(int wanted)
{
    const std::size_t filteredBytes = std::size_t(bandRows) * rowBytes();
    try {
        if (!memory::available(memory::Need::WriteBuffer))
            return 0;
        zeroRow.assign(std::size_t(width), 0);
        while (int(bands.size()) < std::min(bandCount, std::max(1, 2 * wanted))) {
            auto band = std::make_unique<Band>();
            band->filtered.makeRoom(filteredBytes);
            if (compress && !band->deflate.reserve(filteredBytes))
                break;
            bands.push_back(std::move(band));
        }
    } catch (const std::bad_alloc &) { }
    return zeroRow.size() == std::size_t(width) ? int(bands.size()) : 0;
}

// A thread that cannot start (short memory, a process limit) means fewer
// workers, or none: the writer prepares what is left itself.
void BandPipeline::startWorkers(int count)
{
    try {
        workers.reserve(std::size_t(count));
        for (int i = 0; i < count && memory::available(memory::Need::Thread); ++i)
            workers.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) { }
}

const Band *BandPipeline::take(int index)
{
    Band &band = *bands[std::size_t(index) % bands.size()];
    if (workers.empty()) {
        band.index = index;
        band.state = prepare(band) ? Band::State::Ready : Band::State::Failed;
    } else {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            return band.index == index
                && (band.state == Band::State::Ready || band.state == Band::State::Failed);
        });
    }
    return band.state == Band::State::Ready ? &band : nullptr;
}

void BandPipeline::release(int index)
{
    Band &band = *bands[std::size_t(index) % bands.size()];
    {
        std::lock_guard lock(mutex);
        band.state = Band::State::Free;
    }
    changed.notify_all();
}

void BandPipeline::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] {
            return stopping || next >= bandCount
                || bands[std::size_t(next) % bands.size()]->state == Band::State::Free;
        });
        if (stopping || next >= bandCount)
            return;
        Band &band = *bands[std::size_t(next) % bands.size()];
        band.index = next++;
        band.state = Band::State::Working;
        lock.unlock();
        compressionSlots().acquire();
        const bool prepared = prepare(band);
        compressionSlots().release();
        lock.lock();
        band.state = prepared ? Band::State::Ready : Band::State::Failed;
        changed.notify_all();
    }
}

void BandPipeline::stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread &worker : workers)
        worker.join();
    workers.clear();
}

bool BandPipeline::prepare(Band &band) const
{
    const int top = band.index * bandRows;
    const int rows = std::min(bandRows, height - top);
    band.filteredSize = std::size_t(rows) * rowBytes();
    try {
        band.filtered.makeRoom(band.filteredSize);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The row above the band is needed in the same form as the band's.
    const int first = top > 0 ? top - 1 : top;
    QImage source;
    if (converted) {
        // A view of the band's rows, so only the band is ever converted.
        QImage view(image.constScanLine(first), width, top + rows - first, image.bytesPerLine(),
                    image.format());
        if (!image.colorTable().isEmpty())
            view.setColorTable(image.colorTable());
        source = memory::convertImage(view, direct);
        if (source.isNull())
            return false;
    }
    filterRows(source, first, top, rows, band.filtered.data());
    return !compress
        || band.deflate.compress(band.filtered.data(), band.filteredSize,
                                 band.index == bandCount - 1);
}

// Rows top to top + rows - 1 of the picture, or of `source` (its converted
// rows from `first` on) when it is not null.
void BandPipeline::filterRows(const QImage &source, int first, int top, int rows,
                              std::uint8_t *out) const
{
    const auto line = [&](int y) {
        return reinterpret_cast<const QRgb *>(converted ? source.constScanLine(y - first)
                                                        : image.constScanLine(y));
    };
    for (int y = top; y < top + rows; ++y, out += rowBytes()) {
        const QRgb *above = y > 0 ? line(y - 1) : zeroRow.data();
        filterRow(line(y), above, width, alpha ? 4 : 3, out);
    }
}

} // namespace png
