/*
 * Builds the German texts for why an SFTP line is gone. Each cause is a bare clause meant to fill
 * the parentheses of Lost(). The texts about a reply that breaks the protocol all go through
 * BadReply, so they share one opening. The file-local TypeName turns a packet's type byte into its
 * protocol name, so that TooLong, Malformed and WrongType can say which packet was at fault.
 */
#include "remote/SftpTexts.h"

#include <cerrno>

#include "LocalFileErrors.h"
#include "remote/SftpPackets.h"

namespace SftpTexts {

namespace {

// Maps the numbers of sftpwire::Type to their SFTP names. A number with no case here, such as 1
// (Init) or a value no request uses, comes out as "Typ" and the number. For example, a reply with
// type 42 reads "Typ 42".
QString TypeName(int type) {
    switch (type) {
        case sftpwire::VersionReply:
            return QStringLiteral("VERSION");
        case sftpwire::Open:
            return QStringLiteral("OPEN");
        case sftpwire::Close:
            return QStringLiteral("CLOSE");
        case sftpwire::Read:
            return QStringLiteral("READ");
        case sftpwire::Write:
            return QStringLiteral("WRITE");
        case sftpwire::Lstat:
            return QStringLiteral("LSTAT");
        case sftpwire::Fstat:
            return QStringLiteral("FSTAT");
        case sftpwire::Setstat:
            return QStringLiteral("SETSTAT");
        case sftpwire::Fsetstat:
            return QStringLiteral("FSETSTAT");
        case sftpwire::Opendir:
            return QStringLiteral("OPENDIR");
        case sftpwire::Readdir:
            return QStringLiteral("READDIR");
        case sftpwire::Remove:
            return QStringLiteral("REMOVE");
        case sftpwire::Mkdir:
            return QStringLiteral("MKDIR");
        case sftpwire::Rmdir:
            return QStringLiteral("RMDIR");
        case sftpwire::Realpath:
            return QStringLiteral("REALPATH");
        case sftpwire::Stat:
            return QStringLiteral("STAT");
        case sftpwire::Rename:
            return QStringLiteral("RENAME");
        case sftpwire::Status:
            return QStringLiteral("STATUS");
        case sftpwire::Handle:
            return QStringLiteral("HANDLE");
        case sftpwire::Data:
            return QStringLiteral("DATA");
        case sftpwire::Name:
            return QStringLiteral("NAME");
        case sftpwire::Attrs:
            return QStringLiteral("ATTRS");
        case sftpwire::Extended:
            return QStringLiteral("EXTENDED");
        case sftpwire::ExtendedReply:
            return QStringLiteral("EXTENDED_REPLY");
        default:
            return QStringLiteral("Typ %1").arg(type);
    }
}

}  // namespace

// Builds the whole sentence. Every other text in this file is written to stand as `cause`, after
// the host's name.
QString Lost(const QString& hostText, const QString& cause) {
    return QStringLiteral("Die Verbindung zur Gegenstelle %1 ist abgebrochen (%2)")
        .arg(hostText, cause);
}

QString ChannelClosed() { return QStringLiteral("die Gegenstelle hat den SFTP-Kanal geschlossen"); }

// An empty `why` (libssh gave no word) drops the colon too, so the text never ends in a dangling
// ": ".
QString ChannelFailed(const QString& why) {
    return why.isEmpty() ? QStringLiteral("der SFTP-Kanal ist gestört")
                         : QStringLiteral("der SFTP-Kanal ist gestört: %1").arg(why);
}

// The same pattern as ChannelFailed: the colon and libssh's word appear only when there is one.
QString NoSubsystem(const QString& why) {
    return why.isEmpty() ? QStringLiteral("die Gegenstelle bietet kein SFTP an")
                         : QStringLiteral("die Gegenstelle bietet kein SFTP an: %1").arg(why);
}

// EPIPE and ECONNRESET both mean the other end has closed the stream, so they read as
// ChannelClosed and not as a descriptor error. Any other errno is worded by
// LocalFileErrors::Reason.
QString StreamFailed(int error) {
    if (error == EPIPE || error == ECONNRESET) return ChannelClosed();
    return QStringLiteral("der SFTP-Kanal ist gestört: %1")
        .arg(LocalFileErrors::Reason(error, LocalFileErrors::Access::Read));
}

QString BadReply(const QString& detail) {
    return QStringLiteral("die Gegenstelle hat eine ungültige SFTP-Antwort geschickt: %1")
        .arg(detail);
}

// The three arg() calls fill %1, %2 and %3 in turn. For example, length 300000, bound 262144 and
// type 103 give "ein Paket vom Typ DATA mit 300000 Bytes, mehr als die erlaubten 262144".
QString TooLong(quint64 length, quint64 bound, int type) {
    return BadReply(QStringLiteral("ein Paket vom Typ %1 mit %2 Bytes, mehr als die erlaubten %3")
                        .arg(TypeName(type))
                        .arg(length)
                        .arg(bound));
}

QString Malformed(int type) {
    return BadReply(QStringLiteral("ein unvollständiges oder fehlerhaftes Paket vom Typ %1")
                        .arg(TypeName(type)));
}

// `id` is the request number the reply carried, which matches no request still waiting.
QString NotAsked(quint32 id) {
    return BadReply(
        QStringLiteral("eine Antwort auf die Anfrage %1, die nicht gestellt ist").arg(id));
}

// Names both packets, e.g. "DATA als Antwort auf OPEN".
QString WrongType(int type, int requestType) {
    return BadReply(
        QStringLiteral("%1 als Antwort auf %2").arg(TypeName(type), TypeName(requestType)));
}

// `asked` is the length the READ requested; `length` is what the DATA carried beyond it.
QString DataTooLong(quint64 length, quint64 asked) {
    return BadReply(
        QStringLiteral("%1 Bytes auf eine Leseanfrage über %2 Bytes").arg(length).arg(asked));
}

QString SuccessWithoutResult(int requestType) {
    return BadReply(
        QStringLiteral("Erfolg ohne Ergebnis als Antwort auf %1").arg(TypeName(requestType)));
}

// `count` is how many names the NAME reply to REALPATH held.
QString ManyRealPaths(quint64 count) {
    return BadReply(QStringLiteral("%1 Namen als Antwort auf REALPATH").arg(count));
}

QString WrongVersion(quint32 version) {
    return QStringLiteral("die Gegenstelle spricht SFTP in Version %1, nicht in Version 3")
        .arg(version);
}

// `seconds` is the start's timeout as the caller converted it; this function does no rounding.
QString NoVersion(int seconds) {
    return QStringLiteral("die Gegenstelle beantwortet den Start von SFTP nicht innerhalb von %1 s")
        .arg(seconds);
}

}  // namespace SftpTexts
