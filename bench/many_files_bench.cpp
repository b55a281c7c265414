// Many files in one request (CopyFiles with the walk flag) through the stand-in
// server, played by a raw bus client, beside the yardstick on the same files: a
// tree of small files (1 to 8 KiB, in 30 folders)
//   folder  from a folder station, beside cp -r and sync -f;
//   ssh     from a machine over SSH on the loopback (an sshd of the benchmark's
//           own), beside sftp -r and sync -f on the same sshd;
//   delay   the same through a proxy holding each direction 25 ms (a round trip of 50 ms);
//   memory  the server's resident memory before and at its peak while FILES files
//           come from the machine in one request, first for a raw client, then
//           for `zarnik -q get -r` (a real control), with the peak of zarnik's
//           process besides: run it at two sizes (20,000 and 100,000) to see
//           whether either grows with the files.
// The server's runs include dialling and hanging up, as sftp's include its
// login; both flush what they wrote. Pairs interleaved, taking turns at going
// first; the figures are medians.
//
// Run: build/bin/zarnik_many_files_bench folder|ssh|delay|memory [FILES] [pairs] [alone]
//      (default 3,000 files, 5 pairs; memory: 100,000 files, one run; "alone": the
//      server's runs only, where the yardstick would take too long, as sftp -r does
//      for 3,000 files at 50 ms)
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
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
#include <memory>
#include <vector>

#include "DelayingProxy.h"
#include "Median.h"
#include "PrivateSessionBus.h"
#include "ProcessCpu.h"
#include "SshLoopbackStation.h"

namespace {

const QString ProgId = QStringLiteral("ZarnikData.Document");

// The client's handler: counts the files told and notes the completion.
class Handler : public QDBusVirtualObject {
public:
    qint64 told = 0;
    int completion = 0;
    qint32 result = 0;
    QString text;

    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("PutFiles")) {
            // a(sisx): the count is enough here.
            const QDBusArgument files = message.arguments().value(0).value<QDBusArgument>();
            files.beginArray();
            while (!files.atEnd()) {
                files.beginStructure();
                QString path, said;
                qint32 code = 0;
                qint64 size = 0;
                files >> path >> code >> said >> size;
                files.endStructure();
                ++told;
            }
            files.endArray();
            connection.send(message.createReply());
        } else if (message.member() == QLatin1String("PutMessage")) {
            const qint16 number = message.arguments().value(0).value<qint16>();
            if (number >= 3 && number <= 10) {
                completion = number;
                result = message.arguments().value(1).toInt();
                text = message.arguments().value(2).value<QDBusVariant>().variant().toString();
            }
            connection.send(message.createReply(QVariant::fromValue<qint32>(0)));
        } else {
            return false;
        }
        return true;
    }
};

class Client {
public:
    QDBusConnection bus = QDBusConnection::sessionBus();
    Handler handler;
    QString service, path;

    bool create() {
        bus.registerVirtualObject(QStringLiteral("/Handler"), &handler);
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            ProgId, QStringLiteral("/ZarnikData/Document"), QStringLiteral("Automation.ClassFactory"),
            QStringLiteral("CreateInstance")));
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
        service = reply.service();
        path = reply.arguments().value(0).value<QDBusObjectPath>().path();
        call(QStringLiteral("SetClientId"), {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/Handler")))});
        return true;
    }
    QDBusMessage call(const QString& method, const QVariantList& args,
                      const QString& interface = QStringLiteral("ZarnikData.Document")) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        return bus.call(message, QDBus::Block, 600000);
    }
    // Runs a request to its completion; false when it is refused or fails.
    bool run(const QString& method, const QVariantList& args,
             const QString& interface = QStringLiteral("ZarnikData.Document")) {
        handler.completion = 0;
        const QDBusMessage reply = call(method, args, interface);
        if (reply.arguments().value(reply.arguments().size() - 1).toInt() != 0) {
            std::fprintf(stderr, "%s refused: %s\n", qPrintable(method), qPrintable(reply.errorMessage()));
            return false;
        }
        while (handler.completion == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (handler.result != 0) std::fprintf(stderr, "%s failed: %s\n", qPrintable(method), qPrintable(handler.text));
        return handler.result == 0;
    }
};

QVariant Short(int value) { return QVariant::fromValue<qint16>(static_cast<qint16>(value)); }

void WriteTree(const QString& root, qint64 files) {
    QRandomGenerator random(7);
    for (qint64 i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/D%1").arg(i % 30);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/F%1.BIN").arg(i));
        file.open(QIODevice::WriteOnly);
        QByteArray data(qsizetype(1024 + random.bounded(7 * 1024)), Qt::Uninitialized);
        for (char& c : data) c = char(random.generate());
        file.write(data);
    }
}

bool Execute(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("ssh");
    const bool memory = mode == QLatin1String("memory");
    const qint64 files = argc > 2 ? atoll(argv[2]) : memory ? 100000 : 3000;
    const int pairs = memory ? 1 : argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    const bool folderStation = mode == QLatin1String("folder");
    const bool alone = argc > 4 && std::strcmp(argv[4], "alone") == 0;
    QTemporaryDir work;
    const QString stations = work.filePath(QStringLiteral("stations"));
    const QString remote = folderStation ? stations + QStringLiteral("/ordner/C") : work.filePath(QStringLiteral("remote"));
    const QString local = work.filePath(QStringLiteral("local"));
    const QString other = work.filePath(QStringLiteral("yardstick"));
    for (const QString& folder : {stations, remote, local, other}) QDir().mkpath(folder);
    std::fprintf(stderr, "writing %lld files ...\n", static_cast<long long>(files));
    WriteTree(remote + QStringLiteral("/BAUM"), files);
    if (memory) test_support::UsePrivateRuntimeDirectory();
    test_support::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                        QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    bench::SshLoopbackStation station;
    std::unique_ptr<bench::DelayingProxy> proxy;
    const QString knownHosts = work.filePath(QStringLiteral("known_hosts"));
    int linePort = 0;
    if (folderStation) {
        QFile ini(stations + QStringLiteral("/ordner/station.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("Number=0815-2000\nName=Ordner\n");
    } else {
        QString error;
        if (!station.Start(&error)) {
            std::fprintf(stderr, "no sshd: %s\n", qPrintable(error));
            return 1;
        }
        if (mode == QLatin1String("delay"))
            proxy = std::make_unique<bench::DelayingProxy>(station.SshdPort(), std::chrono::milliseconds(25));
        linePort = proxy ? proxy->port() : station.SshdPort();
        station.WriteStation(stations, QStringLiteral("0815-2000"), remote, linePort, knownHosts);
    }
    Client client;
    if (!client.create()) {
        std::fprintf(stderr, "no server object\n");
        return 1;
    }
    client.run(QStringLiteral("ChangeDirectory"), {Short(1), local});
    client.call(QStringLiteral("GetInfo"), {Short(0x703), QVariant::fromValue(QDBusVariant(022))});

    std::vector<double> dialled;  // of the server's runs, the dialling
    std::vector<double> serverCpu;  // of the server's runs, the server's processor time
    const auto viaServer = [&]() -> double {
        QDir(local + QStringLiteral("/BAUM")).removeRecursively();
        ::sync();
        const qint64 pid = bench::PidOfName(ProgId);
        if (memory) bench::ResetPeakMemory(pid);
        const double before = memory ? bench::MemoryOf(pid, "VmRSS:") : 0;
        const double cpuBefore = bench::CpuSecondsOf(pid);
        QElapsedTimer timer;
        timer.start();
        if (!client.run(QStringLiteral("Connect"), {QStringLiteral("0815-2000"), QString(), QString(), Short(0x100)}))
            return -1;
        dialled.push_back(timer.nsecsElapsed() / 1e9);
        client.handler.told = 0;
        if (!client.run(QStringLiteral("CopyFiles"), {Short(6), QStringList{QStringLiteral("BAUM")}, QVariant::fromValue<uint>(2)},
                        QStringLiteral("ZarnikData.Document.Files")))
            return -1;
        const double seconds = timer.nsecsElapsed() / 1e9;
        serverCpu.push_back(bench::CpuSecondsOf(pid) - cpuBefore);
        if (client.handler.told != files) std::fprintf(stderr, "told %lld files\n", static_cast<long long>(client.handler.told));
        if (memory)
            std::printf("server memory: %.1f MB before, %.1f MB at its peak\n", before, bench::MemoryOf(pid, "VmHWM:"));
        client.run(QStringLiteral("Disconnect"), {});
        return seconds;
    };
    const QString sftp = QStandardPaths::findExecutable(QStringLiteral("sftp"));
    const auto viaYardstick = [&]() -> double {
        if (alone) return 0;
        QDir(other + QStringLiteral("/BAUM")).removeRecursively();
        ::sync();
        QElapsedTimer timer;
        timer.start();
        QString failure;
        const bool copied =
            folderStation ? Execute(QStringLiteral("cp"), {QStringLiteral("-r"), remote + QStringLiteral("/BAUM"), other})
                          : station.RunSftp(sftp, linePort, knownHosts,
                                            QStringLiteral("get -r %1 %2\n").arg(remote + QStringLiteral("/BAUM"), other).toUtf8(),
                                            &failure);
        if (!copied || !Execute(QStringLiteral("sync"), {QStringLiteral("-f"), other})) {
            std::fprintf(stderr, "the yardstick failed: %s\n", qPrintable(failure));
            return -1;
        }
        return timer.nsecsElapsed() / 1e9;
    };
    // The same files through zarnik, a process of its own with the control:
    // its peak from the kernel's account of the children waited for (the
    // benchmark waits for no other child in this mode).
    const auto viaZarnik = [&]() -> bool {
#ifndef ZARNIK_PROGRAM
        std::fprintf(stderr, "built without zarnik\n");
        return false;
#else
        const QString target = work.filePath(QStringLiteral("zarnik"));
        QDir(target).removeRecursively();
        ::sync();
        const qint64 pid = bench::PidOfName(ProgId);
        bench::ResetPeakMemory(pid);
        const double before = bench::MemoryOf(pid, "VmRSS:");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(ZARNIK_PROGRAM),
                      {QStringLiteral("-q"), QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("0815-2000"),
                       QStringLiteral("C:\\BAUM"), target});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "zarnik ended with %d\n", process.exitCode());
            return false;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        rusage children{};
        ::getrusage(RUSAGE_CHILDREN, &children);
        qint64 arrived = 0;
        for (QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++arrived;
        if (arrived != files) std::fprintf(stderr, "zarnik brought %lld files\n", static_cast<long long>(arrived));
        std::printf("zarnik get -r, %lld files in %.1f s: server memory %.1f MB before, %.1f MB at its peak; "
                    "zarnik (the control) %.1f MB at its peak\n",
                    static_cast<long long>(files), seconds, before, bench::MemoryOf(pid, "VmHWM:"),
                    children.ru_maxrss / 1024.0);
        return true;
#endif
    };
    if (memory) return viaServer() < 0 || !viaZarnik();
    std::vector<double> server, yardstick;
    for (int pair = 0; pair < pairs; ++pair) {
        if (pair % 2) {
            yardstick.push_back(viaYardstick());
            server.push_back(viaServer());
        } else {
            server.push_back(viaServer());
            yardstick.push_back(viaYardstick());
        }
        std::fprintf(stderr, "pair %d: server %.3f s (processor %.2f s), %s %.3f s\n", pair + 1, server.back(),
                     serverCpu.back(),
                     folderStation ? "cp -r + sync" : "sftp -r + sync", yardstick.back());
    }
    const double s = bench::Median(server), y = bench::Median(yardstick);
    // Each pair's own ratio too: steadier than the times where the machine's load drifts.
    std::vector<double> ratios;
    for (size_t i = 0; i < server.size(); ++i)
        if (yardstick[i] > 0) ratios.push_back(server[i] / yardstick[i]);
    if (!ratios.empty()) std::printf("median of the pairs' ratios %.2f\n", bench::Median(ratios));
    std::printf("%lld files (%s): server %.3f s (of it dialling %.3f s; the server's processor time %.2f s), "
                "%s %.3f s, ratio %.2f\n",
                static_cast<long long>(files), qPrintable(mode), s, bench::Median(dialled), bench::Median(serverCpu),
                folderStation ? "cp -r + sync" : "sftp -r + sync", y, s / y);
    return 0;
}
