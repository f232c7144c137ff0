#pragma once

#include "png/deflatebands.h"
#include "png/scratch.h"

#include <QImage>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace png {

// One band of rows on its way to the file: filtered, then compressed.
struct Band
{
    enum class State { Free, Working, Ready, Failed };

    State state = State::Free;
    int index = -1;
    Scratch filtered;
    std::size_t filteredSize = 0;
    DeflateBands deflate;
};

// Filters and compresses the bands of a picture on worker threads, at most
// twice as many bands as workers at a time, and hands them back strictly in
// order to the thread that writes the file. Memory depends on the width and
// the worker count, never on the height. Without workers the writing thread
// prepares each band itself.
class BandPipeline
{
public:
    // `compress` false leaves the bands filtered only.
    BandPipeline(const QImage &image, bool alpha, int bandRows, bool compress);
    ~BandPipeline();

    std::size_t rowBytes() const { return 1 + std::size_t(width) * (alpha ? 4 : 3); }
    int count() const { return bandCount; }

    // False when memory runs out even for one band.
    bool start();

    // Band `index`, once ready, or null when memory ran out. Bands must be
    // asked for in order, each released before the next is asked for.
    const Band *take(int index);
    void release(int index);

private:
    int makeBands(int wanted);
    void startWorkers(int count);
    void work();
    void stop();
    bool prepare(Band &band) const;
    void filterRows(const QImage &source, int first, int top, int rows, std::uint8_t *out) const;

    const QImage &image;
    const bool alpha;
    const int width, height, bandRows, bandCount;
    const QImage::Format direct;
    const bool converted;
    const bool compress;
    std::vector<QRgb> zeroRow;
    std::vector<std::unique_ptr<Band>> bands;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0; // the next band a worker takes
    bool stopping = false;
};

} // namespace png
