#pragma once

#include <QSaveFile>
#include <QString>

#include <memory>

class QIODevice;

namespace files {

// Why an existing path cannot be written to or read as a file: "is a
// directory" or "not a regular file" (a device, a FIFO, a socket), after
// following links; empty when it is a regular file or does not exist.
QString notRegularFileReason(const QString &path);

// Whether two paths name one file: the same path once links and dots are
// resolved (also for a file not created yet), or the same file on disk.
bool sameFile(const QString &a, const QString &b);

// A file replaced whole or not at all: everything goes into a temporary
// file next to it, which takes the file's place only on commit(). A link to
// a regular file is followed; any other existing target is refused. An
// encoder writes into device(); a write that fails or falls short (full
// disk, size limit) fails the whole file with the system's reason.
class SaveFile
{
public:
    explicit SaveFile(const QString &path);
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

private:
    class Sink;

    void fail(const QString &reason);

    QString path;
    QSaveFile file;
    std::unique_ptr<Sink> sink;
    QString errorText;
};

} // namespace files
