#include "files/standardinput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace files {

// A pipe may be non-blocking (Qt makes its own so) and a writer may be
// slower than this reader: an empty pipe is waited on, never taken for the end.
bool readStandardInputBytes(QByteArray &bytes, qint64 limit, QString *error)
{
    constexpr qsizetype piece = qsizetype(1) << 16;
    while (bytes.size() <= limit) {
        const qsizetype had = bytes.size();
        bytes.resize(had + piece);
#ifdef Q_OS_WIN
        const qint64 got = _read(0, bytes.data() + had, unsigned(piece));
#else
        const qint64 got = ::read(STDIN_FILENO, bytes.data() + had, size_t(piece));
#endif
        const int readErrno = errno;
        bytes.resize(had + qsizetype(std::max<qint64>(got, 0)));
        if (got > 0)
            continue;
        if (got == 0)
            return true;
#ifndef Q_OS_WIN
        if (readErrno == EINTR)
            continue;
        if (readErrno == EAGAIN || readErrno == EWOULDBLOCK) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
#endif
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(readErrno));
        return false;
    }
    return true;
}

} // namespace files
