#include "files/savefile.h"

#include "files/paths.h"

#include "memory/shortage.h"

#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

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

// Atomic, so one thread may set it while another is opening a file.
std::atomic<FifoReader> fifoReader{FifoReader::Required};

} // namespace

void setFifoReader(FifoReader reader)
{
    fifoReader = reader;
}

void ignoreFileSizeSignal()
{
#ifdef SIGXFSZ
    // The static runs the lambda once per process, so a handler installed later is not overwritten
    // by the next open().
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    Q_UNUSED(ignored);
#endif
}

// Qt's file, buffered, without two gaps of Qt 6.4: a write that crosses a
// size limit or fills the disk comes back short with no error, and
// QSaveFile::commit() takes the file even when its last flush falls short.
// Writing the rest again gets the system's reason for the short write, and
// the owner's failure keeps the old file.
template <typename File> class SaveFile::Whole : public File
{
public:
    template <typename... Arguments>
    explicit Whole(SaveFile &owner, Arguments &&...arguments)
        : File(std::forward<Arguments>(arguments)...), owner(owner)
    { }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        if (owner.failed())
            return -1;
        for (qint64 done = 0; done < length;) {
            errno = 0;
            const qint64 written = File::writeData(data + done, length - done);
            if (written <= 0) {
                owner.failWriting(*this, errno);
                return -1;
            }
            done += written;
        }
        return length;
    }

private:
    SaveFile &owner;
};

SaveFile::SaveFile(const QString &path, const QStringList &inputs) : path(path), inputs(inputs)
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
    if (streaming) {
        auto stream = std::make_unique<Whole<QFile>>(*this);
        const bool opened = openStream(*stream);
        out = std::move(stream);
        if (!opened) {
            fail(out->errorString());
            return false;
        }
    } else {
        out = std::make_unique<Whole<QSaveFile>>(*this, path);
        if (!out->open(QIODevice::WriteOnly)) {
            fail(out->errorString());
            return false;
        }
    }
    // A file whose buffer cannot be had fails before a byte is written.
    if (!memory::available(memory::Need::WriteBuffer))
        throw std::bad_alloc();
    return true;
}

bool SaveFile::openStream(QFile &stream)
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
    if (!stream.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
#else
    stream.setFileName(path);
    return stream.open(QIODevice::WriteOnly);
#endif
}

QIODevice *SaveFile::device() const
{
    return out.get();
}

bool SaveFile::flush()
{
    if (failed())
        return false;
    errno = 0;
    if (out->flush())
        return true;
    // A flush that falls short sets no reason; the rest, flushed again, does.
    errno = 0;
    if (out->flush())
        return true;
    failWriting(*out, errno);
    return false;
}

bool SaveFile::commit()
{
    if (!out) {
        if (!failed())
            fail(QStringLiteral("the file is not open"));
        return false;
    }
    const bool flushed = flush();
    if (streaming) {
        out.reset();
        return flushed;
    }
    if (!flushed || !static_cast<QSaveFile &>(*out).commit()) {
        if (!failed())
            fail(out->errorString());
        cancel();
        return false;
    }
    out.reset();
    return true;
}

void SaveFile::cancel()
{
    // What went out to a stream cannot be called back.
    if (!streaming && out && out->isOpen()) {
        auto &file = static_cast<QSaveFile &>(*out);
        // A commit after cancelling removes the temporary file at once.
        file.cancelWriting();
        file.commit();
    }
    out.reset();
}

void SaveFile::failWriting(QFileDevice &file, int writeErrno)
{
    // A short write leaves part of the buffer waiting; writing it again
    // fails with the system's reason.
    if (file.bytesToWrite() > 0) {
        errno = 0;
        file.flush();
        writeErrno = errno ? errno : writeErrno;
    }
    if (file.error() != QFileDevice::NoError)
        fail(file.errorString());
    else
        fail(writeErrno ? systemReason(writeErrno)
                        : QStringLiteral("the file was written only in part"));
}

void SaveFile::fail(const QString &reason)
{
    // The first reason stays: when openStream() has said that nothing reads from the FIFO, open()
    // calls this again with Qt's text, which is ignored.
    if (errorText.isEmpty())
        errorText = reason;
}

} // namespace files
