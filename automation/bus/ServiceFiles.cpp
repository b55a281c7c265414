/*
 * Finds the activation file the session bus would take for a bus name, and the program its Exec
 * line starts. FindServiceFile walks the folders from ServiceFolders in order, and Read accepts a
 * file only when its Name= equals the bus name.
 */
#include "ServiceFiles.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace automation::bus {

namespace {

// Order decides which file wins: the data home comes before every data dir.
QStringList ServiceFolders() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{dataHome};
    folders += dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (QString& folder : folders) folder += QStringLiteral("/dbus-1/services");
    return folders;
}

// The program of an Exec line, which the bus splits as a shell would.
QString ProgramOf(const QString& exec) {
    const QString line = exec.trimmed();
    if (line.startsWith(QLatin1Char('"')) || line.startsWith(QLatin1Char('\''))) {
        // For '"/opt/my srv" -x' the program is '/opt/my srv'; with no closing quote, the rest of
        // the line is taken.
        const qsizetype end = line.indexOf(line.front(), 1);
        return end < 0 ? line.mid(1) : line.mid(1, end - 1);
    }
    // Unquoted, the program is the text before the first space, e.g. 'srv --bus' gives 'srv'.
    return line.section(QLatin1Char(' '), 0, 0);
}

std::optional<ServiceFile> Read(const QString& path, const QString& busName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QString name;
    QString exec;
    // Only the first 64 KiB are read, and a later Name= or Exec= line replaces an earlier one.
    for (const QByteArray& line : file.read(64 * 1024).split('\n')) {
        if (line.startsWith("Name=")) name = QString::fromUtf8(line.mid(5)).trimmed();
        if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5));
    }
    if (name != busName) return std::nullopt;
    return ServiceFile{path, ProgramOf(exec)};
}

}  // namespace

std::optional<ServiceFile> FindServiceFile(const QString& busName) {
    for (const QString& folder : ServiceFolders()) {
        // The usual name first; the bus takes any file of the folder that names the service.
        if (auto found = Read(folder + QLatin1Char('/') + busName + QStringLiteral(".service"), busName)) return found;
        const QStringList others = QDir(folder).entryList({QStringLiteral("*.service")}, QDir::Files);
        for (const QString& other : others)
            if (auto found = Read(folder + QLatin1Char('/') + other, busName)) return found;
    }
    return std::nullopt;
}

}  // namespace automation::bus
