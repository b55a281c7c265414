// Downloading a large file through the stand-in server in its instant mode (the
// server copies into a temporary file, flushes it to disk once and puts it in
// place), beside `cp` of the same file followed by `sync -d` of the copy: both
// sides flush just their own file's data, so neither pays for the rest of the
// machine's dirty pages. Everything is flushed, untimed, before each run.
//
// Five pairs, interleaved and taking turns at going first; the figures are the
// medians. Also shows the processor time of the server, the bus daemon and this
// client during each download. With "upload" the file goes the other way, from
// the local folder onto the station (Upload), through the same connected control.
//
// Run: build/bin/zarnik_download_bench [MiB] [pairs] [upload]   (default 256 MiB, 5 pairs)
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Median.h"
#include "PrivateSessionBus.h"
#include "ProcessCpu.h"
#include "RandomFile.h"
#include "ZarnikDataControl.h"

using bench::Median;

namespace {

using bench::CpuSecondsOf;
using bench::PidOfName;

bool WaitIdle(TZarnikDataControl& control) {
    while (control.IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (control.ErrorOccurred()) std::fprintf(stderr, "failed: %s\n", control.ErrorText().c_str());
    return !control.ErrorOccurred();
}

void SyncEverything() { ::sync(); }

double CopyAndSync(const QString& source, const QString& target) {
    SyncEverything();
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync -d \"$1\""),
                       source, target});
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

struct Download {
    double seconds = -1;
    double server = 0, daemon = 0, client = 0;  // processor seconds
};

Download DownloadOnce(TZarnikDataControl& control, const QString& arrived, bool upload) {
    QFile::remove(arrived);
    SyncEverything();
    const qint64 serverPid = PidOfName(QStringLiteral("ZarnikData.Document"));
    const qint64 daemonPid = PidOfName(QStringLiteral("org.freedesktop.DBus"));
    const qint64 clientPid = QCoreApplication::applicationPid();
    const double serverBefore = CpuSecondsOf(serverPid), daemonBefore = CpuSecondsOf(daemonPid),
                 clientBefore = CpuSecondsOf(clientPid);
    QElapsedTimer timer;
    timer.start();
    if (upload)
        control.Upload("BIG.BIN", false);
    else
        control.Download("BIG.BIN", false);
    if (!WaitIdle(control)) return {};
    Download result;
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.server = CpuSecondsOf(serverPid) - serverBefore;
    result.daemon = CpuSecondsOf(daemonPid) - daemonBefore;
    result.client = CpuSecondsOf(clientPid) - clientBefore;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const qint64 mebibytes = argc > 1 ? atoll(argv[1]) : 256;
    const int pairs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const bool upload = argc > 3 && qstrcmp(argv[3], "upload") == 0;
    QTemporaryDir work;
    const QString stations = work.filePath(QStringLiteral("stations"));
    const QString drive = stations + QStringLiteral("/bench/C");
    QDir().mkpath(drive);
    {
        QFile ini(stations + QStringLiteral("/bench/station.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("Number=0815-4711\nName=Bench\nLongFileNames=true\n");
    }
    const QString local = work.filePath(QStringLiteral("local"));
    QDir().mkpath(local);
    // What is sent lies on the side it is sent from; it arrives on the other.
    const QString source = (upload ? local : drive) + QStringLiteral("/BIG.BIN");
    const QString arrived = (upload ? drive : local) + QStringLiteral("/BIG.BIN");
    {
        std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(mebibytes));
        bench::WriteRandomFile(source, mebibytes);
    }
    test_support::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                        QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    const QString copied = work.filePath(QStringLiteral("copy.bin"));

    TZarnikDataControl control;
    control.ChangeLocalDirectory(local.toStdString());
    if (!WaitIdle(control)) return 1;
    control.Connect("0815-4711", "", "", 5);
    if (!WaitIdle(control)) return 1;

    std::printf(
        "file: %lld MiB %s; %d pairs, each flushed to disk (cp + sync -d of the copy; the server's "
        "one fdatasync)\n",
        static_cast<long long>(mebibytes), upload ? "uploaded" : "downloaded", pairs);
    std::printf("pair  cp+sync -d  %9s   ratio   processor s: server  bus daemon  client\n",
                upload ? "upload" : "download");
    std::vector<double> copies, downloads, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double copy = 0;
        Download download;
        // Taking turns at going first, so neither side always meets a warmer machine.
        if (pair % 2 == 0) {
            copy = CopyAndSync(source, copied);
            download = DownloadOnce(control, arrived, upload);
        } else {
            download = DownloadOnce(control, arrived, upload);
            copy = CopyAndSync(source, copied);
        }
        if (download.seconds < 0) return 1;
        if (QFileInfo(arrived).size() != mebibytes * (1 << 20)) {
            std::fprintf(stderr, "the %s arrived with %lld bytes\n", upload ? "upload" : "download",
                         static_cast<long long>(QFileInfo(arrived).size()));
            return 1;
        }
        copies.push_back(copy);
        downloads.push_back(download.seconds);
        ratios.push_back(download.seconds / copy);
        std::printf("%4d  %8.3f s  %8.3f s  %5.2f x   %18.3f  %10.3f  %6.3f\n", pair + 1, copy,
                    download.seconds, download.seconds / copy, download.server, download.daemon,
                    download.client);
    }
    QFile::remove(arrived);
    std::printf(
        "median: cp + sync -d %.3f s, %s through server %.3f s: %.2f x cp + sync -d "
        "(median of the pairs' ratios %.2f x; goal <= 1.2 x)\n",
        Median(copies), upload ? "upload" : "download", Median(downloads), Median(downloads) / Median(copies), Median(ratios));
    return 0;
}
