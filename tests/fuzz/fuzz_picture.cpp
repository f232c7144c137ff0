// Feeds one input to the picture reader and, when it reads, to both
// detection passes, the way ostrel-detect does. What was read, and the input
// itself taken as pixels, then go through the PNG writer and back through the
// reader, which must give the same pixels. Built with libFuzzer when
// OSTREL_FUZZ is on; otherwise main() below replays files and folders of
// inputs through the same function, as an ordinary test.

#include "fuzztarget.h"

#include "core/detection.h"
#include "files/imagefiles.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <new>

const char fuzz::targetName[] = "fuzz_picture";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    QImage screen = files::readCapture(buffer, &error);
    try {
        fuzz::checkInputAsPixels(data, size, files::maxPixels);
        if (!screen.isNull())
            fuzz::checkWrittenReadsBack(screen, files::maxPixels);
    } catch (const std::bad_alloc &) { }
    if (screen.isNull()) {
        if (error.isEmpty())
            fuzz::fail("a picture was refused without a reason");
        return 0;
    }
    if (!files::withinPixelLimit(screen.size()))
        fuzz::fail("a picture above the pixel limit was read");

    // Against a black background every greenish pixel is a difference.
    try {
        QImage background(screen.size(), QImage::Format_RGB32);
        QImage difference;
        detection::prepareDifference(difference, screen.size());
        if (background.isNull() || difference.size() != screen.size())
            return 0;
        background.fill(0);
        detection::ScanWorkspace workspace;
        const QList<QPoint> finds = detection::detect(screen, background, difference, workspace);
        for (const QPoint &find : finds) {
            if (find.x() < 0 || find.y() < 0 || find.x() >= screen.width() - detection::scanMargin
                || find.y() >= screen.height() - detection::scanMargin)
                fuzz::fail("a find outside the scanned positions");
        }
    } catch (const std::bad_alloc &) { }
    return 0;
}

#ifndef OSTREL_LIBFUZZER
int main(int argc, char *argv[])
{
    return fuzz::replay(argc, argv);
}
#endif
