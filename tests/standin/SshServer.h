// An OpenSSH server of the test's own: 127.0.0.1 on a free port, its own
// configuration, host key and authorised client key in a temporary folder,
// SFTP served by internal-sftp, running as the current user. Stopped, with
// every process it started, when the object goes.
#pragma once

#include <sys/types.h>

#include <QMap>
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

    // Before start(): `keyword` of sshd_config gets `value` in place of the
    // fixture's own (PasswordAuthentication, Subsystem, ...); an empty value drops it.
    void configure(const QString& keyword, const QString& value) { config_[keyword] = value; }

    // Generates the keys and starts sshd; waits until it accepts connections.
    // `hostKeyTypes` ("ed25519", "ecdsa", "rsa"): the machine's host keys, one of each.
    bool start(QString* error, const QStringList& hostKeyTypes = {QStringLiteral("ed25519")});
    // SIGSTOP / SIGCONT / SIGKILL to sshd and every process it started.
    void freeze();
    void thaw();
    void stop();
    // SIGKILL to the SFTP server of every session (internal-sftp runs in a child of
    // its own); how many there were.
    int killSftpServers();

    int port() const { return port_; }
    QString folder() const { return dir_.path(); }
    QString hostFingerprint() const { return fingerprints_.value(QStringLiteral("ed25519")); }  // "SHA256:…"
    // The host key of `type` as `ssh-keygen -lf` prints it: "256 SHA256:… comment (ED25519)".
    QString hostKeyLine(const QString& type) const { return keyLines_.value(type); }
    QString hostFingerprint(const QString& type) const { return fingerprints_.value(type); }
    QString hostKeyFile(const QString& type) const;  // the private key; ".pub" beside it
    QString clientKey() const { return dir_.path() + QStringLiteral("/client_key"); }
    QString strangerKey() const { return dir_.path() + QStringLiteral("/stranger_key"); }  // not authorised
    // Writes a phone-book entry for this server into `stationFolder`.
    bool writeStation(const QString& stationFolder, const QString& number, const QString& driveC,
                      const QString& extraLines = QString()) const;
    static QString Login();
    // Lets the key whose public half is `publicKeyFile` log in.
    bool authorise(const QString& publicKeyFile) const;
    // Runs ssh-keygen with `arguments`; its output in `output` when given.
    static bool KeyGen(const QStringList& arguments, QString* error, QString* output = nullptr);

private:
    void signalAll(int signal);

    QTemporaryDir dir_;
    QProcess sshd_;
    int port_ = 0;
    QMap<QString, QString> fingerprints_;
    QMap<QString, QString> keyLines_;
    QMap<QString, QString> config_;
};

}  // namespace standin_test
