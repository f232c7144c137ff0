/*
 * Sends result lines either into a SaveFile made by open() or to a stream taken by attach();
 * setting up one drops the other. The first failure stays in errorText, which turns later writes
 * into no-ops and makes close() cancel the new file instead of committing it.
 */
#include "files/resultsfile.h"

#include "files/savefile.h"

#include <cerrno>
#include <cstring>

namespace files {

ResultsFile::ResultsFile() = default;

ResultsFile::~ResultsFile()
{
    // Only a stream is finished here. A SaveFile never closed is cancelled by its own destructor,
    // so a regular target stays as it was.
    if (stream)
        close();
}

bool ResultsFile::open(const QString &path, const QStringList &inputs)
{
    file.reset();
    stream = nullptr;
    errorText.clear();
    file = std::make_unique<SaveFile>(path, inputs);
    if (!file->open()) {
        fail(file->error());
        file.reset();
        return false;
    }
    return true;
}

void ResultsFile::attach(std::FILE *adopted)
{
    ignoreFileSizeSignal();
    file.reset();
    errorText.clear();
    stream = adopted;
}

void ResultsFile::write(const QByteArray &line)
{
    if (failed())
        return;
    if (file) {
#ifdef Q_OS_WIN
        // As text mode writes them, and as standard output gets them there.
        QByteArray text = line;
        text.replace("\n", "\r\n");
#else
        const QByteArray &text = line;
#endif
        if (file->device()->write(text) != text.size())
            fail(file->error());
    } else if (stream
               && std::fwrite(line.constData(), 1, size_t(line.size()), stream)
                   != size_t(line.size())) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
}

bool ResultsFile::close()
{
    if (file) {
        if (failed())
            file->cancel();
        else if (!file->commit())
            fail(file->error());
        file.reset();
    } else if (stream) {
        // A full disk often shows only when the buffer is flushed.
        if (std::fflush(stream) != 0 || std::ferror(stream))
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        stream = nullptr;
    }
    return !failed();
}

void ResultsFile::fail(const QString &reason)
{
    // failed() reads an empty text as success, so an empty reason must be replaced or the failure
    // would go unnoticed.
    if (errorText.isEmpty())
        errorText = reason.isEmpty() ? QStringLiteral("Write error") : reason;
}

} // namespace files
