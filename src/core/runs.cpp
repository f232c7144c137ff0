// The runs behind the unit's face: the workspace, the difference picture a
// run makes or takes, and which passes a run takes, handed the workspace's
// memory.
#include "core/detection.h"
#include "core/passes.h"
#include "memory/largepages.h"
#include "memory/shortage.h"

#include <new>
#include <system_error>
#include <utility>

namespace detection {

namespace {

// Where the window counts can follow pass 1 band by band: pictures with
// positions to scan, and thresholds some window can pass without the literal
// scan, which runs for both below zero.
bool countable(QSize size, int greenThreshold, int brightThreshold)
{
    const int windowPixels = windowSize * windowSize;
    return size.width() > scanMargin && size.height() > scanMargin
        && (greenThreshold >= 0 || brightThreshold >= 0) && greenThreshold < windowPixels
        && brightThreshold < windowPixels;
}

bool fitsDifference(const QImage &difference, QSize size)
{
    return difference.size() == size && difference.format() == QImage::Format_RGB32;
}

} // namespace

ScanWorkspace::ScanWorkspace() : memory(std::make_unique<WorkspaceMemory>())
{ }

ScanWorkspace::~ScanWorkspace() = default;

void ScanWorkspace::reserve(const QSize &size)
{
    memory->reserve(size);
}

std::future<void> ScanWorkspace::reserveAhead(const QSize &size)
{
    if (!memory::available(memory::Need::Thread))
        return {};
    try {
        return std::async(std::launch::async, [this, size] {
            try {
                reserve(size);
            } catch (const std::bad_alloc &) {
                // The run makes what it needs itself, and says so if it cannot.
            }
        });
    } catch (const std::system_error &) {
        return {};
    }
}

void prepareDifference(QImage &difference, const QSize &size)
{
    if (fitsDifference(difference, size))
        return;
    // Let go of the picture that does not fit before a new one is made.
    difference = QImage();
    difference = memory::allocateImage(size, QImage::Format_RGB32);
}

void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                    ScanWorkspace &workspace)
{
    prepareDifference(difference, difference.size());
    differencePass(screen, background, difference, *workspace.memory);
}

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold,
                       ScanWorkspace &workspace)
{
    return scanPass(difference, screen, greenThreshold, brightThreshold, *workspace.memory);
}

QList<QPoint> detect(QImage &screen, const QImage &background, QImage &difference,
                     ScanWorkspace &workspace, int greenThreshold, int brightThreshold)
{
    WorkspaceMemory &memory = *workspace.memory;
    const QSize size = screen.size();
    // Taken whether it fits or not, so a picture of another size is not held
    // on to beside the one made now.
    QImage reserved = std::exchange(memory.difference, QImage());
    if (!fitsDifference(difference, size) && reserved.size() == size)
        difference = std::move(reserved);
    reserved = QImage();
    prepareDifference(difference, size);
    if (difference.size() != size)
        throw std::bad_alloc();
    if (countable(size, greenThreshold, brightThreshold))
        return detectCounting(screen, background, &difference, greenThreshold, brightThreshold,
                              memory);
    differencePass(screen, background, difference, memory);
    return scanPass(difference, screen, greenThreshold, brightThreshold, memory);
}

QList<QPoint> detectOverBackground(QImage &screen, QImage &background, ScanWorkspace &workspace,
                                   int greenThreshold, int brightThreshold)
{
    if (readInPlace(background.format()) && background.size() == screen.size()
        && background.isDetached()) {
        // A view that reads the pixels as the background held them, while the
        // picture itself turns into the difference.
        const QImage original(background.constBits(), background.width(), background.height(),
                              background.bytesPerLine(), background.format());
        background.reinterpretAsFormat(QImage::Format_RGB32);
        return detect(screen, original, background, workspace, greenThreshold, brightThreshold);
    }
    QImage difference;
    const QList<QPoint> finds
        = detect(screen, background, difference, workspace, greenThreshold, brightThreshold);
    background = difference;
    return finds;
}

QList<QPoint> detectFinds(QImage &screen, const QImage &background, ScanWorkspace &workspace,
                          int greenThreshold, int brightThreshold)
{
    // Below zero both, windows nobody examines count too, and only the
    // literal scan, which reads its own squares back, knows them.
    if (greenThreshold < 0 && brightThreshold < 0) {
        QImage difference;
        return detect(screen, background, difference, workspace, greenThreshold, brightThreshold);
    }
    if (!countable(screen.size(), greenThreshold, brightThreshold))
        return {};
    return detectCounting(screen, background, nullptr, greenThreshold, brightThreshold,
                          *workspace.memory);
}

} // namespace detection
