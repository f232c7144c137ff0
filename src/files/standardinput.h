#pragma once

#include <QByteArray>
#include <QString>

namespace files {

// Reads standard input to its end, or until it holds more than `limit`
// bytes; false with the system's reason when a read fails.
bool readStandardInputBytes(QByteArray &bytes, qint64 limit, QString *error);

} // namespace files
