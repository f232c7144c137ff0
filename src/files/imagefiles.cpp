#include "files/imagefiles.h"

#include "files/imagememory.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace files {

namespace {

// The reader's own limit, so a size forged in a header allocates nothing.
bool withinAllocationLimit(QSize size, QImage::Format format)
{
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) << 20;
    const qint64 bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    return limitBytes == 0 || qint64(size.width()) * size.height() <= limitBytes * 8 / bitsPerPixel;
}

} // namespace

QImage readImage(const QString &path, QString *error)
{
    QImageReader reader(path);
    // A decoder fills a picture of the size and format it announces rather
    // than making its own, so it can fill one in large pages.
    QImage image;
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (size.isValid() && format != QImage::Format_Invalid && withinAllocationLimit(size, format))
        image = allocateImage(size, format);
    if (!reader.read(&image))
        image = QImage();
    if (image.isNull() && error) {
        if (!QFileInfo::exists(path))
            *error = QStringLiteral("No such file");
        else
            *error = reader.errorString();
    }
    return image;
}

QImage readCapture(const QString &path, QString *error)
{
    QImage capture = readImage(path, error);
    switch (capture.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        capture.convertTo(capture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        break;
    default:
        break;
    }
    return capture;
}

bool writeImage(const QImage &image, const QString &path, int quality, QString *error)
{
    auto failWith = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (image.isNull())
        return failWith(QStringLiteral("There is no picture to save"));

    // Encoding into memory first keeps the encoder's vague errors apart from
    // the file system's precise ones (full disk, no permission).
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QFileInfo(path).suffix().toLatin1());
    writer.setQuality(quality);
    if (!writer.write(image))
        return failWith(writer.errorString());

    QSaveFile file(path);
    // Unbuffered, a failed write reports the system's reason at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failWith(file.errorString());
    errno = 0;
    if (file.write(encoded) != encoded.size()) {
        // A short write (full disk, size limit) leaves no error on the device,
        // and a commit would then keep the truncated file.
        const int writeErrno = errno;
        QString reason = file.errorString();
        if (file.error() == QFileDevice::NoError)
            reason = writeErrno ? QString::fromLocal8Bit(std::strerror(writeErrno))
                                : QStringLiteral("The file was written only in part");
        file.cancelWriting();
        return failWith(reason);
    }
    if (!file.commit())
        return failWith(file.errorString());
    return true;
}

ResultsFile::~ResultsFile()
{
    close();
}

bool ResultsFile::open(const QString &path)
{
    close();
    name = path;
    errorText.clear();
    stream = std::fopen(QFile::encodeName(path).constData(), "w");
    owned = stream != nullptr;
    if (!stream)
        fail(errno);
    return stream != nullptr;
}

void ResultsFile::attach(std::FILE *adopted, const QString &streamName)
{
    close();
    name = streamName;
    errorText.clear();
    stream = adopted;
    owned = false;
}

void ResultsFile::write(const QByteArray &line)
{
    if (!stream || failed())
        return;
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stream) != size_t(line.size()))
        fail(errno);
}

bool ResultsFile::close()
{
    if (!stream)
        return !failed();
    // A full disk often shows only when the buffer is flushed.
    if (std::fflush(stream) != 0 || std::ferror(stream))
        fail(errno);
    if (owned && std::fclose(stream) != 0)
        fail(errno);
    stream = nullptr;
    owned = false;
    return !failed();
}

void ResultsFile::fail(int errorNumber)
{
    if (errorText.isEmpty())
        errorText = errorNumber ? QString::fromLocal8Bit(std::strerror(errorNumber))
                                : QStringLiteral("Write error");
}

} // namespace files
