// Downloading a large file through the stand-in server in its instant mode (the
// server writes a temporary file, flushes it to disk and renames it), beside
// `cp` followed by `sync` of the same file in the same run.
//
// Run: build/bin/zarnik_download_bench [MiB]   (default 256)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "PrivateSessionBus.h"
#include "ZarnikDataControl.h"

namespace {

bool WaitIdle(TZarnikDataControl& control) {
    while (control.IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (control.ErrorOccurred()) std::fprintf(stderr, "failed: %s\n", control.ErrorText().c_str());
    return !control.ErrorOccurred();
}

double CopyAndSync(const QString& source, const QString& target) {
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync"), source, target});
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const qint64 mebibytes = argc > 1 ? atoll(argv[1]) : 256;
    QTemporaryDir work;
    const QString stations = work.filePath(QStringLiteral("stations"));
    const QString drive = stations + QStringLiteral("/bench/C");
    QDir().mkpath(drive);
    {
        QFile ini(stations + QStringLiteral("/bench/station.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("Number=0815-4711\nName=Bench\nLongFileNames=true\n");
    }
    const QString source = drive + QStringLiteral("/BIG.BIN");
    {
        std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(mebibytes));
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mebibytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    testsupport::PrivateSessionBus bus(
        {QStringLiteral("ZARNIK_SERVER_INSTANT=1"), QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    const QString local = work.filePath(QStringLiteral("local"));
    QDir().mkpath(local);

    const double copyBefore = CopyAndSync(source, work.filePath(QStringLiteral("copy.bin")));

    TZarnikDataControl control;
    control.ChangeLocalDirectory(local.toStdString());
    if (!WaitIdle(control)) return 1;
    control.Connect("0815-4711", "", "", 5);
    if (!WaitIdle(control)) return 1;
    QElapsedTimer timer;
    timer.start();
    control.Download("BIG.BIN", false);
    if (!WaitIdle(control)) return 1;
    const double download = timer.nsecsElapsed() / 1e9;
    const qint64 size = QFileInfo(local + QStringLiteral("/BIG.BIN")).size();

    const double copyAfter = CopyAndSync(source, work.filePath(QStringLiteral("copy.bin")));
    const double copy = (copyBefore + copyAfter) / 2;
    std::printf("file:                      %lld MiB (arrived: %lld bytes)\n", static_cast<long long>(mebibytes),
                static_cast<long long>(size));
    std::printf("cp + sync:                 %8.3f s  (%.3f s before, %.3f s after)\n", copy, copyBefore, copyAfter);
    std::printf("download through server:   %8.3f s  (%.2f x cp + sync)\n", download, download / copy);
    return 0;
}
