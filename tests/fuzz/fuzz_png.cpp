// Feeds one input to the PNG codec alone: the reader through each inflater
// (ISA-L where built, libdeflate) and through both ways of unfiltering the
// rows (on a worker thread as they inflate, or after the stream), which must
// all give the same outcome and the same pixels; a picture read must have
// the pixels Qt reads, where Qt reads the file. What was read, and the input
// itself taken as pixels, then go through the writer and back. Built with
// libFuzzer when OSTREL_FUZZ is on; otherwise main() below replays files
// and folders of inputs, as an ordinary test.

#include "fuzztarget.h"

#include "memory/shortage.h"
#include "png/codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageReader>

#include <cstdint>
#include <new>

namespace {

// Far below the program's limit, so that a forged header costs the fuzzer
// little time; the limit itself is checked by the picture reader's target.
constexpr qint64 mostPixels = qint64(1) << 23;

png::Reading readThrough(const QByteArray &bytes, const char *inflater, bool withoutThreads)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    qputenv("OSTREL_PNG_INFLATE", inflater);
    png::Reading reading;
    if (withoutThreads) {
        memory::ForcedShortage noThread(memory::Need::Thread);
        reading = png::read(buffer, mostPixels);
    } else {
        reading = png::read(buffer, mostPixels);
    }
    qunsetenv("OSTREL_PNG_INFLATE");
    return reading;
}

// Each inflater stops at the rows of a stream that gives more as far as it
// can: ISA-L at any length, libdeflate within the reader's spare room; it
// leaves a longer one to Qt. So only a read against a refusal may differ.
void checkSameReading(const png::Reading &a, const png::Reading &b, bool inflatersDiffer)
{
    if (a.outcome == png::Outcome::NoMemory || b.outcome == png::Outcome::NoMemory)
        return;
    if (inflatersDiffer
        && ((a.outcome == png::Outcome::Done && b.outcome == png::Outcome::NotHandled)
            || (b.outcome == png::Outcome::Done && a.outcome == png::Outcome::NotHandled)))
        return;
    if (a.outcome != b.outcome || a.error != b.error || a.size != b.size)
        fuzz::fail("two ways of reading gave two outcomes");
    if (a.image != b.image)
        fuzz::fail("two ways of reading gave two pictures");
}

} // namespace

const char fuzz::targetName[] = "fuzz_png";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const png::Reading byDefault = readThrough(bytes, "", false);
        const png::Reading alone = readThrough(bytes, "", true);
        const png::Reading byLibdeflate = readThrough(bytes, "libdeflate", false);
        checkSameReading(byDefault, alone, false);
        checkSameReading(byDefault, byLibdeflate, true);
        if (byDefault.outcome == png::Outcome::Done) {
            if (byDefault.image.isNull() || byDefault.image.size() != byDefault.size)
                fuzz::fail("a picture read has not the size of its header");
            // Qt's reader leaves pixels of 16-bit pictures with a
            // transparent colour unwritten, which this reader reads itself.
            QImage byQt = byDefault.image.depth() == 64 ? QImage() : QImage::fromData(bytes, "png");
            if (!byQt.isNull()) {
                byQt.setColorSpace(QColorSpace());
                if (byQt.convertToFormat(byDefault.image.format()) != byDefault.image)
                    fuzz::fail("a picture read has other pixels than Qt reads");
            }
            fuzz::checkWrittenReadsBack(byDefault.image, mostPixels);
        } else if (byDefault.outcome == png::Outcome::Failed && byDefault.error.isEmpty()) {
            fuzz::fail("a file was refused without a reason");
        }
        fuzz::checkInputAsPixels(data, size, mostPixels);
    } catch (const std::bad_alloc &) { }
    return 0;
}

#ifndef OSTREL_LIBFUZZER
int main(int argc, char *argv[])
{
    return fuzz::replay(argc, argv);
}
#endif
