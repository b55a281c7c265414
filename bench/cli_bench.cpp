// zarnik against OpenSSH's sftp, both fetching from the same station over SSH on
// the loopback (an sshd of the benchmark's own, SshLoopbackStation), each as a
// person runs it: a new process that connects, fetches and hangs up.
//
//   tree: `zarnik -q get -r NUMMER C:\BAUM` beside `sftp -b -` with `get -r`, of a
//         folder of FILES small files (100 a folder, 200 to 4,000 bytes each).
//         zarnik's server flushes every file it writes (fdatasync); sftp flushes
//         none, so the time of a `sync -f` after sftp is printed beside it.
//   file: `zarnik -q get NUMMER C:\BIG.BIN` beside `sftp get` and `sync -d` of the
//         file (both flush the file they wrote).
//
// Pairs interleave and take turns at going first; everything is flushed, untimed,
// before each run. The bus starts the stand-in server (instant) when zarnik first
// needs it, as it does for a person; it ends half a second after each run.
// Goals: tree ≤ 1.5 × sftp, file ≤ 1.0 × sftp.
//
// Run: build/bin/zarnik_cli_bench [tree|file|both] [pairs] [FILES] [MiB] [CONNECTIONS]
//      (default both, 5 pairs, 3,000 files, 256 MiB, zarnik's own number of
//      connections for get -r; CONNECTIONS is passed as -P)
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "Median.h"
#include "PrivateSessionBus.h"
#include "RandomFile.h"
#include "SshLoopbackStation.h"

namespace {

const QString Number = QStringLiteral("0815-2000");

// FILES files of 200 to 4,000 random bytes, 100 to a folder.
void WriteTree(const QString& root, int files) {
    QByteArray data(4000, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        const QString folder =
            root + QStringLiteral("/ORDNER%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        if (i % 100 == 0) QDir().mkpath(folder);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()),
                                              data.size() / 4);
        QFile file(folder + QStringLiteral("/DATEI%1.DAT").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(data.constData(), QRandomGenerator::global()->bounded(200, 4001));
    }
}

qint64 CountFiles(const QString& root, qint64* bytes) {
    qint64 count = 0;
    *bytes = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
        *bytes += it.fileInfo().size();
    }
    return count;
}

double Seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

}  // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    const int pairs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int files = argc > 3 ? std::max(1, atoi(argv[3])) : 3000;
    const qint64 mebibytes = argc > 4 ? std::max(1LL, atoll(argv[4])) : 256;
    const QStringList connections =
        argc > 5 ? QStringList{QStringLiteral("-P"), QString::fromLocal8Bit(argv[5])} : QStringList();
    const bool tree = mode != QLatin1String("file"), file = mode != QLatin1String("tree");
    const QString sftp = QStandardPaths::findExecutable(QStringLiteral("sftp"));
    if (const QString missing = standin_test::SshServer::MissingTools();
        !missing.isEmpty() || sftp.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n",
                     missing.isEmpty() ? "no sftp (openssh-client)" : qPrintable(missing));
        return 1;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString stations = work.filePath(QStringLiteral("stations"));
    const QString remote = work.filePath(QStringLiteral("remote"));
    const QString local = work.filePath(QStringLiteral("local"));
    for (const QString& folder : {stations, remote, local}) QDir().mkpath(folder);
    if (tree) {
        std::fprintf(stderr, "writing %d files ...\n", files);
        WriteTree(remote + QStringLiteral("/BAUM"), files);
    }
    if (file) {
        std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(mebibytes));
        bench::WriteRandomFile(remote + QStringLiteral("/BIG.BIN"), mebibytes);
    }

    bench::SshLoopbackStation station;
    QString error;
    if (!station.Start(&error)) {
        std::fprintf(stderr, "no sshd: %s\n", qPrintable(error));
        return 1;
    }
    const QString knownHosts = work.filePath(QStringLiteral("known_hosts"));
    if (!station.WriteStation(stations, Number, remote, station.SshdPort(), knownHosts)) return 1;
    test_support::UsePrivateRuntimeDirectory();
    test_support::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                         QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    const auto zarnik = [&](const QStringList& arguments) -> double {
        ::sync();
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ZARNIK_PROGRAM),
                      QStringList{QStringLiteral("-q")} + arguments);
        process.waitForFinished(-1);
        const double seconds = Seconds(timer);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "zarnik ended with %d\n", process.exitCode());
            return -1;
        }
        return seconds;
    };
    const auto openssh = [&](const QString& commands) -> double {
        ::sync();
        QElapsedTimer timer;
        timer.start();
        QString failure;
        if (!station.RunSftp(sftp, station.SshdPort(), knownHosts, commands.toUtf8(), &failure)) {
            std::fprintf(stderr, "sftp failed: %s\n", qPrintable(failure));
            return -1;
        }
        return Seconds(timer);
    };
    const auto syncTime = [](const QStringList& arguments) {
        QElapsedTimer timer;
        timer.start();
        QProcess::execute(QStringLiteral("sync"), arguments);
        return Seconds(timer);
    };

    // Runs `pairs` interleaved pairs of `a` and `b`; prints each and the medians.
    const auto compare = [&](const char* title, const char* nameA, const char* nameB,
                             const std::function<double()>& a, const std::function<double()>& b,
                             const std::function<QString()>& check,
                             const std::function<double()>& after, double goal) -> bool {
        std::printf("%s; %d pairs\npair  %12s  %12s  ratio%s\n", title, pairs, nameA, nameB,
                    after ? "  sync -f after sftp" : "");
        std::vector<double> as, bs, syncs;
        for (int pair = 0; pair < pairs; ++pair) {
            double x = 0, y = 0;
            if (pair % 2 == 0) {
                y = b();
                x = a();
            } else {
                x = a();
                y = b();
            }
            if (x < 0 || y < 0) return false;
            const double synced = after ? after() : 0;
            if (const QString wrong = check(); !wrong.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(wrong));
                return false;
            }
            as.push_back(x);
            bs.push_back(y);
            syncs.push_back(synced);
            std::printf("%4d  %10.3f s  %10.3f s  %5.2f x", pair + 1, x, y, x / y);
            if (after) std::printf("  %8.3f s", synced);
            std::printf("\n");
        }
        std::printf("median: %s %.3f s, %s %.3f s: %.2f x (goal <= %.1f x)", nameA,
                    bench::Median(as), nameB, bench::Median(bs),
                    bench::Median(as) / bench::Median(bs), goal);
        if (after) std::printf("; sync -f after sftp %.3f s", bench::Median(syncs));
        std::printf("\n\n");
        std::fflush(stdout);
        return true;
    };

    bool ok = true;
    if (tree) {
        const QString viaZarnik = local + QStringLiteral("/zarnik"),
                      viaSftp = local + QStringLiteral("/sftp");
        qint64 bytes = 0;
        const qint64 count = CountFiles(remote + QStringLiteral("/BAUM"), &bytes);
        ok = compare(
                 qPrintable(
                     QStringLiteral(
                         "%1 files (%2 bytes) in %3 folders over loopback, connection included%4")
                         .arg(count)
                         .arg(bytes)
                         .arg((files + 99) / 100)
                         .arg(connections.isEmpty()
                                  ? QString()
                                  : QStringLiteral(", zarnik -P ") + connections.last())),
                 "zarnik get -r", "sftp get -r",
                 [&] {
                     QDir(viaZarnik).removeRecursively();
                     return zarnik(connections + QStringList{QStringLiteral("get"),
                                                             QStringLiteral("-r"), Number,
                                                             QStringLiteral("C:\\BAUM"),
                                                             viaZarnik});
                 },
                 [&] {
                     QDir(viaSftp).removeRecursively();
                     return openssh(QStringLiteral("get -r %1/BAUM %2\n").arg(remote, viaSftp));
                 },
                 [&] {
                     qint64 a = 0, b = 0;
                     if (CountFiles(viaZarnik, &a) != count || CountFiles(viaSftp, &b) != count ||
                         a != bytes || b != bytes)
                         return QStringLiteral("a folder arrived incomplete");
                     return QString();
                 },
                 [&] {
                     return syncTime({QStringLiteral("-f"), viaSftp});
                 },
                 1.5) &&
             ok;
    }
    if (file && ok) {
        const QString viaZarnik = local + QStringLiteral("/zarnik-datei"),
                      viaSftp = local + QStringLiteral("/sftp-datei");
        QDir().mkpath(viaZarnik);
        QDir().mkpath(viaSftp);
        ok = compare(
            qPrintable(QStringLiteral(
                           "one file of %1 MiB over loopback, connection included, each flushed")
                           .arg(mebibytes)),
            "zarnik get", "sftp get",
            [&] {
                QFile::remove(viaZarnik + QStringLiteral("/BIG.BIN"));
                return zarnik(
                    {QStringLiteral("get"), Number, QStringLiteral("C:\\BIG.BIN"), viaZarnik});
            },
            [&] {
                QFile::remove(viaSftp + QStringLiteral("/BIG.BIN"));
                const double fetched =
                    openssh(QStringLiteral("get %1/BIG.BIN %2/BIG.BIN\n").arg(remote, viaSftp));
                return fetched < 0 ? fetched
                                   : fetched + syncTime({QStringLiteral("-d"),
                                                         viaSftp + QStringLiteral("/BIG.BIN")});
            },
            [&] {
                const qint64 size = mebibytes << 20;
                return QFileInfo(viaZarnik + QStringLiteral("/BIG.BIN")).size() == size &&
                               QFileInfo(viaSftp + QStringLiteral("/BIG.BIN")).size() == size
                           ? QString()
                           : QStringLiteral("a file arrived incomplete");
            },
            nullptr, 1.0);
    }
    return ok ? 0 : 1;
}
