/*
 * Starts a server child process for the tests and watches the session bus for the name it serves.
 * The free functions poll, within the hang guard, whether ProgId has an owner. startServing first
 * waits for any earlier owner to let go of the name, then calls start, then waits for the process
 * to start and take the name. start builds the child's environment from the test's own, and the
 * destructor kills a process still running.
 */
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QTest>

#include "StandinEnvironment.h"
#include "HangGuard.h"

namespace standin_test {
namespace {
// Hang guards only: nothing here measures how long anything takes.
constexpr int GuardMs = test_support::kHangGuardMs;
// The bus name both waits in startServing watch for: first for it to be free, then for the new
// process to own it.
const QString ProgId = QStringLiteral("ZarnikData.Document");
}  // namespace

bool HasOwner(const QDBusConnection& bus, const QString& name) {
    // A reply that is not valid, such as a bus error, counts as no owner.
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

bool WaitUntilUnowned(const QDBusConnection& bus, const QString& name) {
    // qWaitFor runs the predicate and processes events until it is true or GuardMs passes; it is
    // false on timeout.
    return QTest::qWaitFor([&] { return !HasOwner(bus, name); }, GuardMs);
}

bool WaitUntilOwned(const QDBusConnection& bus, const QString& name) {
    return QTest::qWaitFor([&] { return HasOwner(bus, name); }, GuardMs);
}

ServerProcess::~ServerProcess() {
    // The wait after kill is bounded, so a child that does not end cannot hang the test's
    // teardown.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(GuardMs);
    }
}

void ServerProcess::start(const QStringList& arguments, const QStringList& environment, const QString& busAddress) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Applied before the `environment` entries, so a caller can still set this variable again
    // through them.
    env.remove(QStringLiteral("ZARNIK_SERVER_INSTANT"));
    env.insert(QStringLiteral("ZARNIK_SERVER_STATIONS"), StationsFolder());
    if (!busAddress.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // Split at the first '=': "A=b=c" gives name A and value "b=c", and an entry without '=' gives
    // an empty value.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    if (errorFile.isEmpty()) process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else process.setStandardErrorFile(errorFile);
    process.start(ServerProgram(), arguments);
}

bool ServerProcess::startServing(const QStringList& arguments, const QStringList& environment) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without this wait, a server still holding the name would make the later ownership wait
    // succeed at once on the old owner.
    if (!WaitUntilUnowned(bus, ProgId)) {
        ADD_FAILURE() << "an earlier server does not end";
        return false;
    }
    start(arguments, environment);
    if (!process.waitForStarted(GuardMs) || !WaitUntilOwned(bus, ProgId)) {
        ADD_FAILURE() << "the server does not come up";
        return false;
    }
    return true;
}

bool ServerProcess::waitForExit() {
    // A process that has already ended counts as exited without any wait.
    return process.state() == QProcess::NotRunning || process.waitForFinished(GuardMs);
}

}  // namespace standin_test
