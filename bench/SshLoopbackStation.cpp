/*
 * Starts a private sshd and drives OpenSSH clients against it on the loopback. Once the sshd is
 * started, WriteStation writes the station's ini and a known_hosts file for a given port. RunSftp
 * and RunRsync then use the sshd's client key and that known_hosts file on the same port. The port
 * may be the sshd's own or that of a proxy in front of it.
 */
#include "SshLoopbackStation.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace bench {

bool SshLoopbackStation::Start(QString* error) { return sshd_.start(error); }

bool SshLoopbackStation::WriteStation(const QString& stations, const QString& number,
                                      const QString& driveC, int port,
                                      const QString& knownHosts) const {
    // The station's folder is `maschine` under the phone book.
    QDir().mkpath(stations + QStringLiteral("/maschine"));
    QFile ini(stations + QStringLiteral("/maschine/station.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    ini.write(
        QStringLiteral(
            "Number=%1\nHost=127.0.0.1\nPort=%2\nUser=%3\nC=%4\nIdentityFile=%5\nHostKey=%6\n")
            .arg(number)
            .arg(port)
            .arg(standin_test::SshServer::Login(), driveC, sshd_.clientKey(),
                 sshd_.hostFingerprint())
            .toUtf8());
    QFile key(sshd_.folder() + QStringLiteral("/host_key.pub"));
    if (!key.open(QIODevice::ReadOnly)) return false;
    // host_key.pub holds "type key comment"; only the type and key go into known_hosts.
    const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
    QFile known(knownHosts);
    if (!known.open(QIODevice::WriteOnly)) return false;
    // OpenSSH names hosts on a port other than 22 as "[host]:port", so the entry must use the very
    // port that is dialled.
    known.write(QStringLiteral("[127.0.0.1]:%1 ").arg(port).toUtf8() + parts.value(0) + ' ' +
                parts.value(1) + '\n');
    return true;
}

bool SshLoopbackStation::RunSftp(const QString& sftp, int port, const QString& knownHosts,
                                 const QByteArray& commands, QString* error) const {
    QProcess process;
    // Standard output is discarded so it cannot fill the pipe; standard error stays piped for the
    // message.
    process.setStandardOutputFile(QProcess::nullDevice());
    // BatchMode and StrictHostKeyChecking stop sftp from prompting, so a failure ends the process
    // instead of hanging it.
    process.start(
        sftp, {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"),
               QStringLiteral("-P"), QString::number(port), QStringLiteral("-i"), sshd_.clientKey(),
               QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
               QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
               QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
               standin_test::SshServer::Login() + QStringLiteral("@127.0.0.1")});
    process.write(commands);
    // Closing standard input ends the batch that `-b -` reads, so sftp exits after the last
    // command.
    process.closeWriteChannel();
    // There is no timeout: a hung transfer blocks the caller.
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
    if (error) *error = QString::fromLocal8Bit(process.readAllStandardError());
    return false;
}

bool SshLoopbackStation::RunRsync(const QString& rsync, int port, const QString& knownHosts,
                                  const QString& from, const QString& into, QString* error) const {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // The ssh command is passed to rsync as one string, so paths in it must not contain spaces.
    const QString ssh = QStringLiteral("ssh -p %1 -i %2 -o UserKnownHostsFile=%3 -o StrictHostKeyChecking=yes "
                                       "-o BatchMode=yes")
                            .arg(port)
                            .arg(sshd_.clientKey(), knownHosts);
    process.start(rsync, {QStringLiteral("-a"), QStringLiteral("-e"), ssh,
                          standin_test::SshServer::Login() + QStringLiteral("@127.0.0.1:") + from, into});
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
    if (error) *error = QString::fromLocal8Bit(process.readAllStandardError());
    return false;
}

}  // namespace bench
