// Listing a local folder of many files through the stand-in server, the session
// bus and the transfer control, until the last GetNextDirEntry; beside the
// yardstick `ls -l` of the same folder, measured in the same runs, with the
// ratio; beside a bare QtDBus loop that sends as many PutMessage calls from a
// second process (the transport's floor per message), and the same entries as
// PutEntries batches of a listing slice each (the floor batched); and, where OpenSSH's sftp and sshd
// are both installed, beside `sftp` `ls -l` of the folder over loopback,
// connection included (a private sshd on a free port; nothing is installed).
// Every figure is the median of RUNS runs; the processor time of server, bus
// daemon and client is printed per listing and per entry, and the load average
// before and after.
//
// Run: build/bin/zarnik_listing_bench [FILES] [RUNS]   (default 100000 files, 5 runs)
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdio>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <vector>

#include "EntryBatch.h"
#include "ListingJob.h"
#include "Median.h"
#include "PrivateSessionBus.h"
#include "ProcessCpu.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataServer.h"

namespace {

using bench::CpuSecondsOf;
using bench::Median;
using bench::PidOfName;

const QString kFloorPath = QStringLiteral("/Bench/Floor");

// The receiving end of the floor: answers PutMessage calls and counts them, and
// takes each PutEntries batch apart into its texts, as a client must.
class FloorReceiver : public QDBusVirtualObject {
public:
    int received = 0;
    bool ready = false;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Ready")) {
            ready = true;
        } else if (message.member() == QLatin1String("PutMessage")) {
            ++received;
        } else if (message.member() == QLatin1String("PutEntries")) {
            const QDBusArgument batch = message.arguments().value(0).value<QDBusArgument>();
            batch.beginArray();
            while (!batch.atEnd()) {
                qint16 number = 0;
                QString line;
                batch.beginStructure();
                batch >> number >> line;
                batch.endStructure();
                ++received;
            }
            batch.endArray();
        }
        if (message.isReplyRequired()) connection.send(message.createReply(QVariant::fromValue<qint32>(0)));
        return true;
    }
};

QString FloorLine(int i) { return QStringLiteral("F%1.DAT\t0\t05.03.2024\t12:00:00").arg(i, 6, 10, QLatin1Char('0')); }

// The sending end of the floor, in a second process: as many calls as entries
// (batch 0), or as many PutEntries as slices of `batch` entries, sent the way the
// server sends entries (without waiting for any reply), then one call it waits
// for, which arrives after all of them.
int RunFloorSender(const QString& address, const QString& receiver, int count, int batch) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("floor"));
    if (!bus.isConnected()) return 2;
    const auto call = [&](const char* interface, const QString& member) {
        return QDBusMessage::createMethodCall(receiver, kFloorPath, QString::fromLatin1(interface), member);
    };
    const char* handler = ZarnikDataServer::HandlerInterface;
    bus.call(call(handler, QStringLiteral("Ready")));
    if (batch > 0) {
        RegisterEntryBatchTypes();
        for (int first = 0; first < count; first += batch) {
            QList<EntryMessage> entries;
            for (int i = first; i < std::min(count, first + batch); ++i) entries.append({2, FloorLine(i)});
            QDBusMessage message = call(ZarnikDataServer::EntriesInterface, QStringLiteral("PutEntries"));
            message << QVariant::fromValue(entries);
            bus.send(message);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            QDBusMessage message = call(handler, QStringLiteral("PutMessage"));
            message << QVariant::fromValue<qint16>(2) << QVariant::fromValue<qint32>(0)
                    << QVariant::fromValue(QDBusVariant(FloorLine(i))) << QVariant::fromValue<qint32>(0);
            bus.send(message);
        }
    }
    bus.call(call(handler, QStringLiteral("Done")), QDBus::Block, 600000);
    return 0;
}

double MeasureFloor(const QString& address, int count, int batch) {
    FloorReceiver receiver;
    if (!QDBusConnection::sessionBus().registerVirtualObject(kFloorPath, &receiver)) {
        std::fprintf(stderr, "cannot register %s\n", qPrintable(kFloorPath));
        return -1;
    }
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    sender.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--floor-sender"), address, QDBusConnection::sessionBus().baseService(),
                  QString::number(count), QString::number(batch)});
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
    const double server = CpuSecondsOf(serverPid) - serverBefore;
    const double daemon = CpuSecondsOf(daemonPid) - daemonBefore;
    const double client = CpuSecondsOf(QCoreApplication::applicationPid()) - clientBefore;
    const double perEntry = 1e6 / std::max(1, expected);
    std::printf("processor seconds during the listing: server %.2f, bus daemon %.2f, client %.2f "
                "(per entry %.1f / %.1f / %.1f us)\n",
                server, daemon, client, server * perEntry, daemon * perEntry, client * perEntry);
    if (control.ErrorOccurred() || taken != expected)
        std::fprintf(stderr, "listing incomplete: %d of %d entries, error \"%s\"\n", taken, expected,
                     control.ErrorText().c_str());
    return seconds;
}

// The machine's load average as /proc/loadavg has it (a line).
QByteArray LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?\n");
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

// A loopback port nobody listens on now (0 when there is none), or whether
// someone listens on `port`.
quint16 FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Listens(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A private sshd on loopback, when OpenSSH's server is installed; installs nothing.
class LoopbackSftp {
public:
    bool start() {
        sftp_ = QStandardPaths::findExecutable(QStringLiteral("sftp"));
        const QString sshd = QStandardPaths::findExecutable(QStringLiteral("sshd"), {QStringLiteral("/usr/sbin"),
                                                                                     QStringLiteral("/usr/local/sbin"),
                                                                                     QStringLiteral("/sbin")});
        const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
        if (sftp_.isEmpty() || sshd.isEmpty() || keygen.isEmpty() || !dir_.isValid()) return false;
        for (const char* key : {"host_key", "user_key"})
            if (QProcess::execute(keygen, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                           QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                           dir_.filePath(QString::fromLatin1(key))}) != 0)
                return false;
        QFile::copy(dir_.filePath(QStringLiteral("user_key.pub")), dir_.filePath(QStringLiteral("authorized_keys")));
        port_ = FreeLoopbackPort();
        if (port_ == 0) return false;
        QFile config(dir_.filePath(QStringLiteral("sshd_config")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nAuthorizedKeysFile %3\n"
                                    "PidFile %4\nStrictModes no\nUsePAM no\nSubsystem sftp internal-sftp\n")
                         .arg(port_)
                         .arg(dir_.filePath(QStringLiteral("host_key")), dir_.filePath(QStringLiteral("authorized_keys")),
                              dir_.filePath(QStringLiteral("sshd.pid")))
                         .toUtf8());
        config.close();
        sshd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sshd_.start(sshd, {QStringLiteral("-D"), QStringLiteral("-f"), config.fileName()});
        if (!sshd_.waitForStarted(5000)) return false;
        for (int i = 0; i < 100; ++i) {
            if (Listens(port_)) return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~LoopbackSftp() {
        if (sshd_.state() != QProcess::NotRunning) {
            sshd_.terminate();
            sshd_.waitForFinished(5000);
        }
    }
    // `ls -l` of the folder through sftp, connection included; negative on failure.
    double measure(const QString& folder) {
        QFile batch(dir_.filePath(QStringLiteral("batch")));
        batch.open(QIODevice::WriteOnly);
        batch.write(QStringLiteral("ls -l \"%1\"\n").arg(folder).toUtf8());
        batch.close();
        QProcess sftp;
        sftp.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        sftp.start(sftp_, {QStringLiteral("-q"), QStringLiteral("-b"), batch.fileName(), QStringLiteral("-P"),
                           QString::number(port_), QStringLiteral("-i"), dir_.filePath(QStringLiteral("user_key")),
                           QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                           QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                           QStringLiteral("BatchMode=yes"), QStringLiteral("127.0.0.1")});
        sftp.waitForFinished(-1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        return sftp.exitStatus() == QProcess::NormalExit && sftp.exitCode() == 0 ? seconds : -1;
    }

private:
    QTemporaryDir dir_;
    QString sftp_;
    QProcess sshd_;
    quint16 port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && QByteArray(argv[1]) == "--floor-sender") {
        QCoreApplication app(argc, argv);
        return RunFloorSender(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]),
                              atoi(argv[5]));
    }
    const int count = argc > 1 ? atoi(argv[1]) : 100000;
    const int runs = std::max(1, argc > 2 ? atoi(argv[2]) : 5);
    test_support::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1")});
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
    MeasureLs(folder.path());  // warm the directory cache for all of them
    LoopbackSftp sftp;
    const bool withSftp = sftp.start();
    std::printf("load average before: %s", LoadAverage().constData());
    std::vector<double> ls, floor, batchedFloor, control, overSftp;
    // Interleaved, so that a busy moment of the machine touches every figure alike.
    for (int run = 0; run < runs; ++run) {
        ls.push_back(MeasureLs(folder.path()));
        floor.push_back(MeasureFloor(bus.address(), count, 0));
        batchedFloor.push_back(MeasureFloor(bus.address(), count, ListingJob::SliceEntries));
        control.push_back(MeasureControl(folder.path(), count));
        if (withSftp) overSftp.push_back(sftp.measure(folder.path()));
    }
    const double lsMedian = Median(ls);
    std::printf("entries:                 %d (median of %d runs)\n", count, runs);
    std::printf("ls -l (yardstick):       %8.3f s\n", lsMedian);
    std::printf("bare QtDBus floor:       %8.3f s  (%.2f x ls -l), one PutMessage per entry\n", Median(floor),
                Median(floor) / lsMedian);
    std::printf("bare QtDBus floor:       %8.3f s  (%.2f x ls -l), PutEntries batches of %d\n", Median(batchedFloor),
                Median(batchedFloor) / lsMedian, ListingJob::SliceEntries);
    std::printf("server+bus+control:      %8.3f s  (%.2f x ls -l, %.2f x the batched floor)\n", Median(control),
                Median(control) / lsMedian, Median(control) / Median(batchedFloor));
    if (withSftp && Median(overSftp) > 0)
        std::printf("sftp ls -l, loopback:    %8.3f s  (%.2f x ls -l; server+bus+control %.2f x sftp)\n",
                    Median(overSftp), Median(overSftp) / lsMedian, Median(control) / Median(overSftp));
    else
        std::printf("sftp ls -l:              not measured (needs OpenSSH's sftp and sshd installed)\n");
    std::printf("load average after: %s", LoadAverage().constData());
    return 0;
}
