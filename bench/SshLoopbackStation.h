// A station that is this machine, reached over SSH on the loopback: an sshd of
// the benchmark's own (tests/standin/SshServer), the station's entry in a phone
// book for the stand-in server, and OpenSSH's sftp fetching from the same sshd
// (the client key, a known_hosts naming the host key). Shared by the benchmarks
// that set sftp beside the server or beside zarnik.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "SshServer.h"

namespace bench {

class SshLoopbackStation {
public:
    // Starts the sshd (keys and configuration in a folder of its own).
    bool Start(QString* error);
    int SshdPort() const { return sshd_.port(); }
    // The key the sshd lets in, for a client of the benchmark's own.
    QString ClientKey() const { return sshd_.clientKey(); }

    // Writes the station `number` into the phone book `stations`: drive C: is
    // `driveC`, dialled on `port` (the sshd's, or a proxy's before it), logged in
    // with the client key and checked against the host key. Also writes
    // `knownHosts` for sftp on that port.
    bool WriteStation(const QString& stations, const QString& number, const QString& driveC,
                      int port, const QString& knownHosts) const;

    // Runs `sftp -b -` on `port` with `commands` on its standard input, its
    // standard output dropped; false with sftp's complaint in `error`.
    bool RunSftp(const QString& sftp, int port, const QString& knownHosts,
                 const QByteArray& commands, QString* error) const;
    // Runs `rsync -a` of the machine's folder `from` into `into` over ssh on `port`
    // with the same key and known hosts; false with rsync's complaint in `error`.
    bool RunRsync(const QString& rsync, int port, const QString& knownHosts, const QString& from,
                  const QString& into, QString* error) const;

private:
    standin_test::SshServer sshd_;
};

}  // namespace bench
