// A server that runs out of file descriptors says so: in German, for every
// request that needs one, and serves on once descriptors are free again. It
// raises its own limit as far as it may when it starts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "StandinEnvironment.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

const QString TooManyOpen = QStringLiteral("zu viele offene Dateien");

// The soft limit only: raising a hard limit again takes a privilege.
bool SetFileLimit(qint64 pid, rlim_t limit) {
    rlimit now{};
    if (::prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, nullptr, &now) != 0) return false;
    now.rlim_cur = limit;
    return ::prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, &now, nullptr) == 0;
}

// The lowest descriptor number the process has free: with its limit there, it
// cannot open anything more, and nothing it holds is taken away.
int LowestFreeDescriptor(qint64 pid) {
    const QStringList open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    int lowest = 0;
    while (open.contains(QString::number(lowest))) ++lowest;
    return lowest;
}

TEST(ResourceLimitTest, RaisesItsSoftFileLimitToTheHardOneAtStart) {
    ServerProcess server;
    server.process.setChildProcessModifier([] {
        const rlimit low{64, 2048};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_TRUE(server.startServing({QStringLiteral("--activated")}, {QStringLiteral("ZARNIK_SERVER_INSTANT=1")}));
    rlimit now{};
    ASSERT_EQ(::prlimit(static_cast<pid_t>(server.process.processId()), RLIMIT_NOFILE, nullptr, &now), 0);
    EXPECT_EQ(now.rlim_cur, rlim_t(2048));
    EXPECT_EQ(now.rlim_max, rlim_t(2048));
}

TEST(ResourceLimitTest, OutOfDescriptorsEveryRequestSaysSoInGermanAndTheServerServesOn) {
    ServerProcess server;
    ASSERT_TRUE(server.startServing({QStringLiteral("--activated")}, {QStringLiteral("ZARNIK_SERVER_INSTANT=1")}));
    QTemporaryDir local;
    ASSERT_TRUE(QFile(local.filePath(QStringLiteral("DA.TXT"))).open(QIODevice::WriteOnly));
    ServerSession connected;
    ASSERT_TRUE(connected.create());
    const auto dialled =
        connected.run(QStringLiteral("Connect"), {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(dialled && dialled->lParam == 0);
    ASSERT_TRUE(connected.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), local.path()}));
    ASSERT_TRUE(connected.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeRemote), QStringLiteral("TOOLS\\ZDATASCR")}));
    ServerSession fresh(QDBusConnection::sessionBus(), QStringLiteral("/Handler2"));
    ASSERT_TRUE(fresh.create());

    // Each request once while descriptors are free. Besides, a sanitizer's
    // checks of dynamic types need a pipe the first time they see a type, which
    // they could not open later on.
    for (const short side : {Z::Side::ListLocal, Z::Side::ListRemote})
        ASSERT_TRUE(connected.run(QStringLiteral("Directory"), {Short(side)}));
    const auto before = connected.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("LIESMICH.TXT")});
    ASSERT_TRUE(before && before->lParam == 0);
    ASSERT_TRUE(QFile::remove(local.filePath(QStringLiteral("LIESMICH.TXT"))));

    const qint64 pid = server.process.processId();
    ASSERT_TRUE(SetFileLimit(pid, static_cast<rlim_t>(LowestFreeDescriptor(pid))));
    const auto listed = connected.run(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)});
    const auto remoteListed = connected.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    const auto copied = connected.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("ZARSCR.INI")});
    const auto connecting =
        fresh.run(QStringLiteral("Connect"), {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(SetFileLimit(pid, 1024));

    for (const auto& [what, done] : {std::pair{"local listing", listed}, std::pair{"remote listing", remoteListed},
                                     std::pair{"Copy", copied}, std::pair{"Connect", connecting}}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(done);
        EXPECT_NE(done->lParam, 0) << qPrintable(Describe(*done));
        EXPECT_TRUE(done->vParam.toString().endsWith(TooManyOpen)) << qPrintable(Describe(*done));
    }
    EXPECT_TRUE(QDir(local.path()).entryList(QDir::Hidden | QDir::Files) == QStringList{QStringLiteral("DA.TXT")});

    const auto again = connected.run(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lParam, 0);
    EXPECT_EQ(connected.entriesBeforeLastCompletion().size(), 1u);
}

}  // namespace
