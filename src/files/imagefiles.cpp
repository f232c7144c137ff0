#include "files/imagefiles.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace files {

QImage readImage(const QString &path, QString *error)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull() && error) {
        if (!QFileInfo::exists(path))
            *error = QStringLiteral("No such file");
        else
            *error = reader.errorString();
    }
    return image;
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

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(file.errorString());
    QImageWriter writer(&file, QFileInfo(path).suffix().toLatin1());
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.cancelWriting();
        // The writer's own text is vague when the device refused the bytes.
        return failWith(file.error() != QFileDevice::NoError ? file.errorString()
                                                             : writer.errorString());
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
