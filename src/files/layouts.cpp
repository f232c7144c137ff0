/*
 * Maps layout names to PNG files in the layouts folder, and lists and saves them. One name check
 * guards both directions: listing drops files whose names fail it, and saving runs it before
 * touching the disk. Building a path checks nothing itself, so a name from elsewhere must pass the
 * check first. The picture itself is encoded by writeImage, which also fills in the error and the
 * read-back picture.
 */
#include "files/layouts.h"

#include "files/imagefiles.h"
#include "files/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace files {

namespace {

const QString suffix = QStringLiteral(".png");

QString tr(const char *text)
{
    return QCoreApplication::translate("files", text);
}

bool reservedOnWindows(const QString &name)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN")
        || upper == QLatin1String("AUX") || upper == QLatin1String("NUL"))
        return true;
    // The size test comes first, so upper[3] exists: "com1" is refused, while "COM0" and "COM10"
    // pass.
    return upper.size() == 4
        && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))
        && upper[3] >= QLatin1Char('1') && upper[3] <= QLatin1Char('9');
}

} // namespace

QString layoutNameProblem(const QString &name)
{
    if (name.isEmpty())
        return tr("a layout needs a name");
    if (name.size() > maxLayoutName)
        return tr("a layout name has at most %1 characters").arg(maxLayoutName);
    // Dots and slashes fail here, so "../x" cannot leave the folder. The test runs per UTF-16
    // unit, so letters stored as surrogate pairs fail too.
    const bool plain = std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-')
            || c == QLatin1Char('_');
    });
    if (!plain)
        return tr("a layout name has only letters, digits, spaces, - and _");
    // front() and back() need the non-empty name ensured above.
    if (name.front() == QLatin1Char(' ') || name.back() == QLatin1Char(' '))
        return tr("a layout name does not begin or end with a space");
    if (reservedOnWindows(name))
        return tr("%1 names a device on Windows").arg(name);
    return QString();
}

QString layoutPath(const QString &name)
{
    return layoutsFolder + QLatin1Char('/') + name + suffix;
}

QStringList layoutNames()
{
    const QDir folder(layoutsFolder);
    // Case-sensitive, so that every name listed is the file layoutPath() names.
    const QStringList files = folder.entryList({QLatin1Char('*') + suffix},
                                               QDir::Files | QDir::CaseSensitive | QDir::Hidden);
    QStringList names;
    for (const QString &file : files) {
        // "Cave.png" gives "Cave"; a bare ".png" gives an empty name, which the check below drops.
        const QString name = file.chopped(suffix.size());
        if (layoutNameProblem(name).isEmpty() && notRegularFileReason(layoutPath(name)).isEmpty())
            names << name;
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

bool writeLayout(const QImage &image, const QString &name, QString *error, QImage *asRead,
                 const QStringList &inputs)
{
    const QString problem = layoutNameProblem(name);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    const QFileInfo folder(layoutsFolder);
    if (folder.exists() && !folder.isDir()) {
        if (error)
            *error = tr("%1 is not a folder").arg(layoutsFolder);
        return false;
    }
    // mkdir makes one level only, relative to the working folder.
    if (!folder.exists() && !QDir().mkdir(layoutsFolder)) {
        if (error)
            *error = tr("cannot make the folder %1").arg(layoutsFolder);
        return false;
    }
    // PNG is lossless, so the 100 costs no detail whichever writer is used.
    return writeImage(image, layoutPath(name), 100, error, asRead, inputs);
}

} // namespace files
