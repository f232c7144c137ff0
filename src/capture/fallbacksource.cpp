#include "capture/fallbacksource.h"

#include <QtDebug>

FallbackSource::FallbackSource(std::unique_ptr<ScreenSource> first, Maker next)
    : current(std::move(first)), next(std::move(next))
{ }

QPixmap FallbackSource::grab(QScreen *screen)
{
    if (!current->gone()) {
        QPixmap picture = current->grab(screen);
        if (!current->gone() || !next)
            return picture;
    }
    if (!next)
        return {};
    // The player sees the second source's word, if any; why the first went
    // is for whoever reads the log.
    qInfo("%s: capturing another way from now on", qPrintable(current->problem()));
    current = next();
    next = nullptr;
    return current->grab(screen);
}
