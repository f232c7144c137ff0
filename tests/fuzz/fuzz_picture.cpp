// Feeds one input to the picture reader and, when it reads, to both
// detection passes, the way ostrel-detect does. Built with libFuzzer when
// OSTREL_FUZZ is on; otherwise main() below replays files and folders of
// inputs through the same function, as an ordinary test.

#include "core/detection.h"
#include "files/imagefiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_picture: %s\n", what);
    std::abort();
}

// Plugins for the other picture formats are found through the application.
void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    QImage screen = files::readCapture(buffer, &error);
    if (screen.isNull()) {
        if (error.isEmpty())
            fail("a picture was refused without a reason");
        return 0;
    }
    if (!files::withinPixelLimit(screen.size()))
        fail("a picture above the pixel limit was read");

    // Against a black background every greenish pixel is a difference.
    try {
        QImage background(screen.size(), QImage::Format_RGB32);
        QImage difference;
        detection::prepareDifference(difference, screen.size());
        if (background.isNull() || difference.size() != screen.size())
            return 0;
        background.fill(0);
        detection::ScanWorkspace workspace;
        const QList<QPoint> finds = detection::detect(screen, background, difference, workspace);
        for (const QPoint &find : finds) {
            if (find.x() < 0 || find.y() < 0 || find.x() >= screen.width() - detection::scanMargin
                || find.y() >= screen.height() - detection::scanMargin)
                fail("a find outside the scanned positions");
        }
    } catch (const std::bad_alloc &) { }
    return 0;
}

#ifndef OSTREL_LIBFUZZER
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// Replays every file named, and every file in every folder named.
int main(int argc, char *argv[])
{
    startApplication();
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString root = QFile::decodeName(argv[i]);
        QStringList inputs;
        if (QFileInfo(root).isDir()) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                inputs << it.next();
            inputs.sort();
        } else {
            inputs << root;
        }
        for (const QString &input : std::as_const(inputs)) {
            QFile file(input);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "fuzz_picture: cannot read %s\n", qPrintable(input));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                   size_t(bytes.size()));
            ++replayed;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
#endif
