// The texts of a line to a machine that a person reads: each says first what
// happened, names the machine the one way (HostText) and says what to do.
#pragma once

#include <QString>
#include <QStringList>

#include "remote/TcpDial.h"

namespace LineTexts {

// "host" on port 22, else "host:port" ("[::1]:2222" for an IPv6 address).
QString HostText(const QString& host, int port);

// 0x40064 with the cause: the TCP connection could not be made.
QString NotDialled(const QString& host, int port, const TcpDial::Dialled& dialled, int boundSeconds);
// 0x40064: no SSH handshake. `greeting`: what the machine said first, if
// anything; `why`: the library's word.
QString NoHandshake(const QString& shown, const TcpDial::Greeting& greeting, int boundSeconds, const QString& why);

// 0x40020, the host key refused.
QString UnknownKey(const QString& shown, const QString& host, int port, const QString& type, const QString& fingerprint);
// The same for a machine by name (or a jump host), which has no station.ini: `dialAs` is what to give ssh.
QString UnknownKeyByName(const QString& shown, const QString& dialAs, const QString& type, const QString& fingerprint);
QString ChangedKey(const QString& shown, const QString& type, const QString& fingerprint);
QString PinMismatch(const QString& shown, const QString& seen, const QString& pin);
QString NoKeyOfType(const QString& shown, const QString& type, const QString& pin);
QString RevokedKey(const QString& shown, const QString& type, const QString& fingerprint);
QString NoKeyShown(const QString& shown);
QString KnownHostsUnreadable(const QString& shown, const QString& path);

// 0x40023: the machine refused the login as `login`. `methods`: those it offers,
// as OpenSSH names them ("publickey", "password", "keyboard-interactive"), empty
// when unknown; `notes`: what kept keys or the agent from being used. The notes
// come first; then, always in this form, the part a client may read:
// "die Gegenstelle HOST hat die Anmeldung als „LOGIN“ abgelehnt (Anmeldeverfahren: M1,M2)".
QString LoginRefused(const QString& shown, const QString& login, const QStringList& methods, const QStringList& notes);
// 0x40064: the machine stopped answering during the login, or the connection ended there.
QString LoginStalled(const QString& shown, int boundSeconds);
QString LoginBroken(const QString& shown, const QString& why);
// A note: the agent took no connection or gave no answer within the dial's time.
QString AgentSilent(int boundSeconds);

// 0x40064: the SFTP channel could not be opened or started: no answer in
// time, the connection ended, or the machine refused it (no SFTP there).
QString SftpStalled(const QString& shown, int boundSeconds);
QString SftpBroken(const QString& shown, const QString& why);
QString NoSftp(const QString& shown, const QString& why);

// A station.ini key that cannot be used.
QString BadPort(const QString& station, const QString& value);

// A line that was connected and is no more (message 4 and the running request's
// failure): the connection broke (`why`: the library's word, if any), the
// machine's SFTP server ended, or its SSH transport answered nothing for `seconds`.
QString Broken(const QString& shown, const QString& why);
QString SftpEnded(const QString& shown);
QString Silent(const QString& shown, qint64 seconds);

// A drive whose folder the machine does not have.
QString MissingDrive(QChar drive, const QString& folder, const QString& shown);

}  // namespace LineTexts
