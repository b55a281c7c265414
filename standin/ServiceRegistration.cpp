#include "ServiceRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "ZarnikDataServer.h"

namespace ServiceRegistration {

QString ServiceFileText(const QString& programPath) {
    // The bus parses Exec like a shell: quoted, the path may hold blanks.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\" %3\n")
        .arg(QString::fromLatin1(ZarnikDataServer::ProgId), programPath, QString::fromLatin1(ActivatedFlag));
}

QString ServiceFilePath() {
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services/%1.service").arg(QString::fromLatin1(ZarnikDataServer::ProgId));
}

bool Register(QString* report, QString* error) {
    const QString path = ServiceFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("Ordner für %1 lässt sich nicht anlegen").arg(path);
        return false;
    }
    QSaveFile file(path);
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    if (!file.open(QIODevice::WriteOnly) || file.write(ServiceFileText(program).toUtf8()) < 0 ||
        !file.commit()) {
        *error = QStringLiteral("%1 lässt sich nicht schreiben: %2").arg(path, file.errorString());
        return false;
    }
    *report = QStringLiteral("Angemeldet: %1 startet den Server %2 (Eintrag Exec=\"%3\" %4)\n"
                             "Entfernen mit: \"%3\" --unregserver")
                  .arg(path, QString::fromLatin1(ZarnikDataServer::ProgId), program,
                       QString::fromLatin1(ActivatedFlag));
    return true;
}

bool Unregister(QString* report, QString* error) {
    const QString path = ServiceFilePath();
    QFile file(path);
    if (!file.exists()) {
        *report = QStringLiteral("Nichts zu entfernen: %1 gibt es nicht").arg(path);
        return true;
    }
    if (!file.remove()) {
        *error = QStringLiteral("%1 lässt sich nicht entfernen: %2").arg(path, file.errorString());
        return false;
    }
    *report = QStringLiteral("Abgemeldet: %1 entfernt, der Bus startet %2 nicht mehr")
                  .arg(path, QString::fromLatin1(ZarnikDataServer::ProgId));
    return true;
}

}  // namespace ServiceRegistration
