/*
 * Keeps one temporary folder per process, made on first use and removed at exit, and derives the
 * stations and outside paths from it. PrepareStations copies the demo station into stations/demo,
 * writes a file into the outside folder and places symlinks in the copy's C/TOOLS: two point
 * outside the station and one points to a sibling inside it.
 */
#include "StandinEnvironment.h"

#include <memory>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

namespace standin_test {
namespace {

QTemporaryDir& Root() {
    // A function-local static is created on the first call and lives until the program exits, so
    // every path function shares one root.
    static QTemporaryDir root;
    return root;
}

bool CopyTree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    // Hidden entries and subfolders are included; any directory that cannot be made or file that
    // cannot be copied stops the copy with false.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(it.filePath());
        const bool copied = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(it.filePath(), target);
        if (!copied) return false;
    }
    return true;
}

}  // namespace

QString StationsFolder() { return Root().path() + QStringLiteral("/stations"); }
QString DemoStation() { return StationsFolder() + QStringLiteral("/demo"); }
QString OutsideFolder() { return Root().path() + QStringLiteral("/outside"); }
QString ServerProgram() { return QStringLiteral(ZARNIK_SERVER_PROGRAM); }
QString DemoNumber() { return QStringLiteral("0815-4711"); }

bool PrepareStations(QString* error) {
    if (!Root().isValid() || !CopyTree(QStringLiteral(ZARNIK_DEMO_STATION), DemoStation())) {
        *error = QStringLiteral("cannot copy the demo station");
        return false;
    }
    QDir().mkpath(OutsideFolder());
    QFile secret(OutsideFolder() + QStringLiteral("/GEHEIM.TXT"));
    const QString tools = DemoStation() + QStringLiteral("/C/TOOLS/");
    // QFile::link(target, name): AUSSEN points to the outside folder, GEHEIM.TXT to the file
    // written there, and INNEN to ZDATASCR inside the same TOOLS folder.
    if (!secret.open(QIODevice::WriteOnly) || secret.write("geheim\n") < 0 ||
        !QFile::link(OutsideFolder(), tools + QStringLiteral("AUSSEN")) ||
        !QFile::link(secret.fileName(), tools + QStringLiteral("GEHEIM.TXT")) ||
        !QFile::link(tools + QStringLiteral("ZDATASCR"), tools + QStringLiteral("INNEN"))) {
        *error = QStringLiteral("cannot set up the links of the station copy");
        return false;
    }
    return true;
}

}  // namespace standin_test
