// Reads a capture and its background the way ostrel-detect does, side by
// side through files::readImages, and does nothing else: the floor under any
// run of the detector.

#include "files/imagefiles.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList paths = QCoreApplication::arguments().mid(1);
    if (paths.size() != 2) {
        std::fputs("usage: decode-only SCREEN BACKGROUND\n", stderr);
        return 2;
    }
    std::vector<files::PictureToRead> pictures{{paths[0], true}, {paths[1], false}};
    if (!files::readImages(pictures)) {
        std::fputs("decode-only: cannot read a picture\n", stderr);
        return 1;
    }
    std::printf("%dx%d\n", pictures[0].image.width(), pictures[0].image.height());
    return 0;
}
