/*
 * String helpers for a station's paths in two notations: DOS, with backslashes and drive letters,
 * or slash notation, where backslash and colon are plain characters. Slashed picks the notation
 * for each call from the path, or for a relative path from the current folder. FolderOf and NameOf
 * split at NameStart; Join and LastName build and read absolute folders. No file system is
 * touched.
 */
#include "RemotePath.h"

namespace cli::RemotePath {

namespace {

bool IsDosAbsolute(const QString& path) {
    // "C:X" is not absolute: it is relative to the drive's current folder.
    return path.startsWith(QLatin1Char('\\')) ||
           (path.size() >= 3 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('\\'));
}

// Where the last name begins: after the last separator, or after a drive's colon.
qsizetype NameStart(const QString& path, bool slashed) {
    // Without a slash, this gives 0 and the whole path is the name.
    if (slashed) return path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    if (slash >= 0) return slash + 1;
    // "C:X.EXE" splits into folder "C:" and name "X.EXE".
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':')) return 2;
    return 0;
}

}  // namespace

bool Slashed(const QString& path, const QString& current) {
    if (path.startsWith(QLatin1Char('/'))) return true;
    // A relative path with an empty current counts as DOS; "logs" with current "/var" counts as
    // slashed.
    return !IsDosAbsolute(path) && current.startsWith(QLatin1Char('/'));
}

bool IsAbsolute(const QString& path) { return path.startsWith(QLatin1Char('/')) || IsDosAbsolute(path); }

QString FolderOf(const QString& path, const QString& current) {
    const bool slashed = Slashed(path, current);
    const qsizetype start = NameStart(path, slashed);
    QString folder = path.left(start);
    // "C:\TOOLS\X" → "C:\TOOLS", "/var/log/x" → "/var/log"; the root's separator stays ("C:\", "\", "/").
    const QChar separator = slashed ? QLatin1Char('/') : QLatin1Char('\\');
    if (folder.size() > 1 && folder.endsWith(separator) && (slashed || !folder.endsWith(QLatin1String(":\\"))))
        folder.chop(1);
    return folder;
}

QString NameOf(const QString& path, const QString& current) {
    return path.mid(NameStart(path, Slashed(path, current)));
}

QString Join(const QString& folder, const QString& name) {
    // An empty folder means the current one, so the name stands alone.
    if (folder.isEmpty()) return name;
    if (folder.startsWith(QLatin1Char('/')))
        return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    // A bare drive joins without a separator: "C:" and "X" give "C:X".
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char(':')))
        return folder + name;
    return folder + QLatin1Char('\\') + name;
}

QString LastName(const QString& folder) {
    QString path = folder;
    if (path.startsWith(QLatin1Char('/'))) {
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        // "/var/log/" gives "log", and "/" is chopped to empty and gives nothing.
        return NameOf(path, QStringLiteral("/"));
    }
    while (path.endsWith(QLatin1Char('\\'))) path.chop(1);
    // No current is passed here, so the path is read as DOS: "C:\" is chopped to "C:", its name is
    // empty, and the letter "C" is returned.
    const QString name = NameOf(path);
    if (!name.isEmpty()) return name;
    return path.endsWith(QLatin1Char(':')) ? path.left(path.size() - 1) : path;
}

bool IsSafeLocalName(const QString& name) {
    // A backslash is allowed, because local names are separated by "/" only; NUL is refused as
    // well.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace cli::RemotePath
