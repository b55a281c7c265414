/*
 * Builds the German texts the line reports when dialling, checking the host key, logging in,
 * starting SFTP, or keeping a live connection fails. Each function returns a complete text and
 * keeps no state. Failure texts begin with ServerTexts::FailureText of a ResultCodes failure, then
 * ": " and the cause. Machines are named through HostText, so a non-default port shows alongside
 * the host in every text that takes `shown`.
 */
#include "remote/LineTexts.h"

#include <netdb.h>

#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace LineTexts {

namespace {
// The shared prefix of every failure in which the machine gave no usable answer, whether in
// dialling, handshake, login or SFTP start.
QString NoAnswer() {
    return ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::NoAnswer));
}

// Why a name lookup (getaddrinfo) failed, in German.
QString LookupReason(int error) {
    // Known getaddrinfo codes get a phrase; any other code is shown by its number, so no failure
    // is left without a reason.
    switch (error) {
        case EAI_NONAME: return QStringLiteral("kein Rechner dieses Namens");
        case EAI_NODATA: return QStringLiteral("der Name hat keine Adresse");
        case EAI_ADDRFAMILY: return QStringLiteral("der Name hat keine Adresse dieser Art");
        case EAI_AGAIN: return QStringLiteral("der Namensdienst antwortet gerade nicht");
        case EAI_FAIL: return QStringLiteral("der Namensdienst meldet einen Fehler");
        case EAI_MEMORY: return QStringLiteral("kein Speicher frei");
        case EAI_SYSTEM: return QStringLiteral("Systemfehler bei der Namensauflösung");
        default: return QStringLiteral("Fehler %1 der Namensauflösung").arg(error);
    }
}

// The bound phrase appended to stalled texts, e.g. 30 gives "innerhalb von 30 s (Timeout= der
// station.ini)".
QString Timeout(int boundSeconds) {
    return QStringLiteral("innerhalb von %1 s (Timeout= der station.ini)").arg(boundSeconds);
}

// An empty reason adds nothing; otherwise the reason comes with a leading space and parentheses,
// so callers can append it directly to a sentence.
QString Because(const QString& why) { return why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why); }

// What a machine said, as a line of text: a byte that is no printable ASCII
// (a NUL among them, which no text on the bus can carry) is shown by its value.
QString Printable(const QByteArray& said) {
    QString shown;
    for (const char c : said) {
        // The cast to unsigned keeps bytes of 0x80 and above from turning negative, so they fall
        // outside the printable range and are shown as two lower-case hex digits, e.g. a tab gives
        // "\x09".
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7f ? QString(QLatin1Char(c)) : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return shown;
}
}  // namespace

QString HostText(const QString& host, int port) {
    // Port 22 shows the bare host. A host containing ':' (an IPv6 literal) is bracketed before the
    // port so the port stays distinguishable, e.g. "[fe80::1]:2222"; otherwise "box:2222".
    if (port == 22) return host;
    return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}

// Chooses the cause from the dial's trouble; every branch ends up behind the NoAnswer prefix.
QString NotDialled(const QString& host, int port, const TcpDial::Dialled& dialled, int boundSeconds) {
    const QString shown = HostText(host, port);
    using Trouble = TcpDial::Dialled::Trouble;
    QString cause;
    switch (dialled.trouble) {
        case Trouble::NameNotFound:
            // A failed lookup quotes the bare name, not `shown`, since the port plays no part in
            // it.
            cause = QStringLiteral("der Name „%1“ ist nicht bekannt (%2)")
                        .arg(host, LookupReason(dialled.error));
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
        // Any other trouble takes its reason from `dialled.error` through LocalFileErrors as a
        // read-access error.
        default:
            cause = QStringLiteral("%1 ist nicht erreichbar: %2")
                        .arg(shown, LocalFileErrors::Reason(dialled.error, LocalFileErrors::Access::Read));
            break;
    }
    return NoAnswer() + QStringLiteral(": ") + cause;
}

QString NoHandshake(const QString& shown, const TcpDial::Greeting& greeting, int boundSeconds, const QString& why) {
    using Kind = TcpDial::Greeting::Kind;
    // Whether libssh's reason says "Timeout" is read from its text; nothing else marks a timed-out
    // handshake here.
    const bool timedOut = why.contains(QLatin1String("Timeout"));
    // The checks run in order: a timeout without a greeting counts as silence even when the
    // greeting kind is Closed. Only a greeting that said something escapes the silent text.
    if (greeting.kind == Kind::Silent || (timedOut && greeting.kind != Kind::Said))
        return NoAnswer() + QStringLiteral(": %1 nimmt die Verbindung an, sagt aber innerhalb von %2 s nichts "
                                           "(Timeout= der station.ini)")
                                .arg(shown)
                                .arg(boundSeconds);
    if (greeting.kind == Kind::Closed)
        return NoAnswer() + QStringLiteral(": %1 nimmt die Verbindung an und beendet sie gleich wieder, ohne etwas "
                                           "zu sagen")
                                .arg(shown);
    // A first line without the "SSH-" banner means another service is on the port; at most 80
    // bytes of it are quoted, made printable.
    if (greeting.kind == Kind::Said && !greeting.firstLine.startsWith("SSH-"))
        return NoAnswer() + QStringLiteral(": %1 ist kein SSH-Server, es meldet sich mit „%2“ (Port= der "
                                           "station.ini prüfen)")
                                .arg(shown, Printable(greeting.firstLine.left(80)));
    // The generic text, used when the machine greeted as SSH but the handshake still failed.
    return NoAnswer() + QStringLiteral(": mit %1 kommt keine SSH-Verbindung zustande").arg(shown) +
           (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

QString UnknownKey(const QString& shown, const QString& host, int port, const QString& type, const QString& fingerprint) {
    // The ssh hint carries "-p" only for a port other than 22, e.g. port 2222 gives "ssh -p 2222
    // host". The fingerprint fills %3 twice, once in the parentheses and once in HostKey=.
    const QString portOption = port == 22 ? QString() : QStringLiteral(" -p %1").arg(port);
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 ist unbekannt (%2 %3); die Verbindung wird nicht aufgebaut. Wenn er "
               "stimmt, tragen Sie ihn als HostKey=%3 in die station.ini ein oder nehmen Sie ihn mit „ssh%4 %5“ in "
               "~/.ssh/known_hosts auf; dann wählen Sie erneut")
        .arg(shown, type, fingerprint, portOption, host);
}

// For a machine dialled by name, `dialAs` goes into the ssh hint as given, and no HostKey= advice
// is offered.
QString UnknownKeyByName(const QString& shown, const QString& dialAs, const QString& type, const QString& fingerprint) {
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 ist unbekannt (%2 %3); die Verbindung wird nicht aufgebaut. Wenn er "
               "stimmt, nehmen Sie ihn mit „ssh %4“ in ~/.ssh/known_hosts auf; dann wählen Sie erneut")
        .arg(shown, type, fingerprint, dialAs);
}

QString ChangedKey(const QString& shown, const QString& type, const QString& fingerprint) {
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 hat sich geändert (jetzt %2 %3) und passt nicht zu "
               "~/.ssh/known_hosts; die Verbindung wird nicht aufgebaut. Klären Sie mit dem Betreiber der "
               "Gegenstelle, ob sie neu eingerichtet wurde, bevor Sie den alten Eintrag entfernen")
        .arg(shown, type, fingerprint);
}

QString PinMismatch(const QString& shown, const QString& seen, const QString& pin) {
    // The argument order maps `pin` to %2 and `seen` to %3, so the pinned key goes into the
    // sentence and the keys shown go into the parentheses.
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

// Notes about unused keys or the agent come first and replace the closing advice, since they
// already say what went wrong.
QString LoginRefused(const QString& shown, const QString& login, const QStringList& methods, const QStringList& notes) {
    const QString code = ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::LoginFailed));
    QString text = QStringLiteral("die Gegenstelle %1 hat die Anmeldung als „%2“ abgelehnt").arg(shown, login);
    if (!methods.isEmpty()) text += QStringLiteral(" (Anmeldeverfahren: %1)").arg(methods.join(QLatin1Char(',')));
    if (!notes.isEmpty()) return code + QStringLiteral(": ") + notes.join(QStringLiteral("; ")) + QStringLiteral("; ") + text;
    // Unknown methods count as taking a password, so the advice then still mentions Param3.
    const bool takesPassword =
        methods.isEmpty() || methods.contains(QLatin1String("password")) || methods.contains(QLatin1String("keyboard-interactive"));
    return code + QStringLiteral(": ") + text +
           (takesPassword ? QStringLiteral(". Prüfen Sie den Benutzernamen (User= oder Param2), den Schlüssel "
                                           "(IdentityFile= oder ssh-agent) oder das Kennwort (Param3)")
                          : QStringLiteral(". Prüfen Sie den Benutzernamen (User= oder Param2) oder den Schlüssel "
                                           "(IdentityFile= oder ssh-agent); ein Kennwort nimmt die Gegenstelle nicht "
                                           "an"));
}

// The machine stopped answering during login within the bound.
QString LoginStalled(const QString& shown, int boundSeconds) {
    return NoAnswer() + QStringLiteral(": die Gegenstelle %1 antwortet bei der Anmeldung nicht %2")
                            .arg(shown, Timeout(boundSeconds));
}

// The connection broke during login; the reason, when given, is appended in parentheses.
QString LoginBroken(const QString& shown, const QString& why) {
    return NoAnswer() + QStringLiteral(": die Verbindung zur Gegenstelle %1 ist bei der Anmeldung abgebrochen").arg(shown) +
           Because(why);
}

QString AgentSilent(int boundSeconds) {
    // The journal quotes 80 characters: what happened comes first.
    return QStringLiteral("der ssh-agent (SSH_AUTH_SOCK) wird übergangen, er antwortet nicht %1").arg(Timeout(boundSeconds));
}

// The stalled and broken texts for the SFTP start follow the same pattern as the login ones.
QString SftpStalled(const QString& shown, int boundSeconds) {
    return NoAnswer() + QStringLiteral(": die Gegenstelle %1 antwortet beim Start von SFTP nicht %2")
                            .arg(shown, Timeout(boundSeconds));
}

QString SftpBroken(const QString& shown, const QString& why) {
    return NoAnswer() + QStringLiteral(": die Verbindung zur Gegenstelle %1 ist beim Start von SFTP abgebrochen").arg(shown) +
           Because(why);
}

// The machine runs SSH but offers no SFTP subsystem.
QString NoSftp(const QString& shown, const QString& why) {
    return NoAnswer() + QStringLiteral(": die Gegenstelle %1 bietet kein SFTP an").arg(shown) + Because(why);
}

// A configuration failure, not a dial failure: it names the station and the rejected value.
QString BadPort(const QString& station, const QString& value) {
    return QStringLiteral("%1: Port=%2 in der station.ini von „%3“ ist keine Portnummer von 1 bis 65535")
        .arg(ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::PeerInvalid)), value, station);
}

// The texts from here on are for a line already connected, so they carry no failure-code prefix.
QString Broken(const QString& shown, const QString& why) {
    return QStringLiteral("Die Verbindung zur Gegenstelle %1 ist abgebrochen").arg(shown) +
           (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

QString SftpEnded(const QString& shown) {
    return QStringLiteral("Die Verbindung zur Gegenstelle %1 ist abgebrochen: ihr SFTP-Dienst hat sich beendet")
        .arg(shown);
}

// `seconds` is the silence counted before the probe went unanswered.
QString Silent(const QString& shown, qint64 seconds) {
    return QStringLiteral("Die Gegenstelle %1 antwortet seit %2 s nicht mehr, auch nicht auf die Nachfrage, ob "
                          "die Verbindung noch steht")
        .arg(shown)
        .arg(seconds);
}

// The drive letter fills %2 twice, e.g. 'D' gives "das Laufwerk D:" and "(D= der station.ini)".
QString MissingDrive(QChar drive, const QString& folder, const QString& shown) {
    return QStringLiteral("%1: das Laufwerk %2: ist der Ordner %3 der Gegenstelle %4, und den gibt es dort nicht "
                          "(%2= der station.ini)")
        .arg(ServerTexts::FailureText(ResultCodes::Failure(ZarnikDataServer::Failure::PathInaccessible)),
             QString(drive), folder, shown);
}

}  // namespace LineTexts
