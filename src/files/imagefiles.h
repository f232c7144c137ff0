#pragma once

#include <QImage>
#include <QString>

#include <cstdio>

namespace files {

// Reads an image, the format detected from the content. On failure returns a
// null image and puts a short reason into `error` (when given).
QImage readImage(const QString &path, QString *error = nullptr);

// Reads a capture to paint markers on: like readImage, but palette, grey and
// mono pictures, on which red circles cannot show, come back as 32-bit
// pictures of the same colours.
QImage readCapture(const QString &path, QString *error = nullptr);

// Writes `image` in the format its suffix names, through a temporary file in
// the same folder that replaces `path` only once it is complete, so a failed
// save leaves any older file untouched.
bool writeImage(const QImage &image, const QString &path, int quality,
                QString *error = nullptr);

// A results file written through the C library's buffered streams in text
// mode. Remembers the first failure (open, write or close) with its reason.
class ResultsFile
{
public:
    ResultsFile() = default;
    ~ResultsFile();
    ResultsFile(const ResultsFile &) = delete;
    ResultsFile &operator=(const ResultsFile &) = delete;

    // Creates or empties the file; false when it cannot.
    bool open(const QString &path);
    // Adopts an already open stream such as stdout, which close() only flushes.
    void attach(std::FILE *stream, const QString &name);
    void write(const QByteArray &line);
    // Flushes and closes; true when every line reached the file.
    bool close();

    bool failed() const { return !errorText.isEmpty(); }
    QString error() const { return errorText; }

private:
    void fail(int errorNumber);

    std::FILE *stream = nullptr;
    bool owned = false;
    QString name;
    QString errorText;
};

} // namespace files
