// A station folder of a million files, served by the instant stand-in: how soon
// Copy's call is answered there, how much memory the server takes while it lists
// the folder to the transfer control, and how long a bystander client (a process
// of its own, on its own object) waits for GetInfo meanwhile.
// Goals: Copy answered in <= 0.5 s; server memory <= 150 MB; bystander <= 50 ms.
//
// Run: build/bin/zarnik_bigfolder_bench [FILES]   (default 1000000 files)
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "PrivateSessionBus.h"
#include "ProcessCpu.h"
#include "ZarnikDataControl.h"

namespace {

using bench::MemoryOf;

// Must match the Number written into station.ini in main; Connect dials it.
const char* const Number = "0800-1000000";
// Used as the bus service name, as the interface of GetInfo and for finding the server's pid.
const QString ProgId = QStringLiteral("ZarnikData.Document");

// The bystander, in a process of its own: its own object, GetInfo 0x100 every
// 20 ms until its standard input has something (or ends), then one line:
// calls, median, 99th percentile and largest reply time in ms.
int RunBystander() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // CreateInstance gives the bystander an object of its own, separate from the transfer
    // control's.
    const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
        ProgId, QStringLiteral("/ZarnikData/Document"), QStringLiteral("Automation.ClassFactory"),
        QStringLiteral("CreateInstance")));
    if (created.type() != QDBusMessage::ReplyMessage) return 2;
    const QString path = created.arguments().value(0).value<QDBusObjectPath>().path();
    // StartBystander waits for this line; the flush is needed because stdout is a pipe and would
    // stay buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<double> millis;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // A return of 0 means a 20 ms timeout with no input; "stop", EOF or an error ends the loop.
    // Calls are spaced 20 ms apart, plus the time each reply takes.
    while (::poll(&input, 1, 20) == 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(created.service(), path, ProgId, QStringLiteral("GetInfo"));
        call << QVariant::fromValue<qint16>(0x100)
             << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QVariantList())));
        QElapsedTimer timer;
        timer.start();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
        millis.push_back(timer.nsecsElapsed() / 1e6);
        // Exiting here prints no figures, so the parent reports "no figures" with this exit code.
        if (reply.type() != QDBusMessage::ReplyMessage) return 3;
    }
    std::sort(millis.begin(), millis.end());
    // Picks a value by rank after sorting: with 100 calls, 0.99 gives index 98 (99 × 0.99 = 98.01)
    // and 0.5 gives 49.
    const auto at = [&](double share) { return millis.empty() ? 0 : millis[size_t(share * (millis.size() - 1))]; };
    std::printf("%zu %.2f %.2f %.2f\n", millis.size(), at(0.5), at(0.99), millis.empty() ? 0 : millis.back());
    return 0;
}

bool StartBystander(QProcess& bystander) {
    // Only stdout is read from the child; its stderr passes through to ours.
    bystander.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bystander.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bystander")});
    // Waits up to 30 s for the first output, which must be "ready".
    if (bystander.waitForReadyRead(30000) && bystander.readLine().startsWith("ready")) return true;
    std::fprintf(stderr, "the bystander does not start\n");
    return false;
}

// Its figures: calls, median, 99th percentile, largest.
QByteArray StopBystander(QProcess& bystander) {
    // Any input ends the bystander's poll loop; closing the channel gives EOF as well.
    bystander.write("stop\n");
    bystander.closeWriteChannel();
    bystander.waitForFinished(60000);
    // Yields "calls median p99 largest", which main splits at spaces into four fields.
    return bystander.readAll().trimmed();
}

bool Wait(TZarnikDataControl& control, const char* what) {
    // Both a timeout and an error the control reports count as failure.
    if (control.WaitForCompletion(600000) && !control.ErrorOccurred()) return true;
    std::fprintf(stderr, "%s failed: %s\n", what, control.ErrorText().c_str());
    return false;
}

// The reply time of Download's call (the request handed over and answered,
// not the transfer), then the transfer waited for and its file removed.
double CopyAnswered(TZarnikDataControl& control, const char* name, const QString& localFolder) {
    QElapsedTimer timer;
    timer.start();
    // Timed around the Download call only, so the measurement is how soon the request is answered,
    // not the transfer.
    control.Download(name, false);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!Wait(control, name)) return -1;
    // Clears the local folder so the next download of the same file does not meet an existing
    // copy.
    for (const QString& file : QDir(localFolder).entryList(QDir::Files)) QFile::remove(localFolder + QLatin1Char('/') + file);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && QByteArray(argv[1]) == "--bystander") {
        QCoreApplication app(argc, argv);
        return RunBystander();
    }
    // A non-numeric argument gives 0 from atoi, which is raised to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    QTemporaryDir stations;
    const QString folder = stations.filePath(QStringLiteral("gross/C/VIELE"));
    QDir().mkpath(folder);
    {
        QFile ini(stations.filePath(QStringLiteral("gross/station.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(QByteArray("[General]\nNumber=") + Number + "\nName=Grosser Ordner\n");
    }
    std::fprintf(stderr, "creating %d files in %s ...\n", count, qPrintable(folder));
    for (int i = 0; i < count; ++i) {
        // Names are zero-padded to 7 digits: i = 42 gives F0000042.DAT.
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/F%1.DAT").arg(i, 7, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.constData());
            return 1;
        }
        // Only the middle file gets content; with 1000000 files that is i = 500000, F0500000.DAT,
        // the name built at 549.
        if (i == count / 2 && ::write(fd, "ZARNIK!data", 11) != 11) return 1;
        ::close(fd);
    }
    test_support::PrivateSessionBus bus(
        {QStringLiteral("ZARNIK_SERVER_INSTANT=1"), QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations.path()});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    QTemporaryDir local;

    TZarnikDataControl control;
    control.ChangeLocalDirectory(local.path().toStdString());
    if (!Wait(control, "ChangeLocalDirectory")) return 1;
    control.Connect(Number, "", "", 5);
    if (!Wait(control, "Connect")) return 1;
    control.ChangeRemoteDirectory("VIELE");
    if (!Wait(control, "ChangeRemoteDirectory")) return 1;
    // Read after Connect, once a server owns the name.
    const qint64 serverPid = bench::PidOfName(ProgId);

    const QByteArray middle = QStringLiteral("F%1.DAT").arg(count / 2, 7, 10, QLatin1Char('0')).toLatin1();
    // Differs only in case, so an exact lookup cannot find it; this is the "folder read once"
    // case.
    const QByteArray otherCase = middle.toLower();
    const double exact = CopyAnswered(control, middle.constData(), local.path());
    const double caseOnly = CopyAnswered(control, otherCase.constData(), local.path());
    std::printf("files in the folder:            %d\n", count);
    std::printf("Copy answered, exact name:      %8.1f ms  (goal <= 500 ms)\n", exact * 1000);
    std::printf("Copy answered, other case:      %8.1f ms  (the folder read once)\n", caseOnly * 1000);

    // The bystander first for a while with nothing listed: the machine's own
    // latency, to read the figure during the listing against.
    QByteArray quiet;
    {
        // Runs in its own scope, so this process ends before the measured bystander starts.
        QProcess alone;
        if (!StartBystander(alone)) return 1;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        quiet = StopBystander(alone);
    }
    QProcess bystander;
    if (!StartBystander(bystander)) return 1;
    // Samples are taken every 50 ms from here until the listing ends, so a spike shorter than that
    // can be missed; VmHWM is printed as well for that reason.
    const double serverBefore = MemoryOf(serverPid, "VmRSS:");
    double serverPeak = serverBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { serverPeak = std::max(serverPeak, MemoryOf(serverPid, "VmRSS:")); });
    sampler.start(50);
    const double cpuBefore = bench::CpuSecondsOf(serverPid);
    QElapsedTimer timer;
    timer.start();
    control.ReadRemoteDirectory();
    if (!Wait(control, "ReadRemoteDirectory")) return 1;
    const double listing = timer.nsecsElapsed() / 1e9;
    sampler.stop();
    const double serverCpu = bench::CpuSecondsOf(serverPid) - cpuBefore;
    // Taken before the entries are pulled with GetNextDirEntry, so it still includes them queued
    // in the client.
    const double clientMemory = MemoryOf(QCoreApplication::applicationPid(), "VmRSS:");
    const QList<QByteArray> figures = StopBystander(bystander).split(' ');
    const QList<QByteArray> quietFigures = quiet.split(' ');
    TZarnikDataFileInfo info;
    int taken = 0;
    while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) ++taken;

    std::printf("listing:                        %8.3f s for %d entries, server processor %.2f s\n", listing, taken,
                serverCpu);
    std::printf("server memory (VmRSS) before:   %8.1f MB\n", serverBefore);
    std::printf("server memory during listing:   %8.1f MB at most, sampled every 50 ms  (goal <= 150 MB)\n",
                serverPeak);
    // Covers the server's whole run, including both downloads, because the peak is not reset
    // first.
    std::printf("server memory peak (VmHWM):     %8.1f MB over its whole run\n", MemoryOf(serverPid, "VmHWM:"));
    std::printf("client memory (entries queued): %8.1f MB\n", clientMemory);
    // There are four fields only if the bystander printed its line; otherwise its exit code is
    // shown (2 or 3).
    if (figures.size() == 4)
        std::printf("bystander GetInfo during it:    %s calls, median %s ms, 99%% %s ms, largest %s ms  (goal <= 50 ms)\n",
                    figures[0].constData(), figures[1].constData(), figures[2].constData(), figures[3].constData());
    else
        std::printf("bystander: no figures (exit %d)\n", bystander.exitCode());
    if (quietFigures.size() == 4)
        std::printf("bystander, nothing listed (3 s): %s calls, median %s ms, 99%% %s ms, largest %s ms\n",
                    quietFigures[0].constData(), quietFigures[1].constData(), quietFigures[2].constData(),
                    quietFigures[3].constData());
    control.Disconnect();
    Wait(control, "Disconnect");
    // The run fails unless every created file was listed.
    return taken == count ? 0 : 1;
}
