// zarnik against OpenSSH's sftp and rsync, all fetching from (or sending to) the
// same station over SSH on the loopback (an sshd of the benchmark's own, SshLoopbackStation),
// each as a person runs it: a new process that connects, fetches and hangs up.
//
//   tree:  `zarnik -q get -r NUMMER C:\BAUM` beside `sftp -b -` with `get -r` and
//          `rsync -a` over ssh (where rsync is installed), of a folder of FILES
//          small files (1 to 8 KiB, 100 a folder). zarnik's server flushes what it
//          writes; sftp and rsync flush nothing, so each is timed with a
//          `sync -f` of its copy after it.
//   delay: the same through a proxy holding each direction 25 ms (a round trip of
//          50 ms), beside rsync alone: sftp -r takes six round trips a file there
//          (add "sftp" after the other arguments to run it all the same).
//   file:  `zarnik -q get NUMMER C:\BIG.BIN` beside `sftp get` and `sync -d` of the
//          file (both flush the file they wrote).
//   put-tree, put-delay, put-file, put: the other way, onto the same station:
//          `zarnik -q put -r NUMMER BAUM C:\` beside `sftp put -r` (and `sync -f`
//          of its copy), `zarnik -q put NUMMER BIG.BIN C:\` beside `sftp put` and
//          `sync -d`; put-delay at 50 ms round trip beside sftp alone (there is no
//          rsync yardstick for it here). put: put-tree and put-file.
//   folder-put: `zarnik -q put NUMMER BIG.BIN C:\` onto a folder station (a folder
//          of this machine, no SSH) beside `cp` and `sync -d` of the copy.
//
// Runs interleave and take turns at going first; everything is flushed, untimed,
// before each run. The bus starts the stand-in server (instant) when zarnik first
// needs it, as it does for a person; it ends half a second after each run.
// Goals: tree ≤ 1.0 × sftp, delay ≤ 3.0 × rsync, file ≤ 1.0 × sftp; put-tree and
// put-file ≤ 1.0 × sftp, put-delay ≤ 0.1 × sftp, folder-put ≤ 1.2 × cp + sync.
//
// Run: build/bin/zarnik_cli_bench [tree|delay|file|both|put-tree|put-delay|put-file|put|folder-put]
//      [rounds] [FILES] [MiB] [sftp]
//      (default both, 5 rounds, 3,000 files, 256 MiB; both: tree and file)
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
#include <memory>
#include <vector>

#include "DelayingProxy.h"
#include "Median.h"
#include "PrivateSessionBus.h"
#include "RandomFile.h"
#include "SshLoopbackStation.h"

namespace {

const QString Number = QStringLiteral("0815-2000");

// FILES files of 1 to 8 KiB of random bytes, 100 to a folder.
void WriteTree(const QString& root, int files) {
    QByteArray data(8192, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        const QString folder =
            root + QStringLiteral("/ORDNER%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        if (i % 100 == 0) QDir().mkpath(folder);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()),
                                              data.size() / 4);
        QFile file(folder + QStringLiteral("/DATEI%1.DAT").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(data.constData(), QRandomGenerator::global()->bounded(1024, 8193));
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
    const QString extra = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    // The put modes are the get modes' twins: "put-tree" is "tree" the other way.
    const bool folderPut = mode == QLatin1String("folder-put");
    const bool upload = folderPut || mode.startsWith(QLatin1String("put"));
    const QString kind = folderPut           ? QStringLiteral("file")
                         : mode == QLatin1String("put") ? QStringLiteral("both")
                         : upload                ? mode.mid(4)
                                                 : mode;
    const bool delayed = kind == QLatin1String("delay");
    const bool tree = kind != QLatin1String("file"), file = kind == QLatin1String("file") || kind == QLatin1String("both");
    // Put at 50 ms has sftp alone to stand beside.
    const bool withSftp = !folderPut && (!delayed || upload || extra == QLatin1String("sftp"));
    const QString sftp = QStandardPaths::findExecutable(QStringLiteral("sftp"));
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    if (const QString missing = standin_test::SshServer::MissingTools();
        !folderPut && (!missing.isEmpty() || sftp.isEmpty())) {
        std::fprintf(stderr, "cannot run: %s\n",
                     missing.isEmpty() ? "no sftp (openssh-client)" : qPrintable(missing));
        return 1;
    }
    if (tree && !upload && rsync.isEmpty()) std::fprintf(stderr, "no rsync installed: the tree is measured beside sftp alone\n");
    if (delayed && !upload && rsync.isEmpty() && !withSftp) {
        std::fprintf(stderr, "cannot run: no rsync to set beside (add \"sftp\" to run sftp -r)\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString stations = work.filePath(QStringLiteral("stations"));
    // Drive C: of the station: the SSH station's folder, or the folder station's own.
    const QString remote = folderPut ? stations + QStringLiteral("/ordner/C") : work.filePath(QStringLiteral("remote"));
    const QString local = work.filePath(QStringLiteral("local"));
    for (const QString& folder : {stations, remote, local}) QDir().mkpath(folder);
    // What is sent lies on the side it is sent from.
    const QString source = upload ? local : remote;
    if (tree) {
        std::fprintf(stderr, "writing %d files ...\n", files);
        WriteTree(source + QStringLiteral("/BAUM"), files);
    }
    if (file) {
        std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(mebibytes));
        bench::WriteRandomFile(source + QStringLiteral("/BIG.BIN"), mebibytes);
    }

    bench::SshLoopbackStation station;
    std::unique_ptr<bench::DelayingProxy> proxy;
    int port = 0;
    const QString knownHosts = work.filePath(QStringLiteral("known_hosts"));
    if (folderPut) {
        QFile ini(stations + QStringLiteral("/ordner/station.ini"));
        if (!ini.open(QIODevice::WriteOnly) ||
            ini.write(QStringLiteral("Number=%1\nName=Ordner\n").arg(Number).toUtf8()) < 0)
            return 1;
    } else {
        QString error;
        if (!station.Start(&error)) {
            std::fprintf(stderr, "no sshd: %s\n", qPrintable(error));
            return 1;
        }
        if (delayed) proxy = std::make_unique<bench::DelayingProxy>(station.SshdPort(), std::chrono::milliseconds(25));
        port = proxy ? proxy->port() : station.SshdPort();
        if (!station.WriteStation(stations, Number, remote, port, knownHosts)) return 1;
    }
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
    const auto syncTime = [](const QStringList& arguments) {
        QElapsedTimer timer;
        timer.start();
        QProcess::execute(QStringLiteral("sync"), arguments);
        return Seconds(timer);
    };
    const auto openssh = [&](const QString& commands) -> double {
        ::sync();
        QElapsedTimer timer;
        timer.start();
        QString failure;
        if (!station.RunSftp(sftp, port, knownHosts, commands.toUtf8(), &failure)) {
            std::fprintf(stderr, "sftp failed: %s\n", qPrintable(failure));
            return -1;
        }
        return Seconds(timer);
    };

    // One way of fetching, timed.
    struct Way {
        const char* name;
        std::function<double()> run;
    };
    // Runs `rounds` rounds of `ways`, each round in another order; prints each
    // and the medians with each ratio to the first way's.
    const auto compare = [&](const QString& title, const std::vector<Way>& ways,
                             const std::function<QString()>& check) -> bool {
        std::printf("%s; %d rounds\nround", qPrintable(title), pairs);
        for (const Way& way : ways) std::printf("  %16s", way.name);
        std::printf("\n");
        std::vector<std::vector<double>> times(ways.size());
        for (int round = 0; round < pairs; ++round) {
            std::vector<double> these(ways.size());
            for (size_t i = 0; i < ways.size(); ++i) {
                const size_t which = (i + size_t(round)) % ways.size();
                these[which] = ways[which].run();
                if (these[which] < 0) return false;
            }
            if (const QString wrong = check(); !wrong.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(wrong));
                return false;
            }
            std::printf("%5d", round + 1);
            for (size_t i = 0; i < ways.size(); ++i) {
                times[i].push_back(these[i]);
                std::printf("  %14.3f s", these[i]);
            }
            std::printf("\n");
        }
        std::printf("median:");
        for (size_t i = 0; i < ways.size(); ++i) std::printf(" %s %.3f s;", ways[i].name, bench::Median(times[i]));
        for (size_t i = 1; i < ways.size(); ++i)
            std::printf(" %s / %s %.2f x;", ways[0].name, ways[i].name,
                        bench::Median(times[0]) / bench::Median(times[i]));
        std::printf("\n\n");
        std::fflush(stdout);
        return true;
    };

    bool ok = true;
    if (upload && tree) {
        const QString viaZarnik = remote + QStringLiteral("/zarnik"), viaSftp = remote + QStringLiteral("/sftp");
        qint64 bytes = 0;
        const qint64 count = CountFiles(local + QStringLiteral("/BAUM"), &bytes);
        QDir().mkpath(viaZarnik);
        std::vector<Way> ways{{"zarnik put -r", [&] {
                                   QDir(viaZarnik + QStringLiteral("/BAUM")).removeRecursively();
                                   return zarnik({QStringLiteral("put"), QStringLiteral("-r"), Number,
                                                  local + QStringLiteral("/BAUM"), QStringLiteral("C:\\zarnik")});
                               }}};
        if (withSftp)
            ways.push_back({"sftp put -r + sync", [&] {
                                QDir(viaSftp).removeRecursively();
                                const double sent =
                                    openssh(QStringLiteral("put -r %1/BAUM %2\n").arg(local, viaSftp));
                                return sent < 0 ? sent : sent + syncTime({QStringLiteral("-f"), viaSftp});
                            }});
        ok = compare(QStringLiteral("%1 files (%2 bytes) in %3 folders sent over loopback%4, connection included")
                         .arg(count)
                         .arg(bytes)
                         .arg((files + 99) / 100)
                         .arg(delayed ? QStringLiteral(" with 50 ms round trip") : QString()),
                     ways,
                     [&] {
                         qint64 got = 0;
                         if (CountFiles(viaZarnik + QStringLiteral("/BAUM"), &got) != count || got != bytes)
                             return QStringLiteral("zarnik's copy arrived incomplete");
                         if (withSftp && (CountFiles(viaSftp, &got) != count || got != bytes))
                             return QStringLiteral("sftp's copy arrived incomplete");
                         return QString();
                     });
    }
    if (upload && file && ok) {
        const QString viaZarnik = remote + QStringLiteral("/BIG.BIN"),
                      viaOther = remote + QStringLiteral("/anders.bin");
        const QString size = QStringLiteral("%1 MiB").arg(mebibytes);
        std::vector<Way> ways{{"zarnik put", [&] {
                                   QFile::remove(viaZarnik);
                                   return zarnik({QStringLiteral("put"), Number, local + QStringLiteral("/BIG.BIN"),
                                                  QStringLiteral("C:\\")});
                               }}};
        if (folderPut)
            ways.push_back({"cp + sync", [&] {
                                QFile::remove(viaOther);
                                ::sync();
                                QElapsedTimer timer;
                                timer.start();
                                if (QProcess::execute(QStringLiteral("cp"), {local + QStringLiteral("/BIG.BIN"), viaOther}) != 0)
                                    return -1.0;
                                return Seconds(timer) + syncTime({QStringLiteral("-d"), viaOther});
                            }});
        else
            ways.push_back({"sftp put + sync", [&] {
                                QFile::remove(viaOther);
                                const double sent =
                                    openssh(QStringLiteral("put %1/BIG.BIN %2\n").arg(local, viaOther));
                                return sent < 0 ? sent : sent + syncTime({QStringLiteral("-d"), viaOther});
                            }});
        ok = compare(folderPut ? QStringLiteral("one file of %1 put onto a folder station, each flushed").arg(size)
                               : QStringLiteral("one file of %1 sent over loopback, connection included, each flushed")
                                     .arg(size),
                     ways,
                     [&] {
                         const qint64 bytes = mebibytes << 20;
                         return QFileInfo(viaZarnik).size() == bytes && QFileInfo(viaOther).size() == bytes
                                    ? QString()
                                    : QStringLiteral("a file arrived incomplete");
                     });
    }
    if (tree && !upload) {
        const QString viaZarnik = local + QStringLiteral("/zarnik"),
                      viaSftp = local + QStringLiteral("/sftp"), viaRsync = local + QStringLiteral("/rsync");
        qint64 bytes = 0;
        const qint64 count = CountFiles(remote + QStringLiteral("/BAUM"), &bytes);
        std::vector<Way> ways{{"zarnik get -r", [&] {
                                   QDir(viaZarnik).removeRecursively();
                                   return zarnik({QStringLiteral("get"), QStringLiteral("-r"), Number,
                                                  QStringLiteral("C:\\BAUM"), viaZarnik});
                               }}};
        if (withSftp)
            ways.push_back({"sftp -r + sync", [&] {
                                QDir(viaSftp).removeRecursively();
                                const double fetched = openssh(QStringLiteral("get -r %1/BAUM %2\n").arg(remote, viaSftp));
                                return fetched < 0 ? fetched : fetched + syncTime({QStringLiteral("-f"), viaSftp});
                            }});
        if (!rsync.isEmpty())
            ways.push_back({"rsync -a + sync", [&] {
                                QDir(viaRsync).removeRecursively();
                                ::sync();
                                QElapsedTimer timer;
                                timer.start();
                                QString failure;
                                if (!station.RunRsync(rsync, port, knownHosts, remote + QStringLiteral("/BAUM/"),
                                                      viaRsync, &failure)) {
                                    std::fprintf(stderr, "rsync failed: %s\n", qPrintable(failure));
                                    return -1.0;
                                }
                                return Seconds(timer) + syncTime({QStringLiteral("-f"), viaRsync});
                            }});
        ok = compare(QStringLiteral("%1 files (%2 bytes) in %3 folders over loopback%4, connection included")
                         .arg(count)
                         .arg(bytes)
                         .arg((files + 99) / 100)
                         .arg(delayed ? QStringLiteral(" with 50 ms round trip") : QString()),
                     ways,
                     [&] {
                         qint64 got = 0;
                         if (CountFiles(viaZarnik, &got) != count || got != bytes)
                             return QStringLiteral("zarnik's copy arrived incomplete");
                         if (withSftp && (CountFiles(viaSftp, &got) != count || got != bytes))
                             return QStringLiteral("sftp's copy arrived incomplete");
                         if (!rsync.isEmpty() && (CountFiles(viaRsync, &got) != count || got != bytes))
                             return QStringLiteral("rsync's copy arrived incomplete");
                         return QString();
                     }) &&
             ok;
    }
    if (file && !upload && ok) {
        const QString viaZarnik = local + QStringLiteral("/zarnik-datei"),
                      viaSftp = local + QStringLiteral("/sftp-datei");
        QDir().mkpath(viaZarnik);
        QDir().mkpath(viaSftp);
        ok = compare(QStringLiteral("one file of %1 MiB over loopback, connection included, each flushed").arg(mebibytes),
                     {{"zarnik get",
                       [&] {
                           QFile::remove(viaZarnik + QStringLiteral("/BIG.BIN"));
                           return zarnik({QStringLiteral("get"), Number, QStringLiteral("C:\\BIG.BIN"), viaZarnik});
                       }},
                      {"sftp get + sync",
                       [&] {
                           QFile::remove(viaSftp + QStringLiteral("/BIG.BIN"));
                           const double fetched =
                               openssh(QStringLiteral("get %1/BIG.BIN %2/BIG.BIN\n").arg(remote, viaSftp));
                           return fetched < 0 ? fetched
                                              : fetched + syncTime({QStringLiteral("-d"),
                                                                    viaSftp + QStringLiteral("/BIG.BIN")});
                       }}},
                     [&] {
                         const qint64 size = mebibytes << 20;
                         return QFileInfo(viaZarnik + QStringLiteral("/BIG.BIN")).size() == size &&
                                        QFileInfo(viaSftp + QStringLiteral("/BIG.BIN")).size() == size
                                    ? QString()
                                    : QStringLiteral("a file arrived incomplete");
                     });
    }
    return ok ? 0 : 1;
}
