#include "files/imagefiles.h"

#include "files/paths.h"
#include "files/savefile.h"
#include "files/standardinput.h"
#include "memory/largepages.h"
#include "memory/pictures.h"
#include "memory/shortage.h"
#include "png/codec.h"

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>

#include <algorithm>
#include <memory>
#include <new>

namespace files {

namespace {

// A picture within the pixel limit compresses to less than this; a stream
// that goes on is refused instead of filling the memory.
constexpr qint64 maxStandardInputBytes = maxPixels * 8 + (qint64(1) << 20);

// A decoded picture takes at most what the pixel limit allows at 32 bits a
// pixel: one of 64 bits a pixel (16 bits a channel) holds half as many pixels,
// so the memory a run needs does not grow with the file's depth.
constexpr qint64 maxPictureBytes = maxPixels * 4;

bool withinByteLimit(QSize size, int bitsPerPixel)
{
    return qint64(size.width()) * size.height() * bitsPerPixel <= maxPictureBytes * 8;
}

QString tooDeepReason(QSize size, int bitsPerPixel)
{
    return QStringLiteral("picture too large (%1 at %2 bits a pixel, at most %3 megapixels at 32)")
        .arg(sizeText(size))
        .arg(bitsPerPixel)
        .arg(maxMegapixels);
}

// The reader's own byte limit matches the pixel limit at 32 bits a pixel,
// for the few decoders that allocate their picture themselves.
void matchReaderLimit()
{
    static const bool set = [] {
        QImageReader::setAllocationLimit(int((maxPixels * 4 + (1 << 20) - 1) >> 20));
        return true;
    }();
    Q_UNUSED(set);
}

// Qt's reader and writer each look their plugins up with a loader that the
// first of them makes. Made first on a thread of ours, a loader crashed Qt
// under Windows (a 16-bit PNG read beside an 8-bit one, under wine), so the
// calling thread makes both before any reader or writer runs beside it.
void loadImagePlugins()
{
#ifdef Q_OS_WIN
    static const bool loaded = [] {
        QBuffer empty;
        empty.open(QIODevice::ReadWrite);
        QImageReader(&empty).canRead();
        QImageWriter(&empty, "png").canWrite();
        return true;
    }();
    Q_UNUSED(loaded);
#endif
}

bool failWith(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The common PNGs, 8-bit RGB and RGBA, go through our own reader at about
// two and a half times the speed of Qt's; every other file goes on to Qt's
// readers. A device the fast reader cannot seek back on goes to Qt at once.
bool decodeFast(QIODevice &device, QImage *image, QString *error)
{
    if (device.isSequential())
        return false;
    png::Reading fast;
    try {
        fast = png::read(device, maxPixels);
    } catch (const std::bad_alloc &) {
        fast.outcome = png::Outcome::NoMemory;
    }
    switch (fast.outcome) {
    case png::Outcome::NotHandled:
        return false;
    case png::Outcome::Done:
        *image = fast.image;
        break;
    case png::Outcome::TooLarge:
        failWith(error, tooLargeReason(fast.size));
        break;
    case png::Outcome::NoMemory:
        failWith(error, notEnoughMemoryReason(fast.size));
        break;
    case png::Outcome::Failed:
        failWith(error, fast.error);
        break;
    }
    return true;
}

QImage decode(QIODevice &device, QString *error)
{
    QImage fast;
    if (decodeFast(device, &fast, error))
        return fast;
    matchReaderLimit();
    QImageReader reader(&device);
    const QSize size = reader.size();
    // Asked before reading: a failed read forgets it.
    const bool png = reader.format() == "png";
    try {
        if (size.isValid() && !withinPixelLimit(size)) {
            failWith(error, tooLargeReason(size));
            return QImage();
        }
        // A decoder fills a picture of the size and format it announces rather
        // than making its own, so it can fill one in large pages.
        QImage image;
        // Qt's JPEG handler answers with a format it never set when the
        // header cannot be read: anything out of range counts as unknown.
        const int announced = int(reader.imageFormat());
        const QImage::Format format
            = announced > QImage::Format_Invalid && announced < QImage::NImageFormats
            ? QImage::Format(announced)
            : QImage::Format_Invalid;
        const int bitsPerPixel
            = format == QImage::Format_Invalid ? 0 : QImage::toPixelFormat(format).bitsPerPixel();
        if (size.isValid() && !withinByteLimit(size, bitsPerPixel)) {
            failWith(error, tooDeepReason(size, bitsPerPixel));
            return QImage();
        }
        if (size.isValid() && format != QImage::Format_Invalid) {
            image = memory::allocateImage(size, format);
            if (image.isNull()) {
                failWith(error, notEnoughMemoryReason(size));
                return QImage();
            }
        }
        if (!reader.read(&image)) {
            if (png && reader.error() == QImageReader::InvalidDataError)
                failWith(error, QStringLiteral("corrupt PNG data"));
            else
                failWith(error, reader.errorString());
            return QImage();
        }
        // For readers that cannot tell the size or the format before decoding.
        if (!withinPixelLimit(image.size())) {
            failWith(error, tooLargeReason(image.size()));
            return QImage();
        }
        if (!withinByteLimit(image.size(), image.depth())) {
            failWith(error, tooDeepReason(image.size(), image.depth()));
            return QImage();
        }
        return image;
    } catch (const std::bad_alloc &) {
        failWith(error, notEnoughMemoryReason(size));
        return QImage();
    }
}

QImage readStandardInput(QString *error)
{
    QByteArray bytes;
    try {
        if (!readStandardInputBytes(bytes, maxStandardInputBytes, error))
            return QImage();
    } catch (const std::bad_alloc &) {
        failWith(error, QStringLiteral("not enough memory for standard input"));
        return QImage();
    }
    if (bytes.size() > maxStandardInputBytes) {
        failWith(error,
                 QStringLiteral("too much data for a picture of at most %1 megapixels")
                     .arg(maxMegapixels));
        return QImage();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, error);
}

// The event loop of a thread that never runs one. Qt would make one for the
// thread as it starts, GLib's where Qt has it, and GLib ends the process
// when its memory runs out.
class NoEvents final : public QAbstractEventDispatcher
{
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier *) override { }
    void unregisterSocketNotifier(QSocketNotifier *) override { }
    void registerTimer(int, qint64, Qt::TimerType, QObject *) override { }
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject *) override { return false; }
    QList<TimerInfo> registeredTimers(QObject *) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override { }
    void interrupt() override { }
};

// Runs work(item) for every item, each but the first on a thread of its
// own, the first on this one; a thread that cannot be started runs its work
// here instead, and so does one whose work ran out of memory even for its
// reason, which would end the process if it left the thread. Qt's threads,
// not the standard ones: the first Qt object made on a thread Qt did not
// start (a file, to read or save) adopts that thread, and when the memory
// for that runs out Qt's clean-up crashes inside the object's constructor,
// where no caller can catch it. A QThread has its Qt side made here, where a
// failed allocation is caught.
template <typename Item, typename Work> void inParallel(std::vector<Item> &items, Work work)
{
    std::vector<std::unique_ptr<QThread>> threads;
    std::unique_ptr<bool[]> again;
    for (size_t i = 1; i < items.size(); ++i) {
        bool started = false;
        try {
            if (memory::available(memory::Need::Thread)) {
                if (!again) {
                    again.reset(new bool[items.size()]());
                    threads.reserve(items.size() - 1);
                }
                std::unique_ptr<QThread> thread(QThread::create([&work, &items, &again, i] {
                    try {
                        work(items[i]);
                    } catch (const std::bad_alloc &) {
                        again[i] = true;
                    }
                }));
                thread->setEventDispatcher(new NoEvents);
                thread->start();
                started = thread->isRunning() || thread->isFinished();
                if (started)
                    threads.push_back(std::move(thread));
            }
        } catch (const std::bad_alloc &) { }
        if (!started)
            work(items[i]);
    }
    if (!items.empty())
        work(items.front());
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
    for (size_t i = 1; again && i < items.size(); ++i)
        if (again[i])
            work(items[i]);
}

QImage paintable(QImage capture, QString *error)
{
    QImage::Format target;
    switch (capture.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        target = capture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        break;
    default:
        return capture;
    }
    QImage converted;
    try {
        converted = memory::convertImage(capture, target);
    } catch (const std::bad_alloc &) { }
    if (converted.isNull())
        failWith(error, notEnoughMemoryReason(capture.size()));
    return converted;
}

} // namespace

bool withinPixelLimit(QSize size)
{
    return qint64(size.width()) * size.height() <= maxPixels;
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString tooLargeReason(QSize size)
{
    return QStringLiteral("picture too large (%1, at most %2 megapixels)")
        .arg(sizeText(size))
        .arg(maxMegapixels);
}

QString notEnoughMemoryReason(QSize size)
{
    return QStringLiteral("not enough memory for %1").arg(sizeText(size));
}

QImage readImage(QIODevice &device, QString *error)
{
    return decode(device, error);
}

QImage readImage(const QString &path, QString *error)
{
    if (path == standardStream)
        return readStandardInput(error);
    if (!QFileInfo::exists(path)) {
        // Qt names every file in UTF-8 and cannot reach one named otherwise.
        failWith(error,
                 path.contains(QChar(QChar::ReplacementCharacter))
                     ? QStringLiteral("the path is not valid UTF-8")
                     : QStringLiteral("No such file"));
        return QImage();
    }
    const QString notRegular = notRegularFileReason(path);
    if (!notRegular.isEmpty()) {
        failWith(error, notRegular);
        return QImage();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failWith(error,
                 QFileInfo(path).isReadable() ? file.errorString()
                                              : QStringLiteral("permission denied"));
        return QImage();
    }
    return decode(file, error);
}

QImage readCapture(QIODevice &device, QString *error)
{
    return paintable(readImage(device, error), error);
}

QImage readCapture(const QString &path, QString *error)
{
    return paintable(readImage(path, error), error);
}

bool writeImage(const QImage &image, const QString &path, int quality, QString *error,
                QImage *asRead, const QStringList &inputs)
{
    if (asRead)
        *asRead = QImage();
    if (image.isNull())
        return failWith(error, QStringLiteral("There is no picture to save"));
    // Every allocation of the write, the file's own block included, ends here:
    // the file, dropped on the way, leaves any older one as it was.
    try {
        SaveFile file(path, inputs);
        if (!file.open())
            return failWith(error, file.error());
        // PNG files are streamed through the fast writer when it can write
        // the picture; Qt's writer does the rest.
        QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
        // A stream has no name to tell a format (/dev/stdout, a FIFO): PNG.
        if (format.isEmpty() && file.isStream())
            format = "png";
        QString reason;
        png::Outcome written = png::Outcome::NotHandled;
        if (format == "png")
            written = png::write(image, *file.device(), &reason);
        const bool fastPng = written == png::Outcome::Done;
        if (written == png::Outcome::NotHandled) {
            QImageWriter writer(file.device(), format);
            writer.setQuality(quality);
            written = writer.write(image) ? png::Outcome::Done : png::Outcome::Failed;
            reason = writer.errorString();
        }
        if (written == png::Outcome::NoMemory)
            throw std::bad_alloc();
        if (written != png::Outcome::Done) {
            // The file's own failure (full disk) is the truer reason.
            if (file.failed())
                reason = file.error();
            file.cancel();
            return failWith(error, reason);
        }
        if (!file.commit())
            return failWith(error, file.error());
        // A picture over the limit would not be read back either.
        if (asRead && fastPng && withinPixelLimit(image.size())) {
            // Short of memory the caller reads the file back instead.
            try {
                *asRead = png::asRead(image);
            } catch (const std::bad_alloc &) {
                *asRead = QImage();
            }
        }
        return true;
    } catch (const std::bad_alloc &) {
        return failWith(error, notEnoughMemoryReason(image.size()));
    }
}

bool readImages(std::vector<PictureToRead> &pictures)
{
    loadImagePlugins();
    inParallel(pictures, [](PictureToRead &picture) {
        picture.error.clear();
        picture.image = picture.capture ? readCapture(picture.path, &picture.error)
                                        : readImage(picture.path, &picture.error);
    });
    return std::all_of(pictures.begin(), pictures.end(),
                       [](const PictureToRead &picture) { return !picture.image.isNull(); });
}

bool writeImages(std::vector<PictureToWrite> &pictures)
{
    loadImagePlugins();
    inParallel(pictures, [](PictureToWrite &picture) {
        picture.error.clear();
        picture.written = writeImage(picture.image, picture.path, picture.quality, &picture.error,
                                     nullptr, picture.inputs);
    });
    return std::all_of(pictures.begin(), pictures.end(),
                       [](const PictureToWrite &picture) { return picture.written; });
}

} // namespace files
