#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace files {

class SaveFile;

// A results file: written whole or not at all through a SaveFile, or
// streamed to an already open stream such as stdout. Remembers the first
// failure with its reason.
class ResultsFile
{
public:
    ResultsFile();
    ~ResultsFile();
    ResultsFile(const ResultsFile &) = delete;
    ResultsFile &operator=(const ResultsFile &) = delete;

    // Starts a new file that replaces `path` on close(); false when it cannot,
    // also when `path` is one of `inputs` under another name.
    bool open(const QString &path, const QStringList &inputs = {});
    // Adopts an already open stream such as stdout, which close() only flushes.
    void attach(std::FILE *stream);
    void write(const QByteArray &line);
    // Flushes and, for a file, puts it in place; true when every line got there.
    bool close();

    bool failed() const { return !errorText.isEmpty(); }
    QString error() const { return errorText; }

private:
    void fail(const QString &reason);

    std::unique_ptr<SaveFile> file;
    std::FILE *stream = nullptr;
    QString errorText;
};

} // namespace files
