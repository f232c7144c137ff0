#include "files/paths.h"

#include <system_error>

namespace files {

namespace fs = std::filesystem;

fs::path nativePath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

QString notRegularFileReason(const QString &path)
{
    std::error_code code;
    const fs::file_status status = fs::status(nativePath(path), code);
    if (!fs::exists(status) || fs::is_regular_file(status))
        return QString();
    if (fs::is_directory(status))
        return QStringLiteral("is a directory");
    return QStringLiteral("not a regular file");
}

bool leadsToStream(const QString &path)
{
    std::error_code code;
    const fs::file_status status = fs::status(nativePath(path), code);
    return fs::is_fifo(status) || fs::is_character_file(status);
}

namespace {

// Where a path leads, whether or not the file exists yet: the real folder,
// then the name in it, following links, dangling ones too.
fs::path resolved(const QString &path)
{
    std::error_code code;
    fs::path where = fs::absolute(nativePath(path), code).lexically_normal();
    // The system's own bound on links in a row; a loop ends here too.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path folder = fs::weakly_canonical(where.parent_path(), code);
        if (!code)
            where = folder / where.filename();
        if (!fs::is_symlink(fs::symlink_status(where, code)))
            break;
        const fs::path target = fs::read_symlink(where, code);
        if (code)
            break;
        where = (where.parent_path() / target).lexically_normal();
    }
    return where;
}

} // namespace

bool sameFile(const QString &a, const QString &b)
{
    std::error_code code;
    if (fs::equivalent(nativePath(a), nativePath(b), code) && !code)
        return true;
    return resolved(a) == resolved(b);
}

QString overwritesInputReason(const QString &output, const QStringList &inputs)
{
    for (const QString &input : inputs) {
        if (input != output && sameFile(output, input))
            return QStringLiteral("is the same file as %1").arg(input);
    }
    return QString();
}

} // namespace files
