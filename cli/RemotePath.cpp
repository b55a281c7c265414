#include "RemotePath.h"

namespace cli::RemotePath {

namespace {

// Where the last name begins: after the last backslash, or after a drive's colon.
qsizetype NameStart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    if (slash >= 0) return slash + 1;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':')) return 2;
    return 0;
}

}  // namespace

QString FolderOf(const QString& path) {
    const qsizetype start = NameStart(path);
    QString folder = path.left(start);
    // "C:\TOOLS\X" → "C:\TOOLS"; the root's backslash stays ("C:\", "\").
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('\\')) &&
        !folder.endsWith(QLatin1String(":\\")))
        folder.chop(1);
    return folder;
}

QString NameOf(const QString& path) { return path.mid(NameStart(path)); }

QString Join(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char(':')))
        return folder + name;
    return folder + QLatin1Char('\\') + name;
}

QString LastName(const QString& folder) {
    QString path = folder;
    while (path.endsWith(QLatin1Char('\\'))) path.chop(1);
    const QString name = NameOf(path);
    if (!name.isEmpty()) return name;
    return path.endsWith(QLatin1Char(':')) ? path.left(path.size() - 1) : path;
}

bool IsSafeLocalName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace cli::RemotePath
