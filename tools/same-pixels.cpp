// Compares two pictures pixel for pixel, whatever their files' bytes: exit 0
// when they are the same size with the same colours, 1 with the first
// difference on standard error, 2 when one cannot be read.

#include <QCoreApplication>
#include <QImage>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList paths = QCoreApplication::arguments().mid(1);
    if (paths.size() != 2) {
        std::fputs("usage: same-pixels PICTURE PICTURE\n", stderr);
        return 2;
    }
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        pictures[i] = QImage(paths[i]).convertToFormat(QImage::Format_ARGB32);
        if (pictures[i].isNull()) {
            std::fprintf(stderr, "same-pixels: cannot read %s\n", qPrintable(paths[i]));
            return 2;
        }
    }
    if (pictures[0].size() != pictures[1].size()) {
        std::fprintf(stderr, "same-pixels: %dx%d against %dx%d\n", pictures[0].width(),
                     pictures[0].height(), pictures[1].width(), pictures[1].height());
        return 1;
    }
    for (int y = 0; y < pictures[0].height(); ++y)
        for (int x = 0; x < pictures[0].width(); ++x)
            if (pictures[0].pixel(x, y) != pictures[1].pixel(x, y)) {
                std::fprintf(stderr, "same-pixels: first difference at %d %d: %08x against %08x\n",
                             x, y, pictures[0].pixel(x, y), pictures[1].pixel(x, y));
                return 1;
            }
    return 0;
}
