// A server the test starts itself rather than by bus activation: with the
// dial-up timing (so that a transfer is still running when the test acts), with
// its window, or on another bus. Killed when the object goes.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

namespace standin_test {

// Whether `name` has an owner on `bus`.
bool HasOwner(const QDBusConnection& bus, const QString& name);
// Waits (bounded) until `name` has no owner / has one; true when it came so.
bool WaitUntilUnowned(const QDBusConnection& bus, const QString& name);
bool WaitUntilOwned(const QDBusConnection& bus, const QString& name);

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();

    // Starts the server with `arguments` on the session bus (or `busAddress`)
    // serving the test's stations, without ZARNIK_SERVER_INSTANT, plus
    // `environment` ("NAME=value"). Nothing waits here.
    void start(const QStringList& arguments, const QStringList& environment = {},
               const QString& busAddress = QString());
    // start() once no activated server holds the name, then waits until this one
    // holds it. False (with a test failure) otherwise.
    bool startServing(const QStringList& arguments = {QStringLiteral("--activated")},
                      const QStringList& environment = {});
    bool waitForExit();

    QProcess process;
    // When set before start(): the server's stderr goes to this file rather than the test's.
    QString errorFile;
};

}  // namespace standin_test
