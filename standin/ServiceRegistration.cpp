#include "ServiceRegistration.h"

#include <cerrno>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "LocalFileErrors.h"
#include "ZarnikDataServer.h"

namespace ServiceRegistration {

namespace {

QString ServiceFileName() { return QStringLiteral("%1.service").arg(QString::fromLatin1(ZarnikDataServer::ProgId)); }

// Why writing or removing `path` failed, in German: Qt's file classes say it in
// English, but leave the failing call's errno as it was (cleared before).
QString WhyNot(const QString& path, int error) {
    if (QFileInfo(path).isDir()) error = EISDIR;  // refused by Qt before any call
    if (error == 0) return QStringLiteral("Schreibfehler");
    return LocalFileErrors::Reason(error, LocalFileErrors::Access::Write);
}

}  // namespace

QString ServiceFileText(const QString& programPath) {
    // The bus parses Exec like a shell: quoted, the path may hold blanks.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\" %3\n")
        .arg(QString::fromLatin1(ZarnikDataServer::ProgId), programPath, QString::fromLatin1(ActivatedFlag));
}

QString ServiceFilePath() {
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1/services/") +
           ServiceFileName();
}

namespace {

// The Exec line of a .service file, for saying what a registration starts.
QString ExecLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.read(64 * 1024).split('\n'))
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5)).trimmed();
    return {};
}

// What registering over an existing registration means: the per-user file that is
// replaced, and the files of the other data folders that the bus then no longer uses.
QString WhatRegisteringChanges(const QString& path, const QString& newText) {
    QStringList notes;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.read(64 * 1024) != newText.toUtf8())
        notes << QStringLiteral("Ersetzt die bisherige Anmeldung in %1 (Exec=%2).").arg(path, ExecLineOf(path));
    const QStringList all = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                      QStringLiteral("dbus-1/services/") + ServiceFileName());
    for (const QString& other : all) {
        if (QFileInfo(other).absoluteFilePath() == QFileInfo(path).absoluteFilePath()) continue;
        notes << QStringLiteral("Verdeckt die Anmeldung in %1 (Exec=%2): der Bus nimmt die eigene in %3 zuerst; "
                                "mit --unregserver gilt jene wieder.")
                     .arg(other, ExecLineOf(other), path);
    }
    return notes.join(QLatin1Char('\n'));
}

}  // namespace

bool Register(QString* report, QString* error) {
    const QString path = ServiceFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("Ordner für %1 lässt sich nicht anlegen").arg(path);
        return false;
    }
    QSaveFile file(path);
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const QString changes = WhatRegisteringChanges(path, ServiceFileText(program));
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(ServiceFileText(program).toUtf8()) < 0 ||
        !file.commit()) {
        *error = QStringLiteral("%1 lässt sich nicht schreiben: %2").arg(path, WhyNot(path, errno));
        return false;
    }
    *report = QStringLiteral("Angemeldet: %1 startet den Server %2 (Eintrag Exec=\"%3\" %4)\n"
                             "Entfernen mit: \"%3\" --unregserver")
                  .arg(path, QString::fromLatin1(ZarnikDataServer::ProgId), program,
                       QString::fromLatin1(ActivatedFlag));
    if (!changes.isEmpty()) *report += QLatin1Char('\n') + changes;
    return true;
}

bool Unregister(QString* report, QString* error) {
    const QString path = ServiceFilePath();
    QFile file(path);
    if (!file.exists()) {
        *report = QStringLiteral("Nichts zu entfernen: %1 gibt es nicht").arg(path);
        return true;
    }
    errno = 0;
    if (!file.remove()) {
        *error = QStringLiteral("%1 lässt sich nicht entfernen: %2").arg(path, WhyNot(path, errno));
        return false;
    }
    *report = QStringLiteral("Abgemeldet: %1 entfernt, der Bus startet %2 nicht mehr")
                  .arg(path, QString::fromLatin1(ZarnikDataServer::ProgId));
    return true;
}

}  // namespace ServiceRegistration
