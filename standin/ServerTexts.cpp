#include "ServerTexts.h"

#include "ZarnikDataServer.h"

namespace ServerTexts {

QString DetailText(uint16_t detail) {
    switch (detail) {
        case Detail::NotConnected: return QStringLiteral("Keine Verbindung zur Gegenstelle");
        case Detail::AlreadyConnected: return QStringLiteral("Es besteht bereits eine Verbindung");
        case Detail::NothingToAbort: return QStringLiteral("Es läuft kein Auftrag, der abgebrochen werden könnte");
        default: return QString();
    }
}

QString FailureText(int32_t code) {
    namespace F = ZarnikDataServer::Failure;
    switch (static_cast<uint32_t>(code) & 0xFFFF) {
        case F::Transfer: return QStringLiteral("Fehler beim Dateitransfer");
        case F::DosAccessDenied: return QStringLiteral("DOS-Zugriff verweigert");
        case F::NotFound: return QStringLiteral("Datei/Ordner nicht gefunden");
        case F::AccessDenied: return QStringLiteral("Zugriff auf Datei/Ordner verweigert");
        case F::OpenFailed: return QStringLiteral("Fehler beim Öffnen der Datei");
        case F::Timeout: return QStringLiteral("Abbruch wegen Zeitüberschreitung");
        case F::LoginFailed: return QStringLiteral("Fehlerhafte Anmeldung beim Server");
        case F::AlreadyExists: return QStringLiteral("Datei/Ordner existiert bereits");
        case F::UserTimeout: return QStringLiteral("Abbruch wegen Benutzer-Zeitüberschreitung");
        case F::DosError: return QStringLiteral("DOS-Fehler");
        case F::NoAnswer: return QStringLiteral("Gegenstelle antwortet nicht");
        case F::DiskFull: return QStringLiteral("Nicht genügend Diskettenplatz");
        case F::DiskError: return QStringLiteral("Diskettenfehler");
        case F::PeerExpectsData: return QStringLiteral("Gegenstelle erwartet Daten");
        case F::PeerNoAck: return QStringLiteral("Gegenstelle bestätigt nicht");
        case F::PeerInvalid: return QStringLiteral("Gegenstelle ist ungültig");
        case F::OutOfMemory: return QStringLiteral("Nicht genügend Speicher");
        case F::PathInaccessible: return QStringLiteral("Pfad nicht zugänglich");
        case F::FileNotFound: return QStringLiteral("Datei nicht gefunden");
        case F::Collision: return QStringLiteral("Verbindungskollision");
        case F::Aborted: return QStringLiteral("Funktion abgebrochen");
        case F::Incompatible: return QStringLiteral("Gegenstelle ist nicht kompatibel");
        default: return QStringLiteral("Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten");
    }
}

QString OverwriteQuestion(const QString& fileName) {
    return QStringLiteral("Die Datei \"%1\" existiert bereits. Überschreiben?").arg(fileName);
}

QString DeleteOriginalQuestion(const QString& fileName) {
    return QStringLiteral("Die Datei \"%1\" auf der Gegenstelle löschen?").arg(fileName);
}

}  // namespace ServerTexts
