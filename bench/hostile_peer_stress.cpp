// What a hostile or faulty peer costs the stand-in server, on a private bus of
// its own: one large message, a flood of objects from one client beside an
// innocent client's run, a very long remote path, and a station folder 2,000
// folders deep. Each attack gets a fresh server; the program prints the time
// each took, whether the server still answered afterwards, and the server's
// peak memory (VmHWM) or processor time.
//
// Run by hand: build/bin/zarnik_hostile_peer_stress [MAX_OBJECTS] [FLOOD_SECONDS] [message|flood|path|deep]
// (default 45000 objects, at most 60 s of flooding, the first three attacks;
// "deep" runs only when named, against a station of its own). Bounded
// in count and time; no test runs it.
#include <algorithm>
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "PrivateSessionBus.h"
#include "ProcessCpu.h"

namespace {

const QString kProgId = QStringLiteral("ZarnikData.Document");
const QString kFactoryPath = QStringLiteral("/ZarnikData/Document");
constexpr int kAnswerBoundMs = 10000;

QVariant Short(int value) { return QVariant::fromValue<qint16>(static_cast<qint16>(value)); }

QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {}, int timeoutMs = kAnswerBoundMs) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return QDBusConnection(bus).call(message, QDBus::Block, timeoutMs);
}

struct Object {
    QString service;
    QString path;
};

std::optional<Object> Create(const QDBusConnection& bus) {
    const QDBusMessage reply = Call(bus, kProgId, kFactoryPath, QStringLiteral("Automation.ClassFactory"),
                                    QStringLiteral("CreateInstance"), {}, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return Object{reply.service(), reply.arguments().value(0).value<QDBusObjectPath>().path()};
}

QDBusMessage Document(const QDBusConnection& bus, const Object& object, const QString& method,
                      const QVariantList& args = {}, int timeoutMs = kAnswerBoundMs) {
    return Call(bus, object.service, object.path, kProgId, method, args, timeoutMs);
}

bool Answers(const QDBusConnection& bus, const Object& object) {
    return Document(bus, object, QStringLiteral("GetInfo"),
                    {Short(0x100), QVariant::fromValue(QDBusVariant(QVariant::fromValue(QVariantList())))})
               .type() == QDBusMessage::ReplyMessage;
}

qint64 PidOf(const QString& name) {
    return QDBusConnection::sessionBus().interface()->servicePid(name).value();
}

// The peak resident memory of a process in MiB, from /proc.
double PeakMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Ends the server of `object` whatever state it is in, and waits until the
// bus name is free for the next attack's fresh server.
void EndServer(const Object& object) {
    const qint64 pid = PidOf(object.service);
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    QElapsedTimer waited;
    waited.start();
    while (QDBusConnection::sessionBus().interface()->isServiceRegistered(kProgId).value() && waited.elapsed() < 10000)
        QThread::msleep(50);
}

void LargeMessage() {
    std::printf("\n-- one large message (ChangeDirectory with a path of that size) --\n");
    for (const int mebibytes : {62, 64, 100, 127}) {
        const auto object = Create(QDBusConnection::sessionBus());
        if (!object) return (void)std::printf("no server object\n");
        const QString huge(mebibytes * 1024 * 1024 - 4096, QLatin1Char('a'));
        QElapsedTimer timer;
        timer.start();
        const QDBusMessage reply =
            Document(QDBusConnection::sessionBus(), *object, QStringLiteral("ChangeDirectory"), {Short(2), huge}, 60000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        const bool answers = Answers(QDBusConnection::sessionBus(), *object);
        std::printf("%4d MiB: %s after %.2f s; answers afterwards: %s; server peak %.0f MiB\n", mebibytes,
                    reply.type() == QDBusMessage::ReplyMessage
                        ? qPrintable(QStringLiteral("result 0x%1").arg(reply.arguments().value(0).toUInt(), 0, 16))
                        : qPrintable(reply.errorName()),
                    seconds, answers ? "yes" : "NO (wedged)", PeakMiB(PidOf(object->service)));
        EndServer(*object);
    }
}

// The innocent client's run on the instant server: connect, list, change, list, hang up.
double InnocentRun(const QDBusConnection& bus, bool* ok) {
    QElapsedTimer timer;
    timer.start();
    *ok = false;
    const auto object = Create(bus);
    if (!object) return timer.nsecsElapsed() / 1e9;
    bool fine = true;
    for (const auto& [method, args] : std::vector<std::pair<QString, QVariantList>>{
             {QStringLiteral("Connect"), {QStringLiteral("0815-4711"), QString(), QString(), Short(0x100)}},
             {QStringLiteral("Directory"), {Short(6)}},
             {QStringLiteral("ChangeDirectory"), {Short(2), QStringLiteral("TOOLS")}},
             {QStringLiteral("Directory"), {Short(6)}},
             {QStringLiteral("Disconnect"), {}}}) {
        // The instant server has finished by the time a GetInfo comes back.
        fine = fine && Document(bus, *object, method, args).type() == QDBusMessage::ReplyMessage &&
               Answers(bus, *object);
    }
    Call(bus, object->service, object->path, QStringLiteral("Automation.Object"), QStringLiteral("Release"));
    *ok = fine;
    return timer.nsecsElapsed() / 1e9;
}

void ObjectFlood(int maxObjects, int floodSeconds) {
    std::printf("\n-- object flood from one client (at most %d objects, %d s) --\n", maxObjects, floodSeconds);
    bool ok = false;
    const double quiet = InnocentRun(QDBusConnection::sessionBus(), &ok);
    std::printf("innocent run, nobody else: %.3f s%s\n", quiet, ok ? "" : " (FAILED)");
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection hostile = QDBusConnection::connectToBus(address, QStringLiteral("hostile"));
    QElapsedTimer timer;
    timer.start();
    int created = 0;
    QString refusal;
    QString server;
    while (created < maxObjects && timer.elapsed() < floodSeconds * 1000) {
        const QDBusMessage reply = Call(hostile, kProgId, kFactoryPath, QStringLiteral("Automation.ClassFactory"),
                                        QStringLiteral("CreateInstance"));
        if (reply.type() != QDBusMessage::ReplyMessage) {
            refusal = reply.errorMessage();
            break;
        }
        server = reply.service();
        ++created;
    }
    std::printf("created %d objects in %.2f s%s%s\n", created, timer.nsecsElapsed() / 1e9,
                refusal.isEmpty() ? "" : "; then refused: ", qPrintable(refusal));
    const double beside = InnocentRun(QDBusConnection::sessionBus(), &ok);
    std::printf("innocent run beside them: %.3f s%s\n", beside, ok ? "" : " (FAILED)");
    // The hostile client leaves; meanwhile the innocent one asks for the status
    // every 10 ms for 5 s: the longest wait for an answer is what the departure cost it.
    const auto watching = Create(QDBusConnection::sessionBus());
    QDBusConnection::disconnectFromBus(QStringLiteral("hostile"));
    double longest = 0;
    QElapsedTimer watch;
    watch.start();
    while (watching && watch.elapsed() < 5000) {
        QElapsedTimer one;
        one.start();
        if (!Answers(QDBusConnection::sessionBus(), *watching)) ok = false;
        longest = std::max(longest, one.nsecsElapsed() / 1e9);
        QThread::msleep(10);
    }
    std::printf("as the flooding client leaves: longest wait for an answer %.3f s\n", longest);
    const double after = InnocentRun(QDBusConnection::sessionBus(), &ok);
    std::printf("innocent run after it left: %.3f s%s\n", after, ok ? "" : " (FAILED)");
    const qint64 pid = PidOf(server);
    std::printf("server peak %.0f MiB\n", PeakMiB(pid));
    EndServer(Object{server, QString()});
}

void LongPath() {
    std::printf("\n-- a long remote path (\"a\\\" repeated) --\n");
    for (const int mebibytes : {1, 32}) {
        const auto object = Create(QDBusConnection::sessionBus());
        if (!object) return (void)std::printf("no server object\n");
        Document(QDBusConnection::sessionBus(), *object, QStringLiteral("Connect"),
                 {QStringLiteral("0815-4711"), QString(), QString(), Short(0x100)});
        while (Document(QDBusConnection::sessionBus(), *object, QStringLiteral("GetInfo"),
                        {Short(0x200), QVariant::fromValue(QDBusVariant(QVariant::fromValue(QVariantList())))})
                   .arguments()
                   .value(1)
                   .toInt() != 0)
            QThread::msleep(20);
        const double before = PeakMiB(PidOf(object->service));
        const QString path = QStringLiteral("a\\").repeated(mebibytes * 1024 * 1024 / 4);  // 2 bytes a character
        QElapsedTimer timer;
        timer.start();
        const QDBusMessage reply =
            Document(QDBusConnection::sessionBus(), *object, QStringLiteral("ChangeDirectory"), {Short(2), path}, 60000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        Answers(QDBusConnection::sessionBus(), *object);  // waits for the work the request started, if any
        std::printf("%2d MiB as text (%d characters): %s after %.3f s; server peak %.0f MiB (%.0f MiB before)\n",
                    mebibytes, static_cast<int>(path.size()),
                    reply.type() == QDBusMessage::ReplyMessage
                        ? qPrintable(QStringLiteral("result 0x%1").arg(reply.arguments().value(0).toUInt(), 0, 16))
                        : qPrintable(reply.errorName()),
                    seconds, PeakMiB(PidOf(object->service)), before);
        EndServer(*object);
    }
}

// A station whose C: holds a chain of `depth` folders named "T" (made by
// descriptor: the chain is longer than a path the kernel takes in one piece).
bool MakeDeepStation(const QString& stations, int depth) {
    const QString station = stations + QStringLiteral("/tief");
    QFile ini(station + QStringLiteral("/station.ini"));
    if (!QDir().mkpath(station + QStringLiteral("/C")) || !ini.open(QIODevice::WriteOnly) ||
        ini.write("Number=0815-4711\nName=Tief\n") < 0)
        return false;
    int at = ::open(QFile::encodeName(station + QStringLiteral("/C")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && at >= 0; ++level) {
        const int next = ::mkdirat(at, "T", 0755) == 0 ? ::openat(at, "T", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = next;
    }
    if (at < 0) return false;
    ::close(at);
    return true;
}

void DeepFolder() {
    std::printf("\n-- ChangeDirectory into a station folder of growing depth --\n");
    for (const int depth : {500, 1000, 2000}) {
        const auto object = Create(QDBusConnection::sessionBus());
        if (!object) return (void)std::printf("no server object\n");
        Document(QDBusConnection::sessionBus(), *object, QStringLiteral("Connect"),
                 {QStringLiteral("0815-4711"), QString(), QString(), Short(0x100)});
        while (Document(QDBusConnection::sessionBus(), *object, QStringLiteral("GetInfo"),
                        {Short(0x200), QVariant::fromValue(QDBusVariant(QVariant::fromValue(QVariantList())))})
                   .arguments()
                   .value(1)
                   .toInt() != 0)
            QThread::msleep(20);
        const qint64 pid = PidOf(object->service);
        for (const char* spelling : {"T", "t"}) {
            const QString path = QStringLiteral("\\") + QStringLiteral("%1\\").arg(QLatin1String(spelling)).repeated(depth);
            const double cpuBefore = bench::CpuSecondsOf(pid);
            QElapsedTimer timer;
            timer.start();
            const QDBusMessage reply =
                Document(QDBusConnection::sessionBus(), *object, QStringLiteral("ChangeDirectory"), {Short(2), path}, 120000);
            const double seconds = timer.nsecsElapsed() / 1e9;
            Answers(QDBusConnection::sessionBus(), *object);  // the request's completion has run
            std::printf("depth %4d, names as %s: result 0x%x after %.4f s; server processor time %.4f s\n", depth,
                        spelling[0] == 'T' ? "spelled" : "in other case", reply.arguments().value(0).toUInt(), seconds,
                        bench::CpuSecondsOf(pid) - cpuBefore);
        }
        EndServer(*object);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int maxObjects = argc > 1 ? std::atoi(argv[1]) : 45000;
    const int floodSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    // The deep station is the only one its server sees.
    QTemporaryDir deepStations;
    QStringList environment{QStringLiteral("ZARNIK_SERVER_INSTANT=1")};
    if (only == "deep") {
        if (!MakeDeepStation(deepStations.path(), 2000)) {
            std::fprintf(stderr, "cannot make the deep station\n");
            return 1;
        }
        environment << QStringLiteral("ZARNIK_SERVER_STATIONS=") + deepStations.path();
    }
    test_support::PrivateSessionBus bus(environment);
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (only.isEmpty() || only == "message") LargeMessage();
    if (only.isEmpty() || only == "flood") ObjectFlood(maxObjects, floodSeconds);
    if (only.isEmpty() || only == "path") LongPath();
    if (only == "deep") DeepFolder();
    // Deeper than QDir removes by path; rm -r goes by descriptor.
    if (only == "deep") QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), deepStations.path()});
    return 0;
}
