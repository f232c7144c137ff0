#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

namespace files {

// Whether a FIFO output waits for its reader, as a command-line tool's does,
// or is refused at once when nothing reads it ("nothing reads from the
// FIFO"), as the window must never freeze. Required unless set.
enum class FifoReader { Wait, Required };
void setFifoReader(FifoReader reader);

// A file size limit makes the system end the process at the first write
// past it; ignored, the write fails with "File too large" instead. Every
// SaveFile asks for this itself.
void ignoreFileSizeSignal();

// A file replaced whole or not at all: everything goes into a temporary
// file next to it, which takes the file's place only on commit(). A link to
// a regular file is followed. A FIFO or a character device (/dev/null) is
// written as a stream, as it is; any other existing target is refused, and so
// is one that is any of `inputs` under another name. An encoder writes into
// device(), which buffers; a write that fails or falls short (full disk,
// size limit) fails the whole file with the system's reason.
class SaveFile
{
public:
    explicit SaveFile(const QString &path, const QStringList &inputs = {});
    ~SaveFile();
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    bool open();
    QIODevice *device() const;
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void cancel();

    bool failed() const { return !errorText.isEmpty(); }
    QString error() const { return errorText; }
    // Whether open() found a FIFO or a device, written straight.
    bool isStream() const { return streaming; }

private:
    template <typename File> class Whole;

    bool openStream(QFile &stream);
    bool flush();
    void fail(const QString &reason);
    void failWriting(QFileDevice &file, int writeErrno);

    QString path;
    QStringList inputs;
    std::unique_ptr<QFileDevice> out;
    bool streaming = false;
    QString errorText;
};

} // namespace files
