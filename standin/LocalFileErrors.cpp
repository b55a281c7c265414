/*
 * Turns errno values, and failures the server finds on its own, into German reasons, and joins a
 * reason with a failure code's text and a path into the line a client reads. Text with an errno
 * value goes through Reason; the other reasons are fixed strings.
 */
#include "LocalFileErrors.h"

#include <cerrno>

#include "ServerTexts.h"

namespace LocalFileErrors {

// EACCES and EPERM share one text, worded by whether the step wrote; any errno not listed here is
// shown as its bare number after "Systemfehler".
QString Reason(int error, Access access) {
    switch (error) {
        case EACCES:
        case EPERM:
            return access == Access::Write ? QStringLiteral("keine Schreibberechtigung")
                                           : QStringLiteral("keine Berechtigung");
        case EROFS:
            return QStringLiteral("schreibgeschütztes Dateisystem");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("Datenträger voll");
        case ENOENT:
            return QStringLiteral("nicht gefunden");
        case EISDIR:
            return QStringLiteral("ist ein Ordner");
        case ENAMETOOLONG:
            return QStringLiteral("Name zu lang");
        case ENOTDIR:
            return QStringLiteral("ist kein Ordner");
        case EIO:
            return QStringLiteral("Ein-/Ausgabefehler");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("zu viele offene Dateien");
        // ELOOP is reported as the symbolic-link reason.
        case ELOOP:
            return SymbolicLinkReason();
        default:
            return QStringLiteral("Systemfehler %1").arg(error);
    }
}

// Reads "<failure text> <path>: <reason>".
QString Text(qint32 code, const QString& path, const QString& reason) {
    return QStringLiteral("%1 %2: %3").arg(ServerTexts::FailureText(code), path, reason);
}

QString Text(qint32 code, const QString& path, int error, Access access) {
    return Text(code, path, Reason(error, access));
}

QString SymbolicLinkReason() { return QStringLiteral("ist eine symbolische Verknüpfung"); }

QString NotRegularReason() { return QStringLiteral("keine gewöhnliche Datei"); }

QString ChangedReason(quint64 now, quint64 then) {
    const QString changed = QStringLiteral("die Datei hat sich während der Übertragung geändert");
    // Of the same size, it was its time that changed.
    if (now == then) return changed;
    // When the sizes differ, both are added, e.g. now 10 and then 8 give " (10 statt 8 Bytes)".
    return changed + QStringLiteral(" (%1 statt %2 Bytes)").arg(ServerTexts::UnsignedNumber(now), ServerTexts::UnsignedNumber(then));
}

QString SameFileReason() { return QStringLiteral("Quelle und Ziel sind dieselbe Datei"); }

}  // namespace LocalFileErrors
