#pragma once

#include "core/mapview.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// Which of the player's map layouts the finder compares with:
// background.png, the default, or one of backgrounds/NAME.png; and which of
// them a capture shows when the one in use does not.
class LayoutChoice
{
public:
    // The layout in use; empty for background.png.
    const QString &inUse() const { return current; }
    void use(const QString &name) { current = name; }

    // Every layout the player can pick: background.png first, as an empty
    // name, then the named ones.
    static QStringList all();
    // Its file: "background.png" or "backgrounds/NAME.png".
    static QString path(const QString &name);
    // "Using layout harbour", or "Using background.png".
    static QString usingText(const QString &name);

    struct Fitting
    {
        QString name;
        QImage picture;
    };
    // Another layout that shows the view on `capture` when `background`, the
    // one in use (null when there is none), does not: of another size, or
    // differing far more than collectibles make it. The one that differs
    // least among those that fit; nothing when the one in use fits or none
    // does. A layout's file is read once while it stays unchanged, and only
    // when its header gives the capture's size.
    std::optional<Fitting> fitting(const QImage &capture, const QImage &background);

private:
    // What a layout's file held when it was last looked at.
    struct Known
    {
        qint64 bytes = -1;
        QDateTime modified;
        QSize size;
        bool read = false;
        detection::MapSample sample;
    };

    QString current;
    QHash<QString, Known> known;
};
