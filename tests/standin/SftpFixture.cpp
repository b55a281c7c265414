/*
 * Starts the Python SFTP test server on behalf of a test. start() makes fresh ed25519 host and
 * client keys with ssh-keygen in the object's own temporary folder, records the host key's
 * fingerprint, launches the script with the system python3, and reads the port line the script
 * prints once it listens. passwordLogins() drains the server's output and counts "login" lines.
 * writeStation() writes a station.ini with that port, the client key and the fingerprint, so it is
 * useful only after start() has succeeded.
 */
#include "SftpFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "HangGuard.h"
#include "SshServer.h"

namespace standin_test {

namespace {

// Debian's own: paramiko is installed for it, whatever other python3 comes first in PATH.
constexpr char Python[] = "/usr/bin/python3";

// The script's path comes from the ZARNIK_SFTP_FIXTURE definition given at build time.
QString Script() { return QStringLiteral(ZARNIK_SFTP_FIXTURE); }

// Fails on a timeout, a crash or a nonzero exit, and then puts the command line and its stderr in
// `error`; stdout is read only on success.
bool Run(const QString& program, const QStringList& arguments, QString* output, QString* error) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(test_support::kHangGuardMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return true;
}

}  // namespace

QString SftpFixture::MissingTools() {
    // Returns the first missing tool it finds; an empty string means both checks passed.
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty()) return QStringLiteral("no ssh-keygen");
    if (!Run(QString::fromLatin1(Python), {QStringLiteral("-c"), QStringLiteral("import paramiko")}, nullptr, nullptr))
        return QStringLiteral("no python3-paramiko (scripts/install-deps.sh installs it)");
    return QString();
}

bool SftpFixture::start(const QString& root, int cap, QString* error, const QString& password,
                        int loginsBeforeReads, bool swap) {
    const QString keyGen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
    const QString d = dir_.path();
    // Both keys are made anew on each start; -N with an empty string gives them no passphrase, and
    // -q keeps ssh-keygen quiet.
    for (const QString& key : {QStringLiteral("host_key"), QStringLiteral("client_key")})
        if (!Run(keyGen, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                          QString(), QStringLiteral("-f"), d + QLatin1Char('/') + key},
                 nullptr, error))
            return false;
    QString listed;
    if (!Run(keyGen, {QStringLiteral("-lf"), d + QStringLiteral("/host_key.pub")}, &listed, error)) return false;
    // ssh-keygen -lf prints the bit count, then the fingerprint, separated by spaces; field 1 is
    // the fingerprint.
    fingerprint_ = listed.section(QLatin1Char(' '), 1, 1);
    // The script's stderr goes straight to the test's stderr, so stdout carries only the port and
    // login lines read here.
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{Script(), QStringLiteral("--host-key"), d + QStringLiteral("/host_key"),
                          QStringLiteral("--root"), root, QStringLiteral("--cap"), QString::number(cap)};
    // Only a non-null password is passed on; an empty but non-null one still turns password login
    // on.
    if (!password.isNull())
        arguments << QStringLiteral("--password") << password << QStringLiteral("--logins-before-reads")
                  << QString::number(loginsBeforeReads);
    if (swap) arguments << QStringLiteral("--swap");
    if (writable_)
        arguments << QStringLiteral("--writable") << QStringLiteral("--full-after") << QString::number(fullAfter_);
    server_.start(QString::fromLatin1(Python), arguments);
    // It says its port once it listens.
    while (server_.state() != QProcess::NotRunning && !server_.canReadLine()) server_.waitForReadyRead(1000);
    const QByteArray line = server_.readLine().trimmed();
    if (!line.startsWith("port ")) {
        *error = QStringLiteral("the SFTP fixture does not start: ") + QString::fromLocal8Bit(line);
        return false;
    }
    // For example, "port 4711" gives 4711; toInt returns 0 on junk, so the start then fails.
    port_ = line.mid(5).toInt();
    return port_ > 0;
}

// Lines already read are consumed, so the count builds up in logins_ across calls. The loop waits
// in 100 ms steps until nothing more arrives.
int SftpFixture::passwordLogins() {
    // Whatever it has written by now (a line may still be on its way through the pipe).
    while (server_.waitForReadyRead(100)) {
    }
    while (server_.canReadLine())
        if (server_.readLine().trimmed() == "login") ++logins_;
    return logins_;
}

void SftpFixture::stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(10000);
}

// Creates the folder if needed. Port and HostKey come from start(); before it they would be 0 and
// empty.
bool SftpFixture::writeStation(const QString& stationFolder, const QString& number) const {
    QDir().mkpath(stationFolder);
    QFile ini(stationFolder + QStringLiteral("/station.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    ini.write(QStringLiteral("Number=%1\nName=Testmaschine\nHost=127.0.0.1\nPort=%2\nUser=%3\nC=/\n"
                             "IdentityFile=%4\nHostKey=%5\n")
                  .arg(number)
                  .arg(port_)
                  .arg(SshServer::Login(), clientKey(), fingerprint_)
                  .toUtf8());
    return true;
}

}  // namespace standin_test
