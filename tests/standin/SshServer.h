// An OpenSSH server of the test's own: 127.0.0.1 on a free port, its own
// configuration, host key and authorised client key in a temporary folder,
// SFTP served by internal-sftp, running as the current user. Stopped, with
// every process it started, when the object goes.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace standin_test {

class SshServer {
public:
    SshServer() = default;
    ~SshServer() { stop(); }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Why the tests cannot run here (sshd or ssh-keygen missing), or empty.
    static QString MissingTools();

    // Generates the keys and starts sshd; waits until it accepts connections.
    bool start(QString* error);
    // SIGSTOP / SIGCONT / SIGKILL to sshd and every process it started.
    void freeze();
    void thaw();
    void stop();

    int port() const { return port_; }
    QString folder() const { return dir_.path(); }
    QString hostFingerprint() const { return fingerprint_; }  // "SHA256:…"
    QString clientKey() const { return dir_.path() + QStringLiteral("/client_key"); }
    QString strangerKey() const { return dir_.path() + QStringLiteral("/stranger_key"); }  // not authorised
    // Writes a phone-book entry for this server into `stationFolder`.
    bool writeStation(const QString& stationFolder, const QString& number, const QString& driveC,
                      const QString& extraLines = QString()) const;
    static QString Login();

private:
    void signalAll(int signal);

    QTemporaryDir dir_;
    QProcess sshd_;
    int port_ = 0;
    QString fingerprint_;
};

}  // namespace standin_test
