#pragma once

// What the detector's tests share: runs of the program as users run it,
// files built here, what the detection unit itself gives, and the folder of
// pictures, broken files and special files every test program starts from.

#include "core/detection.h"
#include "support/samplemaps.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace clifixture {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The detector must work on a machine without a desktop session, so no run
// gets one: no display and no platform plugin choice. $DETECT names it for
// scripts.
inline Run runProcess(const QString &program, const QStringList &arguments,
                      const QString &folder = {}, const QString &standardOutputFile = {},
                      const QString &standardInputFile = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DETECT"), QStringLiteral(OSTREL_DETECT));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    if (!standardOutputFile.isEmpty())
        process.setStandardOutputFile(standardOutputFile);
    if (!standardInputFile.isEmpty())
        process.setStandardInputFile(standardInputFile);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline Run runDetector(const QStringList &arguments, const QString &standardOutputFile = {})
{
    return runProcess(QStringLiteral(OSTREL_DETECT), arguments, {}, standardOutputFile);
}

// For what a plain argument list cannot say: limits, redirections, names
// that are not UTF-8.
inline Run runScript(const QString &script, const QString &folder)
{
    return runProcess(QStringLiteral("bash"), {QStringLiteral("-c"), script}, folder);
}

// Lines as text files and the standard streams end them on this system.
inline QByteArray text(QByteArray lines)
{
#ifdef Q_OS_WIN
    lines.replace("\n", "\r\n");
#endif
    return lines;
}

inline QByteArray readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// PNG's chunk checksum, so a forged header still passes the decoder's check.
inline quint32 pngCrc(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims `size` over the pixels of a small one.
inline QByteArray forgedSize(QByteArray png, QSize size)
{
    const qsizetype header = png.indexOf("IHDR");
    putBigEndian(png, header + 4, quint32(size.width()));
    putBigEndian(png, header + 8, quint32(size.height()));
    putBigEndian(png, header + 17, pngCrc(QByteArrayView(png).sliced(header, 17)));
    return png;
}

// A PNG with one byte of its pixel data flipped, its checksum now wrong.
inline QByteArray brokenChecksum(QByteArray png)
{
    const qsizetype data = png.indexOf("IDAT") + 4;
    png[data + 2] = char(png[data + 2] ^ 0x55);
    return png;
}

// What the detection unit itself gives for a pair.
struct Expected
{
    QByteArray lines;
    int count = 0;
    QImage difference;
    QImage marked;
};

inline Expected detect(const samples::Pair &pair)
{
    Expected expected;
    expected.marked = pair.screen;
    detection::ScanWorkspace workspace;
    const QList<QPoint> finds
        = detection::detect(expected.marked, pair.background, expected.difference, workspace);
    for (const QPoint &find : finds)
        expected.lines += text(detection::resultsLine(find));
    expected.count = int(finds.size());
    return expected;
}

#ifdef Q_OS_UNIX
// A socket file, bound and left; only its place on disk matters.
inline bool makeSocket(const QString &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(name);
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = descriptor >= 0
        && bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (descriptor >= 0)
        close(descriptor);
    return bound;
}
#endif

// QFile::link makes a symbolic link on Unix, a shortcut file on Windows.
#ifdef Q_OS_WIN
inline constexpr bool symbolicLinks = false;
#else
inline constexpr bool symbolicLinks = true;
#endif
inline const char *const noSymbolicLinks
    = "QFile::link makes a shortcut file on Windows, not a link";

// What the files a row names need of the system.
struct Needs
{
    bool linuxCalls = false; // FIFOs, sockets, hard links, permissions
    bool symbolicLink = false;
    bool unreadableFile = false; // and a user whom permissions stop
};

inline QByteArray foundLine(int count)
{
    return text(QByteArray::number(count) + " found\n");
}

// The folder each test program works in, made once in its initTestCase.
class CliFixture : public QObject
{
protected:
    void prepareFolder();
    QString path(const QString &name) const { return folder.filePath(name); }
    void writePair(const samples::Pair &pair, const QString &screen, const QString &background);
    void writeBytes(const QString &name, const QByteArray &bytes);
    void comparePicture(const QString &written, const QImage &expected);

    QTemporaryDir folder;
    samples::Pair typical;
};

inline void CliFixture::writePair(const samples::Pair &pair, const QString &screen,
                                  const QString &background)
{
    QVERIFY(pair.screen.save(path(screen)));
    QVERIFY(pair.background.save(path(background)));
}

inline void CliFixture::writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline void CliFixture::comparePicture(const QString &written, const QImage &expected)
{
    const QImage actual = QImage(written).convertToFormat(expected.format());
    if (actual == expected)
        return;
    const QString kept = QDir::temp().filePath(QFileInfo(written).completeBaseName());
    expected.save(kept + QStringLiteral("-expected.png"));
    QFile::remove(kept + QStringLiteral("-actual.png"));
    QFile::copy(written, kept + QStringLiteral("-actual.png"));
    QFAIL(qPrintable(QStringLiteral("%1 differs from the unit's picture; see %2-actual.png and "
                                    "%2-expected.png")
                         .arg(written, kept)));
}

inline void CliFixture::prepareFolder()
{
    QVERIFY(folder.isValid());
    typical = samples::makePair(samples::Content::Typical, QSize(160, 120), 7);
    writePair(typical, QStringLiteral("screen.png"), QStringLiteral("background.png"));
    QVERIFY(typical.screen.scaled(80, 60).save(path(QStringLiteral("small.png"))));
    writeBytes(QStringLiteral("notimage.png"), "These are words, not pixels.\n");

    const QByteArray png = readAll(path(QStringLiteral("screen.png")));
    writeBytes(QStringLiteral("truncated.png"), png.left(png.size() / 2));
    writeBytes(QStringLiteral("crc.png"), brokenChecksum(png));
    writeBytes(QStringLiteral("forged.png"), forgedSize(png, QSize(100000, 100000)));
    QBuffer deep;
    deep.open(QIODevice::WriteOnly);
    QVERIFY(typical.screen.convertToFormat(QImage::Format_RGBA64).save(&deep, "PNG"));
    // Within the pixel limit, but at 64 bits a pixel twice the memory allowed.
    writeBytes(QStringLiteral("deep.png"), forgedSize(deep.data(), QSize(6324, 6324)));
    // A palette goes to Qt's reader, whose libpng prints its own errors.
    QBuffer palette;
    palette.open(QIODevice::WriteOnly);
    QVERIFY(typical.screen.convertToFormat(QImage::Format_Indexed8).save(&palette, "PNG"));
    writeBytes(QStringLiteral("truncated-palette.png"), palette.data().left(palette.size() / 2));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.png")));
    QVERIFY(QFile::link(path(QStringLiteral("screen.png")), path(QStringLiteral("link.png"))));
#ifdef Q_OS_UNIX
    if (QSysInfo::kernelType() == QLatin1String("linux")) {
        QCOMPARE(mkfifo(QFile::encodeName(path(QStringLiteral("fifo.png"))).constData(), 0600), 0);
        QVERIFY(QFile::link(path(QStringLiteral("fifo.png")), path(QStringLiteral("to-fifo.png"))));
        QVERIFY(makeSocket(path(QStringLiteral("socket.png"))));
        QVERIFY(
            QFile::link(path(QStringLiteral("socket.png")), path(QStringLiteral("to-socket.png"))));
        QCOMPARE(link(QFile::encodeName(path(QStringLiteral("screen.png"))).constData(),
                      QFile::encodeName(path(QStringLiteral("hardlink.png"))).constData()),
                 0);
        writeBytes(QStringLiteral("unreadable.png"), png);
        QVERIFY(QFile::setPermissions(path(QStringLiteral("unreadable.png")), {}));
    }
#endif
}

} // namespace clifixture

Q_DECLARE_METATYPE(samples::Content)
Q_DECLARE_METATYPE(clifixture::Needs)
