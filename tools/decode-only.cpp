// Reads a capture and its background the way ostrel-detect does, in
// parallel, and does nothing else: the floor under any run of the detector.

#include "files/imagefiles.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList paths = QCoreApplication::arguments().mid(1);
    if (paths.size() != 2) {
        std::fputs("usage: decode-only SCREEN BACKGROUND\n", stderr);
        return 2;
    }
    QImage background;
    std::thread backgroundReader([&] { background = files::readImage(paths[1]); });
    const QImage screen = files::readCapture(paths[0]);
    backgroundReader.join();
    if (screen.isNull() || background.isNull()) {
        std::fputs("decode-only: cannot read a picture\n", stderr);
        return 1;
    }
    std::printf("%dx%d\n", screen.width(), screen.height());
    return 0;
}
