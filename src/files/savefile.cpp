#include "files/savefile.h"

#include "files/paths.h"

#include "memory/shortage.h"

#include <QByteArray>
#include <QFileInfo>
#include <QIODevice>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace files {

namespace {

QString systemReason(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

std::atomic<FifoReader> fifoReader{FifoReader::Required};

} // namespace

void setFifoReader(FifoReader reader)
{
    fifoReader = reader;
}

void ignoreFileSizeSignal()
{
#ifdef SIGXFSZ
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    Q_UNUSED(ignored);
#endif
}

// Collects the encoder's small writes into large blocks for the unbuffered
// save file, and turns a short write, which leaves no error on the file,
// into a failed one.
class SaveFile::Sink : public QIODevice
{
public:
    explicit Sink(SaveFile &owner) : owner(owner)
    {
        if (!memory::available(memory::Need::WriteBuffer))
            throw std::bad_alloc();
        buffer.reserve(blockSize);
    }

    bool flushBlock()
    {
        if (owner.failed())
            return false;
        if (buffer.isEmpty())
            return true;
        errno = 0;
        const qint64 written = owner.target().write(buffer);
        const int writeErrno = errno;
        if (written != buffer.size()) {
            QString reason = owner.target().errorString();
            if (written >= 0 || owner.target().error() == QFileDevice::NoError)
                reason = writeErrno ? systemReason(writeErrno)
                                    : QStringLiteral("the file was written only in part");
            owner.fail(reason);
            return false;
        }
        buffer.clear();
        return true;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 length) override
    {
        if (owner.failed())
            return -1;
        if (buffer.size() + length > blockSize && !flushBlock())
            return -1;
        if (length >= blockSize) {
            buffer = QByteArray::fromRawData(data, qsizetype(length));
            const bool ok = flushBlock();
            buffer = QByteArray();
            buffer.reserve(blockSize);
            return ok ? length : -1;
        }
        buffer.append(data, qsizetype(length));
        return length;
    }

private:
    static constexpr qsizetype blockSize = qsizetype(1) << 20;

    SaveFile &owner;
    QByteArray buffer;
};

SaveFile::SaveFile(const QString &path, const QStringList &inputs)
    : path(path), inputs(inputs), file(path)
{ }

SaveFile::~SaveFile()
{
    cancel();
}

bool SaveFile::open()
{
    errorText.clear();
    ignoreFileSizeSignal();
    QString reason = overwritesInputReason(path, inputs);
    streaming = reason.isEmpty() && leadsToStream(path);
    if (reason.isEmpty() && !streaming)
        reason = notRegularFileReason(path);
    if (!reason.isEmpty()) {
        fail(reason);
        return false;
    }
    // Qt names every file in UTF-8; a folder named otherwise cannot be reached.
    if (QFileInfo(path).absoluteFilePath().contains(QChar(QChar::ReplacementCharacter))) {
        fail(QStringLiteral("the path is not valid UTF-8"));
        return false;
    }
    // Unbuffered, a failed write reports the system's reason at once.
    if (streaming ? !openStream() : !file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(target().errorString());
        return false;
    }
    sink = std::make_unique<Sink>(*this);
    sink->open(QIODevice::WriteOnly);
    return true;
}

bool SaveFile::openStream()
{
#ifdef Q_OS_UNIX
    // A reader that has gone would end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code code;
    const bool fifo = std::filesystem::is_fifo(std::filesystem::status(nativePath(path), code));
    int flags = O_WRONLY | O_CLOEXEC;
    if (fifo && fifoReader == FifoReader::Required)
        flags |= O_NONBLOCK;
    int descriptor;
    do {
        descriptor = ::open(QFile::encodeName(path).constData(), flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        fail(errno == ENXIO ? QStringLiteral("nothing reads from the FIFO") : systemReason(errno));
        return false;
    }
    if (flags & O_NONBLOCK)
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    if (!stream.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
#else
    stream.setFileName(path);
    return stream.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
#endif
}

QFileDevice &SaveFile::target()
{
    if (streaming)
        return stream;
    return file;
}

QIODevice *SaveFile::device() const
{
    return sink.get();
}

bool SaveFile::commit()
{
    if (!sink) {
        if (!failed())
            fail(QStringLiteral("the file is not open"));
        return false;
    }
    const bool flushed = sink->flushBlock();
    if (streaming) {
        sink.reset();
        stream.close();
        return flushed;
    }
    if (!flushed || !file.commit()) {
        if (!failed())
            fail(file.errorString());
        cancel();
        return false;
    }
    sink.reset();
    return true;
}

void SaveFile::cancel()
{
    sink.reset();
    if (streaming) {
        // What went out cannot be called back.
        stream.close();
    } else if (file.isOpen()) {
        // A commit after cancelling removes the temporary file at once.
        file.cancelWriting();
        file.commit();
    }
}

void SaveFile::fail(const QString &reason)
{
    if (errorText.isEmpty())
        errorText = reason;
}

} // namespace files
