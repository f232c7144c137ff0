#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>

// Which paths may be read or written as files, and which name one file:
// the checks every read and save makes before it opens anything.
namespace files {

// The path as the system names it, whatever the platform's encoding.
std::filesystem::path nativePath(const QString &path);

// Why an existing path cannot be written to or read as a file: "is a
// directory" or "not a regular file" (a device, a FIFO, a socket), after
// following links; empty when it is a regular file or does not exist.
QString notRegularFileReason(const QString &path);

// Whether the path leads to a FIFO or a character device (/dev/null, a
// terminal), which take a stream and have nothing to replace.
bool leadsToStream(const QString &path);

// Whether two paths name one file: the same file on disk, or, for a file
// not created yet, the same name in the same real folder once dots and links
// (dangling ones too) are resolved.
bool sameFile(const QString &a, const QString &b);

// "is the same file as INPUT" when writing `output` would replace one of
// `inputs` under another name (a link or a hard link); empty otherwise. An
// input of the very same name is the caller's choice to replace.
QString overwritesInputReason(const QString &output, const QStringList &inputs);

} // namespace files
