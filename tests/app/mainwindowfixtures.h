#pragma once

// What the window's tests share: the start-up text, the ways a row puts a
// picture where the window reads one, and what stands in the way of a write
// or of memory.

#include "app/mainwindowform.h"
#include "collectibles.h"
#include "files/imagefiles.h"
#include "memory/shortage.h"
#include "windowfixture.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QMenuBar>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mainwindowfixtures {

inline const QString instructions = QStringLiteral(
    "No background file found! Create it like this:\n"
    "a) Open Brivane in your max-sized browser.\n"
    "b) Make sure there is no collectible left on your map at the moment\n"
    "c) Zoom out as far as possible\n"
    "d) Move to a fixed position(e.g.: hitting 5 on your keyboard)\n"
    "e) Grab a flowerbed or other 1x1 decorational item from you starmenu (Most of the map "
    "should apear greenish now)\n"
    "f) Open this program, move the window somewhere in your screen where it only hides "
    "water\n"
    "g) Hit Take Screen\n"
    "h) Hit Save as BG\n"
    "\n"
    "!Redo this everytime you move/erase/build new stuff on your map!");

inline bool writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline const QString bomb = QStringLiteral(OSTREL_TEST_DATA "/mono-32768x32768.png");

// Sets the application's font for one test, as a user's desktop font would be.
struct ApplicationFont
{
    explicit ApplicationFont(const QFont &font) { QApplication::setFont(font); }
    ~ApplicationFont() { QApplication::setFont(saved); }
    QFont saved = QApplication::font();
};

#ifdef Q_OS_UNIX
// Puts a FIFO at `name`, or a link to one next to it when `viaLink`.
inline bool makeFifo(const QString &name, bool viaLink = false)
{
    const QString fifo = viaLink ? name + QStringLiteral(".fifo") : name;
    if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return false;
    return !viaLink || QFile::link(fifo, name);
}

// Leaves the process only `headroom` bytes of address space beyond what it
// uses now, until the end of a test.
struct AddressSpaceLimit
{
    explicit AddressSpaceLimit(qint64 headroom)
    {
        getrlimit(RLIMIT_AS, &saved);
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 used = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(used + headroom);
        setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved); }
    rlimit saved{};
};

// Sets a file size limit and puts the old one back at the end of a test. The
// signal the system sends past it is left as it is: the window must cope.
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved{};
};

inline const bool processLimits = true;
inline const bool fifos = true;
#else
// Windows has neither FIFOs in the file system nor limits that a process
// sets on itself.
inline bool makeFifo(const QString &, bool = false)
{
    return false;
}
struct AddressSpaceLimit
{
    explicit AddressSpaceLimit(qint64) { }
};
struct FileSizeLimit
{
    explicit FileSizeLimit(qint64) { }
};
inline const bool processLimits = false;
inline const bool fifos = false;
#endif

// What a row puts where the window reads a picture.
enum class Input {
    Missing,
    Picture,
    CroppedPicture,
    PalettePicture,
    Text,
    TruncatedPng,
    Fifo,
    Bomb
};

// Puts `picture` at `name` in the form `input`.
inline bool putInput(Input input, const QString &name, const QImage &picture)
{
    switch (input) {
    case Input::Missing:
        return true;
    case Input::Picture:
        return picture.save(name);
    case Input::CroppedPicture:
        return picture.copy(0, 0, picture.width() - 1, picture.height()).save(name);
    case Input::PalettePicture:
        return picture.convertToFormat(QImage::Format_Indexed8).save(name);
    case Input::Text:
        return writeBytes(name, "not a picture\n");
    case Input::TruncatedPng: {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        return picture.save(&buffer, "PNG") && writeBytes(name, png.left(png.size() / 2));
    }
    case Input::Fifo:
        return makeFifo(name);
    case Input::Bomb:
        return QFile::copy(bomb, name);
    }
    return false;
}

// What stands in the way of a write.
enum class Obstacle {
    Folder, // a folder of the file's name
    LinkToFifo, // a link to a FIFO that nobody reads
    FullDisk, // a file size limit of 10 bytes
    LinkToInput, // a symbolic link to a picture the window reads
    HardLinkToInput,
};

// Takes away the working folder's write permission while it lives.
struct ReadOnlyFolder
{
    ReadOnlyFolder()
    {
        QFile::setPermissions(QDir::currentPath(), QFile::ReadOwner | QFile::ExeOwner);
    }
    ~ReadOnlyFolder()
    {
        QFile::setPermissions(QDir::currentPath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Stands in the way of a save while it lives; null when this system cannot.
using Obstruction = std::function<std::shared_ptr<void>()>;

inline std::shared_ptr<void> readOnlyFolder()
{
    auto readOnly = std::make_shared<ReadOnlyFolder>();
    QFile probe(QStringLiteral("probe"));
    return probe.open(QIODevice::WriteOnly) ? nullptr : readOnly;
}

// The one kind of memory a row takes away, if any.
using Shortage = std::optional<memory::Need>;

} // namespace mainwindowfixtures

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(mainwindowfixtures::Shortage)
Q_DECLARE_METATYPE(mainwindowfixtures::Input)
Q_DECLARE_METATYPE(mainwindowfixtures::Obstacle)
Q_DECLARE_METATYPE(mainwindowfixtures::Obstruction)
