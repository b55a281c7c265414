// What a hostile or faulty peer costs the stand-in server, on a private bus of
// its own: one large message, a flood of objects from one client beside an
// innocent client's run, and a very long remote path. Each attack gets a fresh
// server; the program prints the time each took, whether the server still
// answered afterwards, and the server's peak memory (VmHWM).
//
// Run by hand: build/bin/zarnik_hostile_peer_stress [MAX_OBJECTS] [FLOOD_SECONDS] [message|flood|path]
// (default 45000 objects, at most 60 s of flooding, all three attacks). Bounded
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
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "PrivateSessionBus.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int maxObjects = argc > 1 ? std::atoi(argv[1]) : 45000;
    const int floodSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    test_support::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1")});
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.becomeSessionBus();
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (only.isEmpty() || only == "message") LargeMessage();
    if (only.isEmpty() || only == "flood") ObjectFlood(maxObjects, floodSeconds);
    if (only.isEmpty() || only == "path") LongPath();
    return 0;
}
