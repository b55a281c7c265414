#include "remote/LineTexts.h"

#include <netdb.h>

#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace LineTexts {

namespace {
QString NoAnswer() {
    return ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::NoAnswer));
}
}  // namespace

QString HostText(const QString& host, int port) {
    if (port == 22) return host;
    return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}

QString NotDialled(const QString& host, int port, const TcpDial::Dialled& dialled, int boundSeconds) {
    const QString shown = HostText(host, port);
    using Trouble = TcpDial::Dialled::Trouble;
    QString cause;
    switch (dialled.trouble) {
        case Trouble::NameNotFound:
            cause = QStringLiteral("der Name „%1“ ist nicht bekannt (%2)")
                        .arg(host, QString::fromLocal8Bit(::gai_strerror(dialled.error)));
            break;
        case Trouble::Refused:
            cause = QStringLiteral("%1 weist die Verbindung ab (kein Dienst an Port %2)").arg(shown).arg(port);
            break;
        case Trouble::Silent:
            cause = QStringLiteral("%1 antwortet nicht innerhalb von %2 s (Timeout= der station.ini)")
                        .arg(shown)
                        .arg(boundSeconds);
            break;
        case Trouble::Unreachable:
            cause = QStringLiteral("%1 ist über das Netz nicht erreichbar").arg(shown);
            break;
        default:
            cause = QStringLiteral("%1 ist nicht erreichbar: %2")
                        .arg(shown, LocalFileErrors::Reason(dialled.error, LocalFileErrors::Access::Read));
            break;
    }
    return NoAnswer() + QStringLiteral(": ") + cause;
}

QString NoHandshake(const QString& shown, const TcpDial::Greeting& greeting, int boundSeconds, const QString& why) {
    using Kind = TcpDial::Greeting::Kind;
    const bool timedOut = why.contains(QLatin1String("Timeout"));
    if (greeting.kind == Kind::Silent || (timedOut && greeting.kind != Kind::Said))
        return NoAnswer() + QStringLiteral(": %1 nimmt die Verbindung an, sagt aber innerhalb von %2 s nichts "
                                           "(Timeout= der station.ini)")
                                .arg(shown)
                                .arg(boundSeconds);
    if (greeting.kind == Kind::Closed)
        return NoAnswer() + QStringLiteral(": %1 nimmt die Verbindung an und beendet sie gleich wieder, ohne etwas "
                                           "zu sagen")
                                .arg(shown);
    if (greeting.kind == Kind::Said && !greeting.firstLine.startsWith("SSH-"))
        return NoAnswer() + QStringLiteral(": %1 ist kein SSH-Server, es meldet sich mit „%2“ (Port= der "
                                           "station.ini prüfen)")
                                .arg(shown, QString::fromLatin1(greeting.firstLine.left(80)).simplified());
    return NoAnswer() + QStringLiteral(": mit %1 kommt keine SSH-Verbindung zustande").arg(shown) +
           (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

QString UnknownKey(const QString& shown, const QString& host, int port, const QString& type, const QString& fingerprint) {
    const QString portOption = port == 22 ? QString() : QStringLiteral(" -p %1").arg(port);
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 ist unbekannt (%2 %3); die Verbindung wird nicht aufgebaut. Wenn er "
               "stimmt, tragen Sie ihn als HostKey=%3 in die station.ini ein oder nehmen Sie ihn mit „ssh%4 %5“ in "
               "~/.ssh/known_hosts auf; dann wählen Sie erneut")
        .arg(shown, type, fingerprint, portOption, host);
}

QString ChangedKey(const QString& shown, const QString& type, const QString& fingerprint) {
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 hat sich geändert (jetzt %2 %3) und passt nicht zu "
               "~/.ssh/known_hosts; die Verbindung wird nicht aufgebaut. Klären Sie mit dem Betreiber der "
               "Gegenstelle, ob sie neu eingerichtet wurde, bevor Sie den alten Eintrag entfernen")
        .arg(shown, type, fingerprint);
}

QString PinMismatch(const QString& shown, const QString& seen, const QString& pin) {
    return QStringLiteral(
               "Keiner der Schlüssel der Gegenstelle %1 ist %2 wie in HostKey= der station.ini (gezeigt: %3); die "
               "Verbindung wird nicht aufgebaut. Klären Sie mit dem Betreiber der Gegenstelle, ob sie neu "
               "eingerichtet wurde, bevor Sie HostKey= ändern")
        .arg(shown, pin, seen);
}

QString NoKeyOfType(const QString& shown, const QString& type, const QString& pin) {
    return QStringLiteral(
               "Die Gegenstelle %1 hat keinen Schlüssel vom Typ %2, wie ihn HostKey=%3 der station.ini verlangt; "
               "die Verbindung wird nicht aufgebaut")
        .arg(shown, type, pin);
}

QString RevokedKey(const QString& shown, const QString& type, const QString& fingerprint) {
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 (%2 %3) ist in known_hosts als widerrufen (@revoked) eingetragen; "
               "die Verbindung wird nicht aufgebaut. Klären Sie mit dem Betreiber der Gegenstelle, welcher "
               "Schlüssel jetzt gilt")
        .arg(shown, type, fingerprint);
}

QString NoKeyShown(const QString& shown) {
    return QStringLiteral("Die Gegenstelle %1 zeigt keinen prüfbaren Schlüssel; die Verbindung wird nicht aufgebaut")
        .arg(shown);
}

QString KnownHostsUnreadable(const QString& shown, const QString& path) {
    return QStringLiteral("Der Schlüssel der Gegenstelle %1 lässt sich nicht prüfen, denn %2 ist keine gewöhnliche "
                          "Datei; die Verbindung wird nicht aufgebaut")
        .arg(shown, path);
}

QString BadPort(const QString& station, const QString& value) {
    return QStringLiteral("%1: Port=%2 in der station.ini von „%3“ ist keine Portnummer von 1 bis 65535")
        .arg(ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::PeerInvalid)), value, station);
}

QString MissingDrive(QChar drive, const QString& folder, const QString& shown) {
    return QStringLiteral("%1: das Laufwerk %2: ist der Ordner %3 der Gegenstelle %4, und den gibt es dort nicht "
                          "(%2= der station.ini)")
        .arg(ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::PathInaccessible)),
             QString(drive), folder, shown);
}

}  // namespace LineTexts
