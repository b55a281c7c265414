// Downloading a large file from a station that is a machine reached over SSH
// (an sshd of the benchmark's own on the loopback), through the stand-in server,
// the bus and the control, beside OpenSSH's `sftp` fetching the same file from
// the same sshd. Both include the connection (dial, host key, login, SFTP start)
// and both flush the file they wrote (the server's one fdatasync; `sync -d`
// after sftp's get). Everything is flushed, untimed, before each run.
//
// Five pairs, interleaved and taking turns at going first; the figures are the
// medians. Goal: the server no slower than sftp.
//
// Run: build/bin/zarnik_remote_download_bench [MiB] [pairs]      (default 256 MiB, 5 pairs)
//      build/bin/zarnik_remote_download_bench list [FILES] [pairs] (default 100,000 files: a listing through
//      server, bus and control until the last GetNextDirEntry, beside sftp's ls -l of the same folder; and
//      the server's resident memory before the listing and at its peak during it)
//      build/bin/zarnik_remote_download_bench delay [MiB] [pairs]  (default 64 MiB: the download through a
//      proxy of this benchmark's own that holds each direction 25 ms, a round trip of 50 ms)
//      build/bin/zarnik_remote_download_bench abort [runs] [delay] (default 5: the time from Abort to the
//      request's end, in a 256 MiB download and in a listing of 100,000 files, each 100 ms after it began;
//      with "delay" through the proxy)
//      build/bin/zarnik_remote_download_bench files [FILES] [pairs] (default 3,000 files of 100 bytes each,
//      downloaded one by one in one session through server, bus and control, beside `sftp -r` of the same
//      folder; and the first 300 downloads against the last 300. Goals: at most 1.5 x sftp, the last 300
//      at most 1.2 x the first)
//      build/bin/zarnik_remote_download_bench name [pairs]     (default 9: Connect by a name of ~/.ssh/config,
//      from the call until connected, which includes the login's home looked up, beside `sftp` of the same
//      alias running one `pwd`; the server's HOME is a folder of the benchmark's own)
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "DelayingProxy.h"
#include "Median.h"
#include "PrivateSessionBus.h"
#include "ProcessCpu.h"
#include "RandomFile.h"
#include "SshLoopbackStation.h"
#include "ZarnikDataControl.h"

using bench::Median;

namespace {

using bench::CpuSecondsOf;
using bench::MemoryOf;
using bench::PidOfName;
using bench::ResetPeakMemory;

// Blocks until the control has no request running, pumping the event loop, which sleeps until
// events arrive, so that the control's replies can be delivered. Every request in main is followed
// by this call, because Connect, Download and the other requests return before their work is done.
// Returns true when the finished request raised no error.
bool WaitIdle(TZarnikDataControl& control) {
    while (control.IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The error text goes to stderr only once, here. Callers see only the returned flag and decide
    // whether to give up the run.
    if (control.ErrorOccurred()) std::fprintf(stderr, "failed: %s\n", control.ErrorText().c_str());
    return !control.ErrorOccurred();
}

// One timed download through the server. A default-made Run keeps seconds at -1, which viaServer
// returns on any failure and the loop below tests before using the figures.
struct Run {
    double seconds = -1;
    // Stays 0 when the server process was not found before the run, or when it has another pid
    // afterwards.
    double server = 0;  // processor seconds of the stand-in
};

}  // namespace

// The mode comes from argv[1]: "name", "abort", "files", "list" or "delay", and otherwise the
// plain download. The branches below are tested in that order and each ends the program, so the
// plain download is reached only when no other mode matched.
int main(int argc, char** argv) {
    const bool aborting = argc > 1 && std::strcmp(argv[1], "abort") == 0;
    const bool delayed = (argc > 1 && std::strcmp(argv[1], "delay") == 0) ||
                         (aborting && argc > 3 && std::strcmp(argv[3], "delay") == 0);
    const bool fileByFile = argc > 1 && std::strcmp(argv[1], "files") == 0;
    const bool byName = argc > 1 && std::strcmp(argv[1], "name") == 0;
    // Abort and files modes also count as listing, so both get the VIELE folder of files written
    // below. Their own branches come before the listing branch, so they never run the listing
    // comparison.
    const bool listing = aborting || fileByFile || (argc > 1 && std::strcmp(argv[1], "list") == 0);
    // Index of the argument holding the size or count. For "abort 5 delay", argv[2] is the runs
    // and argv[3] the proxy switch, so the count would sit at argv[4]. With argc 4 it is absent
    // and the default of 100,000 files applies.
    const int first = aborting ? 4 : listing || delayed ? 2 : 1;
    // Holds MiB in the download modes but a number of files in list, abort and files modes.
    // Defaults: 3,000 files, 100,000 files, 64 MiB with the delay, and 256 MiB otherwise.
    const qint64 mebibytes =
        argc > first ? atoll(argv[first]) : fileByFile ? 3000 : listing ? 100000 : delayed ? 64 : 256;
    // Name and abort modes read their count from argv[2], and the others from the argument after
    // the size. Any count given is raised to at least 1.
    const int pairs = byName     ? (argc > 2 ? std::max(1, atoi(argv[2])) : 9)
                      : aborting ? (argc > 2 ? std::max(1, atoi(argv[2])) : 5)
                               : argc > first + 1 ? std::max(1, atoi(argv[first + 1])) : 5;
    const QString sftp = QStandardPaths::findExecutable(QStringLiteral("sftp"));
    // An empty string from MissingTools means every tool the sshd needs was found. The run stops
    // before any folder or process is made.
    if (const QString missing = standin_test::SshServer::MissingTools(); !missing.isEmpty() || sftp.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", missing.isEmpty() ? "no sftp (openssh-client)" : qPrintable(missing));
        return 1;
    }
    // The whole work tree lives in this temporary folder, which Qt removes when it goes out of
    // scope at the end of main.
    QTemporaryDir work;
    const QString stations = work.filePath(QStringLiteral("stations"));
    const QString remote = work.filePath(QStringLiteral("remote"));
    const QString local = work.filePath(QStringLiteral("local"));
    const QString viaSftp = work.filePath(QStringLiteral("sftp"));
    for (const QString& folder : {stations, remote, local, viaSftp}) QDir().mkpath(folder);
    const QString source = remote + QStringLiteral("/BIG.BIN");
    const QString many = remote + QStringLiteral("/VIELE");
    // Abort mode always needs a 256 MiB BIG.BIN (256 << 20 = 268,435,456 bytes). It is made by
    // resizing rather than writing, since its contents do not matter for the time to abort.
    if (aborting) {
        QFile big(source);
        big.open(QIODevice::WriteOnly);
        big.resize(qint64(256) << 20);
    }
    if (listing) {
        std::fprintf(stderr, "writing %lld files ...\n", static_cast<long long>(mebibytes));
        QDir().mkpath(many);
        // Files are named F0.TXT up to F(n-1).TXT. The listing files stay empty, and in files mode
        // each holds 100 bytes of 'x'.
        for (qint64 i = 0; i < mebibytes; ++i) {
            QFile file(many + QStringLiteral("/F%1.TXT").arg(i));
            file.open(QIODevice::WriteOnly);
            if (fileByFile) file.write(QByteArray(100, 'x'));
        }
    } else if (!byName) {
        std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(mebibytes));
        bench::WriteRandomFile(source, mebibytes);
    }
    // A machine by name is found through the server's HOME: ~/.ssh/config and known_hosts.
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.ssh"));
    // This environment is handed to the private bus for the server it runs. ZARNIK_SERVER_STATIONS
    // points it at the station folder written below.
    QStringList serverEnvironment{QStringLiteral("ZARNIK_SERVER_INSTANT=1"), QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations};
    // Only in name mode are the server's HOME moved to the benchmark's folder and SSH_AUTH_SOCK
    // set empty. This way the alias and known_hosts come from files written here.
    if (byName) serverEnvironment << QStringLiteral("HOME=") + home << QStringLiteral("SSH_AUTH_SOCK=");
    test_support::PrivateSessionBus bus(serverEnvironment);
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    // The private bus becomes the session bus before the application, the station and the control
    // are made.
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    bench::SshLoopbackStation station;
    QString error;
    if (!station.Start(&error)) {
        std::fprintf(stderr, "no sshd: %s\n", qPrintable(error));
        return 1;
    }
    std::unique_ptr<bench::DelayingProxy> proxy;
    // Each direction is held 25 ms, so a round trip costs 50 ms. linePort is used both in the
    // station's file and in sftp's calls, so both sides pay the same delay.
    if (delayed) proxy = std::make_unique<bench::DelayingProxy>(station.SshdPort(), std::chrono::milliseconds(25));
    const int linePort = proxy ? proxy->port() : station.SshdPort();
    const QString knownHosts = work.filePath(QStringLiteral("known_hosts"));
    // The station named 0815-2000 is written into the stations folder with the remote folder, the
    // line port and the known_hosts file. Every Connect in the numbered modes uses this name.
    if (!station.WriteStation(stations, QStringLiteral("0815-2000"), remote, linePort, knownHosts)) {
        std::fprintf(stderr, "cannot write the station\n");
        return 1;
    }
    // Where the server's copy and sftp's copy land. Their sizes are checked after each pair in the
    // plain download mode.
    const QString arrived = local + QStringLiteral("/BIG.BIN");
    const QString fetched = viaSftp + QStringLiteral("/BIG.BIN");

    TZarnikDataControl control;
    // Set once, so every Download writes into local.
    control.ChangeLocalDirectory(local.toStdString());
    if (!WaitIdle(control)) return 1;

    // Removes the previous copy and syncs before the timer starts, so no earlier write is flushed
    // inside the timed span. The span covers Connect and Download, while Disconnect stays outside
    // it.
    const auto viaServer = [&]() -> Run {
        QFile::remove(arrived);
        ::sync();
        const qint64 serverPid = PidOfName(QStringLiteral("ZarnikData.Document"));
        const double before = serverPid > 0 ? CpuSecondsOf(serverPid) : 0;
        QElapsedTimer timer;
        timer.start();
        control.Connect("0815-2000", "", "", 5);
        if (!WaitIdle(control)) return {};
        control.Download("BIG.BIN", false);
        if (!WaitIdle(control)) return {};
        Run run;
        run.seconds = timer.nsecsElapsed() / 1e9;
        control.Disconnect();
        WaitIdle(control);
        const qint64 pid = PidOfName(QStringLiteral("ZarnikData.Document"));
        // Processor time counts only when the same server process lived through the whole run. If
        // the server was not running before Connect, serverPid is not positive and the figure
        // stays 0.
        run.server = pid == serverPid && pid > 0 ? CpuSecondsOf(pid) - before : 0;
        return run;
    };
    // Times sftp's get together with `sync -d` of the fetched file, matching the server's single
    // flush. Returns -1 if either fails.
    const auto viaOpenSsh = [&]() -> double {
        QFile::remove(fetched);
        ::sync();
        QElapsedTimer timer;
        timer.start();
        QString failure;
        if (!station.RunSftp(sftp, linePort, knownHosts, QStringLiteral("get %1 %2\n").arg(source, fetched).toUtf8(),
                             &failure) ||
            QProcess::execute(QStringLiteral("sync"), {QStringLiteral("-d"), fetched}) != 0) {
            std::fprintf(stderr, "sftp failed: %s\n", qPrintable(failure));
            return -1;
        }
        return timer.nsecsElapsed() / 1e9;
    };

    if (byName) {
        const QString config = home + QStringLiteral("/.ssh/config");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        // The first arg fills %1 with the port. The two-string arg then fills the lowest remaining
        // markers, %2 with the login and %3 with the key file.
        file.write(QStringLiteral("Host benchmaschine\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n")
                       .arg(linePort)
                       .arg(standin_test::SshServer::Login(), station.ClientKey())
                       .toUtf8());
        file.close();
        // QFile::copy does not overwrite an existing file, so any old known_hosts is removed
        // first.
        QFile::remove(home + QStringLiteral("/.ssh/known_hosts"));
        QFile::copy(knownHosts, home + QStringLiteral("/.ssh/known_hosts"));
        // Only Connect, through the alias, is timed. Disconnect and its wait are untimed, so the
        // next pair starts disconnected.
        const auto connectViaServer = [&]() -> double {
            QElapsedTimer timer;
            timer.start();
            control.Connect("benchmaschine", "", "", 5);
            if (!WaitIdle(control)) return -1;
            const double seconds = timer.nsecsElapsed() / 1e9;
            control.Disconnect();
            WaitIdle(control);
            return seconds;
        };
        // sftp reads its batch from stdin (-b -), uses the same config file and known_hosts, and
        // with BatchMode asks no questions. Closing stdin after the single pwd lets it end, and
        // waitForFinished(-1) waits with no limit.
        const auto pwdViaOpenSsh = [&]() -> double {
            QElapsedTimer timer;
            timer.start();
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.start(sftp, {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"), QStringLiteral("-F"),
                                 config, QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                                 QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("benchmaschine")});
            process.write("pwd\n");
            process.closeWriteChannel();
            process.waitForFinished(-1);
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                std::fprintf(stderr, "sftp failed: %s\n", process.readAllStandardError().constData());
                return -1;
            }
            return timer.nsecsElapsed() / 1e9;
        };
        std::printf("Connect by name (~/.ssh/config alias) over loopback; %d pairs\n", pairs);
        std::printf("pair  sftp + pwd   Connect by name   ratio\n");
        std::vector<double> sftps, servers;
        for (int pair = 0; pair < pairs; ++pair) {
            // Even pairs run sftp first and odd pairs the server first. This way neither side
            // always meets a warm or a cold start.
            const bool serverFirst = pair % 2 == 1;
            double server = serverFirst ? connectViaServer() : 0;
            const double openssh = pwdViaOpenSsh();
            if (!serverFirst) server = connectViaServer();
            // Any failed run ends the whole benchmark with status 1.
            if (server < 0 || openssh < 0) return 1;
            sftps.push_back(openssh);
            servers.push_back(server);
            std::printf("%4d  %7.1f ms  %12.1f ms  %5.2f x\n", pair + 1, openssh * 1e3, server * 1e3, server / openssh);
        }
        std::printf("median: sftp with one pwd %.1f ms, Connect by name through server, bus and control %.1f ms: "
                    "%.2f x\n",
                    Median(sftps) * 1e3, Median(servers) * 1e3, Median(servers) / Median(sftps));
        return 0;
    }
    // One connection serves all runs. Each run aborts a download, enters VIELE, aborts a listing
    // there and returns to the parent folder.
    if (aborting) {
        // The time from Abort to the end of the request it ends, 100 ms after the request began.
        const auto abortAfter = [&](const std::function<void()>& begin) -> double {
            begin();
            QElapsedTimer began;
            began.start();
            while (began.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            if (!control.IsBusy()) return -1;
            QElapsedTimer timer;
            timer.start();
            control.Abort();
            while (control.IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return timer.nsecsElapsed() / 1e9;
        };
        control.Connect("0815-2000", "", "", 5);
        if (!WaitIdle(control)) return 1;
        std::vector<double> downloads, listings;
        for (int run = 0; run < pairs; ++run) {
            // Removes the previous partial copy, so each download starts over from nothing.
            QFile::remove(arrived);
            downloads.push_back(abortAfter([&] { control.Download("BIG.BIN", false); }));
            control.ChangeRemoteDirectory("VIELE");
            WaitIdle(control);
            listings.push_back(abortAfter([&] { control.ReadRemoteDirectory(); }));
            TZarnikDataFileInfo info;
            // Takes whatever entries the aborted listing left before the folder is changed back.
            while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) {
            }
            control.ChangeRemoteDirectory("..");
            WaitIdle(control);
            std::printf("run %d: Abort to the end: download %.1f ms, listing %.1f ms\n", run + 1,
                        downloads.back() * 1e3, listings.back() * 1e3);
        }
        std::printf("median: download %.1f ms, listing %.1f ms (goal: within 1 s)\n", Median(downloads) * 1e3,
                    Median(listings) * 1e3);
        return 0;
    }
    // Files mode downloads each file by its own Download within one session. It also records the
    // time of every block of downloads, to see whether later files slow down.
    if (fileByFile) {
        // Every file by its own Download in one session; the times of the first and the last 300.
        const auto fetchViaServer = [&](double* firstPart, double* lastPart) -> double {
            // The local folder is emptied and made again, so every pass writes into an empty
            // folder.
            QDir(local).removeRecursively();
            QDir().mkpath(local);
            ::sync();
            QElapsedTimer timer;
            timer.start();
            control.Connect("0815-2000", "", "", 5);
            if (!WaitIdle(control)) return -1;
            control.ChangeRemoteDirectory("VIELE");
            if (!WaitIdle(control)) return -1;
            // The time of every 300 downloads: the first and the last are compared.
            const qint64 part = std::min<qint64>(300, mebibytes / 2);
            std::vector<double> parts;
            QElapsedTimer partTimer;
            partTimer.start();
            for (qint64 i = 0; i < mebibytes; ++i) {
                control.Download(QStringLiteral("F%1.TXT").arg(i).toStdString(), false);
                if (!WaitIdle(control)) return -1;
                // A time is taken at each full block and once more at the end. The timer restarts
                // only at full blocks, so a trailing remainder is timed from the last boundary.
                if ((i + 1) % part == 0 || i + 1 == mebibytes) parts.push_back(partTimer.nsecsElapsed() / 1e9);
                if ((i + 1) % part == 0) partTimer.restart();
            }
            *firstPart = parts.front();
            *lastPart = mebibytes % part == 0 ? parts.back() : parts[parts.size() - 2];
            std::fprintf(stderr, "each %lld downloads:", static_cast<long long>(part));
            for (const double seconds : parts) std::fprintf(stderr, " %.2f", seconds);
            std::fprintf(stderr, " s\n");
            const double seconds = timer.nsecsElapsed() / 1e9;
            control.Disconnect();
            WaitIdle(control);
            return seconds;
        };
        // Fetches the whole folder with `get -r`, then flushes with a plain sync, both inside the
        // timed span.
        const auto fetchViaOpenSsh = [&]() -> double {
            QDir(viaSftp).removeRecursively();
            QDir().mkpath(viaSftp);
            ::sync();
            QElapsedTimer timer;
            timer.start();
            if (!station.RunSftp(sftp, linePort, knownHosts, QStringLiteral("get -r %1 %2\n").arg(many, viaSftp).toUtf8(),
                                 nullptr))
                return -1;
            ::sync();
            return timer.nsecsElapsed() / 1e9;
        };
        std::printf("%lld files of 100 bytes, each its own download in one session, over loopback; %d pairs\n",
                    static_cast<long long>(mebibytes), pairs);
        std::printf("pair  sftp -r    via server   ratio   first 300   last 300   last/first\n");
        std::vector<double> sftps, servers, growth;
        for (int pair = 0; pair < pairs; ++pair) {
            double firstPart = 0, lastPart = 0;
            const bool serverFirst = pair % 2 == 1;
            double server = serverFirst ? fetchViaServer(&firstPart, &lastPart) : 0;
            const double openssh = fetchViaOpenSsh();
            if (!serverFirst) server = fetchViaServer(&firstPart, &lastPart);
            if (server < 0 || openssh < 0) return 1;
            sftps.push_back(openssh);
            servers.push_back(server);
            // The per-pair growth is the last block's time divided by the first's. With equal
            // times it is 1.00.
            growth.push_back(lastPart / firstPart);
            std::printf("%4d  %7.3f s  %9.3f s  %5.2f x  %7.3f s  %7.3f s  %6.2f x\n", pair + 1, openssh, server,
                        server / openssh, firstPart, lastPart, lastPart / firstPart);
        }
        std::printf("median: sftp -r %.3f s, through server, bus and control %.3f s: %.2f x (goal <= 1.5 x); "
                    "last 300 against the first: %.2f x (goal <= 1.2 x)\n",
                    Median(sftps), Median(servers), Median(servers) / Median(sftps), Median(growth));
        return 0;
    }
    if (listing) {
        // The span runs from Connect until the last entry is taken. Processor time and memory
        // cover only the listing request and the taking of its entries.
        const auto listViaServer = [&]() -> double {
            QElapsedTimer timer;
            timer.start();
            control.Connect("0815-2000", "", "", 5);
            if (!WaitIdle(control)) return -1;
            control.ChangeRemoteDirectory("VIELE");
            if (!WaitIdle(control)) return -1;
            // The processor time of the listing alone, from the request to the last entry taken.
            const qint64 serverPid = PidOfName(QStringLiteral("ZarnikData.Document"));
            // The bus daemon is included because every entry crosses the bus, so part of the
            // listing's cost lands in that process.
            const qint64 daemonPid = PidOfName(QStringLiteral("org.freedesktop.DBus"));
            const double serverBefore = CpuSecondsOf(serverPid);
            const double daemonBefore = CpuSecondsOf(daemonPid);
            const double clientBefore = CpuSecondsOf(QCoreApplication::applicationPid());
            // The server's resident memory before the listing, and its peak during it.
            const double residentBefore = MemoryOf(serverPid, "VmRSS:");
            const bool peakReset = ResetPeakMemory(serverPid);
            control.ReadRemoteDirectory();
            if (!WaitIdle(control)) return -1;
            // The peak is read once the request has finished, before its entries are taken.
            const double residentPeak = MemoryOf(serverPid, "VmHWM:");
            TZarnikDataFileInfo info;
            qint64 taken = 0;
            while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) ++taken;
            const double seconds = timer.nsecsElapsed() / 1e9;
            std::printf("      server memory (VmRSS): before the listing %.1f MB, %s %.1f MB, after it %.1f MB\n",
                        residentBefore, peakReset ? "peak during it" : "peak since the server started", residentPeak,
                        MemoryOf(serverPid, "VmRSS:"));
            // Turns seconds into microseconds per entry. With 100,000 entries the factor is 10, so
            // 0.5 s of processor time prints as 5.0 us. The max guards against a count of zero.
            const double perEntry = 1e6 / double(std::max<qint64>(1, mebibytes));
            std::printf("      listing's processor time per entry: server %.1f us, bus daemon %.1f us, client %.1f us\n",
                        (CpuSecondsOf(serverPid) - serverBefore) * perEntry,
                        (CpuSecondsOf(daemonPid) - daemonBefore) * perEntry,
                        (CpuSecondsOf(QCoreApplication::applicationPid()) - clientBefore) * perEntry);
            control.Disconnect();
            WaitIdle(control);
            // A listing that yields any other number of entries than there are files counts as
            // failed and ends the benchmark.
            if (taken != mebibytes) std::fprintf(stderr, "listed %lld entries\n", static_cast<long long>(taken));
            return taken == mebibytes ? seconds : -1;
        };
        const auto listViaOpenSsh = [&]() -> double {
            QElapsedTimer timer;
            timer.start();
            return station.RunSftp(sftp, linePort, knownHosts, QStringLiteral("ls -l %1\n").arg(many).toUtf8(), nullptr)
                       ? timer.nsecsElapsed() / 1e9
                       : -1;
        };
        std::printf("%lld files listed over loopback, connection included; %d pairs\n",
                    static_cast<long long>(mebibytes), pairs);
        std::printf("pair  sftp ls -l   via server, bus, control   ratio\n");
        std::vector<double> sftps, servers;
        for (int pair = 0; pair < pairs; ++pair) {
            const bool serverFirst = pair % 2 == 1;
            double server = serverFirst ? listViaServer() : 0;
            const double openssh = listViaOpenSsh();
            if (!serverFirst) server = listViaServer();
            if (server < 0 || openssh < 0) return 1;
            sftps.push_back(openssh);
            servers.push_back(server);
            std::printf("%4d  %8.3f s  %12.3f s  %14.2f x\n", pair + 1, openssh, server, server / openssh);
        }
        std::printf("median: sftp ls -l %.3f s, through server, bus and control %.3f s: %.2f x (goal <= 1.0 x)\n",
                    Median(sftps), Median(servers), Median(servers) / Median(sftps));
        // The load average line ends with its own newline, so the format adds none.
        QFile load(QStringLiteral("/proc/loadavg"));
        if (load.open(QIODevice::ReadOnly)) std::printf("load average after: %s", load.readAll().constData());
        return 0;
    }

    // Plain download mode, with or without the proxy.
    std::printf("file: %lld MiB over loopback%s, connection included, each flushed to disk; %d pairs\n",
                static_cast<long long>(mebibytes), proxy ? " with a round trip of 50 ms" : "", pairs);
    std::printf("pair   sftp get   via server   ratio   server processor s\n");
    std::vector<double> sftps, servers, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double openssh = 0;
        Run server;
        // Even pairs start with sftp and odd pairs with the server, like the other modes.
        if (pair % 2 == 0) {
            openssh = viaOpenSsh();
            server = viaServer();
        } else {
            server = viaServer();
            openssh = viaOpenSsh();
        }
        if (server.seconds < 0 || openssh < 0) return 1;
        // Both copies must be exactly mebibytes × 2^20 bytes. For 256 MiB that is 268,435,456. The
        // product is formed in 64 bits, since mebibytes is a qint64.
        if (QFileInfo(arrived).size() != mebibytes * (1 << 20) || QFileInfo(fetched).size() != mebibytes * (1 << 20)) {
            std::fprintf(stderr, "a download arrived incomplete\n");
            return 1;
        }
        sftps.push_back(openssh);
        servers.push_back(server.seconds);
        ratios.push_back(server.seconds / openssh);
        std::printf("%4d  %7.3f s  %9.3f s  %5.2f x  %8.3f\n", pair + 1, openssh, server.seconds,
                    server.seconds / openssh, server.server);
    }
    // Two figures are printed: the ratio of the medians and the median of each pair's own ratio.
    // The second is less swayed by a pair that ran slow on both sides.
    std::printf("median: sftp get %.3f s, through the server %.3f s: %.2f x sftp (median of the pairs' ratios "
                "%.2f x; goal <= 1.0 x)\n",
                Median(sftps), Median(servers), Median(servers) / Median(sftps), Median(ratios));
    return 0;
}
