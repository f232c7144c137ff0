#pragma once

#include <QFile>
#include <QImage>
#include <QList>
#include <QPoint>

// A greenish map; the collectibles are 10 by 10 patches whose green differs by
// 80, and each gives one find at its top-left corner.
inline QImage mapPicture(QSize size = QSize(640, 480))
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(qRgb(40, 120, 60));
    return picture;
}

inline QImage withCollectibles(QImage picture, const QList<QPoint> &places)
{
    for (const QPoint &place : places)
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y)
                picture.setPixel(place + QPoint(x, y), qRgb(40, 200, 60));
    return picture;
}

inline QByteArray readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lines as text files end them on this system.
inline QByteArray textLines(QByteArray lines)
{
#ifdef Q_OS_WIN
    lines.replace("\n", "\r\n");
#endif
    return lines;
}
