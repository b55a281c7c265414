#include "StandInServer.h"

#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

namespace faults_test {

namespace {

QString Name() { return QString::fromLatin1(kServiceName); }

bool ServerOnBus() {
    const QDBusReply<bool> reply = QDBusConnection::sessionBus().interface()->isServiceRegistered(Name());
    return reply.isValid() && reply.value();
}

}  // namespace

pid_t ServerPid() {
    const QDBusReply<uint> reply = QDBusConnection::sessionBus().interface()->servicePid(Name());
    // A failed query, as when nobody owns the name, gives 0, which EndServer takes as nothing to
    // kill.
    return reply.isValid() ? static_cast<pid_t>(reply.value()) : 0;
}

bool WaitUntilServerLeft(int guardMs) {
    QEventLoop loop;
    // Watching starts before the first look, so a departure in between is not missed.
    QDBusServiceWatcher watcher(Name(), QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    if (!ServerOnBus()) return true;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(guardMs);
    loop.exec();
    // The loop quits on unregistration or on the guard alike, so a second look decides which it
    // was.
    return !ServerOnBus();
}

bool EndServer(int guardMs) {
    // Only a positive pid is signalled, since kill with 0 would signal this process's whole group.
    if (const pid_t server = ServerPid(); server > 0) ::kill(server, SIGKILL);
    return WaitUntilServerLeft(guardMs);
}

bool SetActivationTiming(bool instant) {
    using Environment = QMap<QString, QString>;
    qDBusRegisterMetaType<Environment>();
    QDBusMessage update = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(
        Environment{{QStringLiteral("ZARNIK_SERVER_INSTANT"), instant ? QStringLiteral("1") : QStringLiteral("0")}});
    return QDBusConnection::sessionBus().call(update).type() == QDBusMessage::ReplyMessage;
}

}  // namespace faults_test
