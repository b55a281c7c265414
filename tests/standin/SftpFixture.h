// The SFTP server of sftp_fixture.py (Python, paramiko): one that answers reads
// short, and serves files that end early, never end or say a wrong size, and
// names a station cannot name back. 127.0.0.1 on a free port, any key logs in
// (or, given a password, that password alone).
// Stopped when the object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace standin_test {

class SftpFixture {
public:
    SftpFixture() = default;
    ~SftpFixture() { stop(); }
    SftpFixture(const SftpFixture&) = delete;
    SftpFixture& operator=(const SftpFixture&) = delete;

    // Why it cannot run here (no Debian python3 with paramiko, no ssh-keygen), or empty.
    static QString MissingTools();

    // Serves `root`, every read answered with at most `cap` bytes (0: as asked);
    // with a `password`, only a login with it is let in, and no file is read
    // before `loginsBeforeReads` logins have been let in. With `swap`, answers
    // come out of order: each after the next one, where a request waits.
    // Before start(): it takes files and folders (refusing those in a folder
    // named ZU, and offering neither posix-rename nor fsync), and with
    // `fullAfter` >= 0 fails every write that takes a file beyond that many bytes.
    void makeWritable(qint64 fullAfter = -1) { writable_ = true, fullAfter_ = fullAfter; }
    bool start(const QString& root, int cap, QString* error, const QString& password = QString(),
               int loginsBeforeReads = 0, bool swap = false);
    void stop();

    int port() const { return port_; }
    // How many logins with the password it has let in so far.
    int passwordLogins();
    QString hostFingerprint() const { return fingerprint_; }
    QString clientKey() const { return dir_.path() + QStringLiteral("/client_key"); }
    // A phone-book entry for this server, with its key lines.
    bool writeStation(const QString& stationFolder, const QString& number) const;

private:
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
    QString fingerprint_;
    int logins_ = 0;
    bool writable_ = false;
    qint64 fullAfter_ = -1;
};

}  // namespace standin_test
