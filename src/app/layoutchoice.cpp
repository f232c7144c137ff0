/*
 * Compares a capture with background.png and the named layouts by their map samples, and picks the
 * one that differs least. An empty name stands for background.png throughout. fitting() keeps what
 * it learnt of each file between calls, so an unchanged picture need not be decoded again just to
 * be compared.
 */
#include "app/layoutchoice.h"

#include "files/imagefiles.h"
#include "files/layouts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

namespace {

const QString backgroundFile = QStringLiteral("background.png");

} // namespace

QStringList LayoutChoice::all()
{
    return QStringList{QString()} + files::layoutNames();
}

QString LayoutChoice::path(const QString &name)
{
    return name.isEmpty() ? backgroundFile : files::layoutPath(name);
}

QString LayoutChoice::usingText(const QString &name)
{
    return name.isEmpty()
        ? QCoreApplication::translate("MainWindow", "Using %1").arg(backgroundFile)
        : QCoreApplication::translate("MainWindow", "Using layout %1").arg(name);
}

std::optional<LayoutChoice::Fitting> LayoutChoice::fitting(const QImage &capture,
                                                           const QImage &background)
{
    const detection::MapSample shown = detection::sampleMap(capture);
    // The background in use still fits, so no file is looked at.
    if (background.size() == capture.size() && !background.isNull()
        && detection::differingShare(shown, detection::sampleMap(background))
            <= detection::sameViewShare)
        return std::nullopt;

    QString best;
    double bestShare = 2.0;
    QImage bestPicture;
    for (const QString &name : all()) {
        const QString file = path(name);
        // A FIFO or a device would block the reader.
        const QFileInfo info(file);
        if (name == current || !info.isFile())
            continue;
        Known &layout = known[file];
        // A changed length or time drops the old sample. Only the dimensions are read here, which
        // spares decoding a picture of the wrong size.
        if (layout.bytes != info.size() || layout.modified != info.lastModified()) {
            layout = Known();
            layout.bytes = info.size();
            layout.modified = info.lastModified();
            layout.size = QImageReader(file).size();
        }
        if (layout.size.isValid() && layout.size != capture.size())
            continue;
        QImage picture;
        if (!layout.read) {
            // Set before the outcome is known, so an unreadable file is not tried again until it
            // changes.
            layout.read = true;
            picture = files::readImage(file);
            layout.size = picture.size();
            layout.sample = detection::sampleMap(picture);
            if (picture.size() != capture.size())
                continue;
        }
        const double share = detection::differingShare(shown, layout.sample);
        // On a tie the earlier name stays, background.png first.
        if (share < bestShare) {
            best = name;
            bestShare = share;
            bestPicture = picture;
        }
    }
    if (bestShare > detection::sameViewShare)
        return std::nullopt;
    // A winner judged by its kept sample has no pixels yet; the file may have changed meanwhile,
    // hence the size check after reading.
    if (bestPicture.isNull())
        bestPicture = files::readImage(path(best));
    if (bestPicture.size() != capture.size())
        return std::nullopt;
    return Fitting{best, bestPicture};
}
