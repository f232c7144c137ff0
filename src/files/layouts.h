#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// The player's map layouts besides background.png: one picture per layout,
// backgrounds/NAME.png in the working folder, read and written as the
// background is, with the same limits and reasons.
namespace files {

inline const QString layoutsFolder = QStringLiteral("backgrounds");
// At most this many characters, so a name fits a menu and any file system.
inline constexpr int maxLayoutName = 64;

// Why `name` cannot name a layout, empty when it can: letters, digits,
// spaces, '-' and '_' only, no space at either end, at most maxLayoutName
// characters, and none of the names Windows keeps for devices; so a name
// never leaves the folder, hides, or means another file elsewhere.
QString layoutNameProblem(const QString &name);

// "backgrounds/NAME.png"
QString layoutPath(const QString &name);

// The layouts in the working folder, in the order a player reads them
// (case-insensitively); a file whose name is no layout name, or that is no
// regular file (after links), is left out. Empty without the folder.
QStringList layoutNames();

// Writes `image` as the layout `name`, making the folder when it is missing;
// otherwise as writeImage does.
bool writeLayout(const QImage &image, const QString &name, QString *error = nullptr,
                 QImage *asRead = nullptr, const QStringList &inputs = {});

} // namespace files
