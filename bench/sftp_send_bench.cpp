// One large file sent by the stand-in's own SFTP layer (SftpFileSend: a
// temporary name, writes in flight, fsync@openssh.com, FSETSTAT, CLOSE,
// posix-rename), beside OpenSSH's `sftp put` of the same file followed by
// `sync -d` of what it wrote:
//   - "ssh":  over SSH to an sshd of the benchmark's own on the loopback (as
//     sftp), the connection (dial, key exchange, login, SFTP start) included on
//     both sides;
//   - "pipe": to OpenSSH's sftp-server over a socketpair, no SSH: what the SFTP
//     layer costs by itself.
// Everything is flushed, untimed, before each run; the runs are interleaved
// and take turns at going first. Goal: "ssh" no slower than sftp put.
//
// Run: build/bin/zarnik_sftp_send_bench [MiB] [rounds]     (default 256 MiB, 5 rounds; medians)
//      BENCH_CIPHERS=aes128-gcm@openssh.com build/bin/zarnik_sftp_send_bench   (the cipher libssh offers
//      over SSH, in place of its default list; named on standard error)
#include <fcntl.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "Median.h"
#include "RandomFile.h"
#include "SftpServerProcess.h"
#include "SshLoopbackStation.h"
#include "remote/SftpChannelTransport.h"
#include "remote/SftpFileSend.h"

namespace {

// Sends `source` as `name` into `folder` over `client`, started; false with why.
bool Send(SftpClient& client, const QString& source, const QByteArray& folder, const QByteArray& name) {
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    SftpFileSend::Order order;
    order.source = fd;
    order.folder = folder;
    order.name = name;
    order.permissions = 0644;
    order.shownFolder = QString::fromUtf8(folder);
    order.shown = QString::fromUtf8(name);
    order.local = source;
    std::optional<SftpFileSend::Result> result;
    SftpFileSend send(client, order, [](uint64_t) {},
                      [&] { return client.bytesInFlight() < 8 * 1024 * 1024; },
                      [&](const SftpFileSend::Result& done) { result = done; });
    send.start();
    while (!result) client.pump(1000);
    ::close(fd);
    if (result->outcome.code != 0) std::fprintf(stderr, "failed: %s\n", qPrintable(result->outcome.text));
    return result->outcome.code == 0;
}

double OverSsh(const bench::SshLoopbackStation& station, const QString& source, const QByteArray& folder) {
    QElapsedTimer timer;
    timer.start();
    ssh_session ssh = ssh_new();
    const int port = station.SshdPort();
    const int no = 0;
    const QByteArray user = standin_test::SshServer::Login().toLocal8Bit();
    ssh_options_set(ssh, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (const char* ciphers = getenv("BENCH_CIPHERS")) {
        ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    }
    double seconds = -1;
    ssh_key key = nullptr;
    if (ssh_connect(ssh) == SSH_OK &&
        ssh_pki_import_privkey_file(QFile::encodeName(station.ClientKey()).constData(), nullptr, nullptr,
                                    nullptr, &key) == SSH_OK &&
        ssh_userauth_publickey(ssh, nullptr, key) == SSH_AUTH_SUCCESS) {
        if (getenv("BENCH_CIPHERS")) std::fprintf(stderr, "cipher %s\n", ssh_get_cipher_out(ssh));
        QString why;
        auto transport = SftpChannelTransport::Open(ssh, &why);
        if (transport) {
            SftpClient client(std::move(transport));
            if (client.start(60000) && Send(client, source, folder, "ours.bin")) seconds = timer.nsecsElapsed() / 1e9;
        }
    }
    if (seconds < 0) std::fprintf(stderr, "ssh: %s\n", ssh_get_error(ssh));
    ssh_key_free(key);
    ssh_disconnect(ssh);
    ssh_free(ssh);
    return seconds;
}

double OverPipe(const QString& source, const QByteArray& folder) {
    QElapsedTimer timer;
    timer.start();
    standin_test::SftpServerProcess server;
    auto client = server.start();
    if (!client || !client->start(60000) || !Send(*client, source, folder, "pipe.bin")) return -1;
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::max(1LL, atoll(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString sftp = QStandardPaths::findExecutable(QStringLiteral("sftp"));
    if (sftp.isEmpty() || standin_test::SftpServerProgram().isEmpty() ||
        !standin_test::SshServer::MissingTools().isEmpty()) {
        std::fprintf(stderr, "needs sftp, sftp-server and sshd (openssh-client, openssh-server)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("quelle.bin"));
    const QString target = dir.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    bench::WriteRandomFile(source, mebibytes);
    bench::SshLoopbackStation station;
    QString error;
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    if (!station.Start(&error) ||
        !station.WriteStation(dir.filePath(QStringLiteral("stations")), QStringLiteral("1"), target,
                              station.SshdPort(), knownHosts)) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray folder = QFile::encodeName(target);
    const auto fresh = [&] {
        for (const char* name : {"sftp.bin", "ours.bin", "pipe.bin"}) QFile::remove(target + '/' + name);
        ::sync();
    };
    const auto sftpPut = [&]() -> double {
        QElapsedTimer timer;
        timer.start();
        const QString put = target + QStringLiteral("/sftp.bin");
        if (!station.RunSftp(sftp, station.SshdPort(), knownHosts,
                             QStringLiteral("put %1 %2\n").arg(source, put).toLocal8Bit(), &error) ||
            QProcess::execute(QStringLiteral("sync"), {QStringLiteral("-d"), put}) != 0) {
            std::fprintf(stderr, "sftp: %s\n", qPrintable(error));
            return -1;
        }
        return timer.nsecsElapsed() / 1e9;
    };
    std::vector<double> yardstick, ssh, pipe;
    bool whole = true;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::function<void()>> runs = {
            [&] { fresh(); yardstick.push_back(sftpPut()); },
            [&] {
                fresh();
                ssh.push_back(OverSsh(station, source, folder));
                whole = whole && QFileInfo(target + QStringLiteral("/ours.bin")).size() == mebibytes << 20;
            },
            [&] { fresh(); pipe.push_back(OverPipe(source, folder)); }};
        for (size_t i = 0; i < runs.size(); ++i) runs[(i + size_t(round)) % runs.size()]();
        std::printf("round %d: sftp put %.3f s, ssh %.3f s, pipe %.3f s\n", round + 1, yardstick.back(), ssh.back(),
                    pipe.back());
        std::fflush(stdout);
        if (!whole) {
            std::fprintf(stderr, "the file sent over SSH is incomplete\n");
            return 1;
        }
    }
    const double y = bench::Median(yardstick), s = bench::Median(ssh), p = bench::Median(pipe);
    std::printf("%lld MiB, medians of %d: sftp put + sync -d %.3f s; over SSH %.3f s (%.2f x); "
                "to sftp-server over a socketpair %.3f s (%.2f x)\n",
                mebibytes, rounds, y, s, s / y, p, p / y);
    return 0;
}
