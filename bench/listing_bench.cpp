// Listing a local folder of many files through the stand-in server, the session
// bus and the transfer control, until the last GetNextDirEntry; beside two
// references measured in the same run: `ls -l` of the same folder, and a bare
// QtDBus loop that sends as many PutMessage calls from a second process (the
// transport's floor).
//
// Run: build/bin/zarnik_listing_bench [FILES]   (default 100000)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

#include <QDBusConnectionInterface>

#include "PrivateSessionBus.h"
#include "ZarnikDataControl.h"

namespace {

const QString kFloorPath = QStringLiteral("/Bench/Floor");
const QString kHandlerInterface = QStringLiteral("ZarnikDataMessageHandler.IZarnikDataMessageHandler");

// The receiving end of the floor: answers PutMessage calls and counts them.
class FloorReceiver : public QDBusVirtualObject {
public:
    int received = 0;
    bool ready = false;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Ready")) ready = true;
        else if (message.member() == QLatin1String("PutMessage")) ++received;
        if (message.isReplyRequired()) connection.send(message.createReply(QVariant::fromValue<qint32>(0)));
        return true;
    }
};

// The sending end of the floor, in a second process: as many calls as entries,
// sent the way the server sends entries (without waiting for any reply), then
// one call it waits for, which arrives after all of them.
int RunFloorSender(const QString& address, const QString& receiver, int count) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("floor"));
    if (!bus.isConnected()) return 2;
    const auto call = [&](const QString& member) {
        return QDBusMessage::createMethodCall(receiver, kFloorPath, kHandlerInterface, member);
    };
    bus.call(call(QStringLiteral("Ready")));
    for (int i = 0; i < count; ++i) {
        QDBusMessage message = call(QStringLiteral("PutMessage"));
        message << QVariant::fromValue<qint16>(2) << QVariant::fromValue<qint32>(0)
                << QVariant::fromValue(QDBusVariant(
                       QStringLiteral("F%1.DAT\t0\t05.03.2024\t12:00:00").arg(i, 6, 10, QLatin1Char('0'))))
                << QVariant::fromValue<qint32>(0);
        bus.send(message);
    }
    bus.call(call(QStringLiteral("Done")), QDBus::Block, 600000);
    return 0;
}

double MeasureFloor(const QString& address, int count) {
    FloorReceiver receiver;
    if (!QDBusConnection::sessionBus().registerVirtualObject(kFloorPath, &receiver)) {
        std::fprintf(stderr, "cannot register %s\n", qPrintable(kFloorPath));
        return -1;
    }
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    sender.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--floor-sender"), address, QDBusConnection::sessionBus().baseService(),
                  QString::number(count)});
    while (!receiver.ready) {
        if (sender.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "the sending process ended early (%d)\n", sender.exitCode());
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    QElapsedTimer timer;
    timer.start();
    while (receiver.received < count) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;
    while (sender.state() != QProcess::NotRunning) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QDBusConnection::sessionBus().unregisterObject(kFloorPath);
    return seconds;
}

// Processor seconds a process has used so far (user + system), from /proc.
double CpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

qint64 PidOfName(const QString& name) {
    return QDBusConnection::sessionBus().interface()->servicePid(name).value();
}

double MeasureControl(const QString& folder, int expected) {
    TZarnikDataControl control;
    control.ChangeLocalDirectory(folder.toStdString());
    while (control.IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 serverPid = PidOfName(QStringLiteral("ZarnikData.Document"));
    const qint64 daemonPid = PidOfName(QStringLiteral("org.freedesktop.DBus"));
    const double serverBefore = CpuSecondsOf(serverPid);
    const double daemonBefore = CpuSecondsOf(daemonPid);
    const double clientBefore = CpuSecondsOf(QCoreApplication::applicationPid());
    QElapsedTimer timer;
    timer.start();
    control.ReadLocalDirectory();
    while (control.IsBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    TZarnikDataFileInfo info;
    int taken = 0;
    while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) ++taken;
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("processor seconds during the listing: server %.2f, bus daemon %.2f, client %.2f\n",
                CpuSecondsOf(serverPid) - serverBefore, CpuSecondsOf(daemonPid) - daemonBefore,
                CpuSecondsOf(QCoreApplication::applicationPid()) - clientBefore);
    if (control.ErrorOccurred() || taken != expected)
        std::fprintf(stderr, "listing incomplete: %d of %d entries, error \"%s\"\n", taken, expected,
                     control.ErrorText().c_str());
    return seconds;
}

double MeasureLs(const QString& folder) {
    QProcess ls;
    ls.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), folder});
    ls.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && QByteArray(argv[1]) == "--floor-sender") {
        QCoreApplication app(argc, argv);
        return RunFloorSender(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    }
    const int count = argc > 1 ? atoi(argv[1]) : 100000;
    testsupport::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1")});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);

    QTemporaryDir folder;
    std::fprintf(stderr, "creating %d files in %s ...\n", count, qPrintable(folder.path()));
    for (int i = 0; i < count; ++i) {
        QFile file(folder.filePath(QStringLiteral("F%1.DAT").arg(i, 6, 10, QLatin1Char('0'))));
        file.open(QIODevice::WriteOnly);
    }
    MeasureLs(folder.path());  // warm the directory cache for all three
    const double ls = MeasureLs(folder.path());
    const double floor = MeasureFloor(bus.address(), count);
    const double control = MeasureControl(folder.path(), count);
    std::printf("entries:                 %d\n", count);
    std::printf("ls -l:                   %8.3f s\n", ls);
    std::printf("bare QtDBus floor:       %8.3f s\n", floor);
    std::printf("server+bus+control:      %8.3f s  (%.2f x floor)\n", control, control / floor);
    return 0;
}
