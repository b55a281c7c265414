// The texts of the SFTP layer (SftpClient and its transports) that reach a
// person: each is the cause of a line that is gone, written to follow "…
// abgebrochen (", as Lost() puts it together with the machine's name.
#pragma once

#include <QString>

namespace SftpTexts {

// The whole sentence: "Die Verbindung zur Gegenstelle host:2222 ist abgebrochen (cause)".
QString Lost(const QString& hostText, const QString& cause);

// The other side has ended the stream.
QString ChannelClosed();
// The SSH channel broke; `why` is libssh's word.
QString ChannelFailed(const QString& why);
// The machine runs no SFTP server for this login; `why` is libssh's word.
QString NoSubsystem(const QString& why);
// Writing to or reading from a descriptor failed with `error` (errno).
QString StreamFailed(int error);

// The machine answered with something SFTP does not allow; `detail` says what.
QString BadReply(const QString& detail);
QString TooLong(quint64 length, quint64 bound, int type);
QString Malformed(int type);
QString NotAsked(quint32 id);
QString WrongType(int type, int requestType);
QString DataTooLong(quint64 length, quint64 asked);
QString SuccessWithoutResult(int requestType);
QString ManyRealPaths(quint64 count);

// The start of SFTP.
QString WrongVersion(quint32 version);
QString NoVersion(int seconds);

}  // namespace SftpTexts
