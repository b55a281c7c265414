// Processor time of TZarnikDataControl::WaitForCompletion while the server is
// frozen (stopped with SIGSTOP in the middle of a download at line speed): the
// wait must sleep in the event loop, waking only for its bound and the liveness
// pings, and use under 1 % of one core.
//
// Run: build/bin/zarnik_wait_bench [--seconds N]   (default 10; shorter for a quick run)
#include <signal.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "AutomationError.h"
#include "PrivateSessionBus.h"
#include "ProcessCpu.h"
#include "ZarnikDataControl.h"

namespace {

bool Wait(TZarnikDataControl& control, const char* what) {
    if (control.WaitForCompletion(60000) && !control.ErrorOccurred()) return true;
    std::fprintf(stderr, "%s failed: %s\n", what, control.ErrorText().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--seconds") == 0) seconds = qMax(1, atoi(argv[i + 1]));
    // The liveness bound stays above the wait, so that the wait ends at its own bound.
    qputenv("ZARNIK_AUTOMATION_LIVENESS_MS", QByteArray::number(qMax(15, seconds + 5) * 1000));

    test_support::PrivateSessionBus bus;  // the stand-in at line speed
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 2;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    QTemporaryDir localDir;
    pid_t server = 0;
    try {
        TZarnikDataControl control;
        control.ChangeLocalDirectory(localDir.path().toStdString());
        if (!Wait(control, "ChangeLocalDirectory")) return 1;
        control.Connect("0815-4711", "", "", 5);
        if (!Wait(control, "Connect")) return 1;
        control.ChangeRemoteDirectory("TOOLS\\ZDATASCR");
        if (!Wait(control, "ChangeRemoteDirectory")) return 1;
        server = static_cast<pid_t>(
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("ZarnikData.Document")).value());
        control.Download("ZARSCR32.EXE", false);
        if (control.ErrorOccurred() || server <= 0 || ::kill(server, SIGSTOP) != 0) {
            std::fprintf(stderr, "cannot start the download or freeze the server\n");
            return 1;
        }

        QElapsedTimer wall;
        const double cpuBefore = bench::OwnCpuSeconds();
        wall.start();
        const bool ended = control.WaitForCompletion(seconds * 1000);
        const double wallSeconds = double(wall.elapsed()) / 1000.0;
        const double cpuSeconds = bench::OwnCpuSeconds() - cpuBefore;
        const double percent = 100.0 * cpuSeconds / wallSeconds;
        std::printf("WaitForCompletion(%d s) on a frozen server: ended %s, wall %.2f s, processor %.1f ms\n", seconds,
                    ended ? "yes (unexpected)" : "no", wallSeconds, cpuSeconds * 1000.0);
        std::printf("  = %.3f %% of one core; limit 1 %%: %s\n", percent, percent < 1.0 ? "within" : "EXCEEDED");
        ::kill(server, SIGKILL);
        ::kill(server, SIGCONT);
        return percent < 1.0 && !ended ? 0 : 1;
    } catch (const automation::AutomationError& error) {
        std::fprintf(stderr, "automation failure: %s\n", error.what());
        if (server > 0) {
            ::kill(server, SIGKILL);
            ::kill(server, SIGCONT);
        }
        return 1;
    }
}
