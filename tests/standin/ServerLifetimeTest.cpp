// The server as a process: when it ends, what happens to a client's work when
// the client leaves or aborts, registration, and its window.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "PrivateSessionBus.h"
#include "ServerClient.h"
#include "ServerProcess.h"
#include "StandinEnvironment.h"
#include "WindowClass.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

// The well-known bus name through which the class factory is reached and which a running server
// holds.
const QString ProgId = QStringLiteral("ZarnikData.Document");
constexpr int GuardMs = test_support::kHangGuardMs;

bool IsEmpty(const QString& folder) {
    // Hidden entries count, so a partial file starting with a dot would still make the folder
    // non-empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

// Status bit 2: a file is on the line.
constexpr int Transferring = 2;

// Starts downloading ZARSCR32.EXE into `local` and waits until the file is on
// the line.
void StartDownload(ServerSession& session, const QString& local) {
    // Each step waits for its completion through run() before the next. Only Copy is left running,
    // and the caller awaits its completion. An ASSERT failing here returns only from this helper.
    auto done = session.run(QStringLiteral("Connect"), {DemoNumber(), QString(), QString(), Short(0x100)});
    ASSERT_TRUE(done && done->lParam == 0);
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), local}));
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(2), QStringLiteral("TOOLS\\ZDATASCR")}));
    ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(6), QStringLiteral("ZARSCR32.EXE")}), 0);
    // Status is polled until the transfer bit is set, so a following Abort meets a file in
    // progress rather than the earlier steps.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (session.info(Z::Info::Status).first.toInt() & Transferring) != 0; }, GuardMs));
}

TEST(ServerLifetimeTest, EndsOnceItHoldsNoObject) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QString server;
    {
        // Both objects come from one server. Once the block ends, both destructors have released
        // them.
        ServerSession first, second;
        ASSERT_TRUE(first.create());
        ASSERT_TRUE(second.create());
        // Each CreateInstance yields a distinct object path.
        EXPECT_NE(first.path, second.path);
        server = first.service;
        const QString released = first.path;
        first.release();
        // A released object is gone; the other one is served on.
        EXPECT_EQ(second.info(Z::Info::Status).second, 0);
        // The released path is put back only to call it raw. It is then cleared again so that
        // first's destructor does not send Release to an object that is gone.
        first.path = released;
        EXPECT_EQ(first.call(QStringLiteral("GetInfo"), {Short(0x100), EmptyVariant()}).type(),
                  QDBusMessage::ErrorMessage);
        first.path.clear();
        // Releasing one of two objects leaves the server running.
        EXPECT_TRUE(HasOwner(bus, server));
    }
    EXPECT_TRUE(WaitUntilUnowned(bus, server));
}

TEST(ServerLifetimeTest, AbortStopsARunningTransferAndLeavesNoPartialFile) {
    ServerProcess dialUp;
    ASSERT_TRUE(dialUp.startServing());
    ServerSession session;
    ASSERT_TRUE(session.create());
    QTemporaryDir local;
    StartDownload(session, local.path());

    // Abort itself answers 0 at once; the aborted Copy then ends with its own completion.
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, 7);
    // This is the same LParam an aborted Connect gets in the next test.
    EXPECT_EQ(done->lParam, 0x4006F);
    EXPECT_TRUE(IsEmpty(local.path()));
    // One completion for the aborted request, none for Abort itself.
    ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)}), 0);
    // If Abort had sent a completion of its own, this call would return it instead of the
    // Directory's message 5.
    const auto next = session.nextCompletion();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->message, 5);
}

TEST(ServerLifetimeTest, AbortWhileDiallingEndsConnectWithMessage3) {
    ServerProcess dialUp;
    ASSERT_TRUE(dialUp.startServing());
    ServerSession session;
    ASSERT_TRUE(session.create());
    // Connect is accepted but not awaited, so Status is read while dialling is still going on.
    ASSERT_EQ(session.request(QStringLiteral("Connect"), {DemoNumber(), QString(), QString(), Short(0x100)}), 0);
    EXPECT_EQ(session.info(Z::Info::Status).first.toInt(), Z::StatusBit::RequestRunning | Z::StatusBit::Dialling);
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, Z::Message::ConnectFinished);
    EXPECT_EQ(done->lParam, 0x4006F);
    // RemoteName answers with a nonzero result because no connection was made.
    EXPECT_NE(session.info(Z::Info::RemoteName).second, 0);  // not connected
}

TEST(ServerLifetimeTest, AClientLeavingMidTransferLosesItsObjectsAndOthersAreServedOn) {
    ServerProcess dialUp;
    ASSERT_TRUE(dialUp.startServing());
    ServerSession staying;
    ASSERT_TRUE(staying.create());
    QTemporaryDir local;
    QString leftPath;
    {
        // A second named connection to the same bus lets the server see one client leave while the
        // test's default connection stays.
        QDBusConnection leaving = QDBusConnection::connectToBus(
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("leaving"));
        ServerSession session(leaving);
        ASSERT_TRUE(session.create());
        StartDownload(session, local.path());
        leftPath = session.path;
        session.path.clear();  // no Release: the client just goes
        // The connection closes before session and its receiver end, so the receiver's destructor
        // skips unregistering.
        QDBusConnection::disconnectFromBus(QStringLiteral("leaving"));
    }
    // Its object goes...
    const QString stayingPath = staying.path;
    // staying is used to probe the path that left, and its own path is put back afterwards.
    staying.path = leftPath;
    // This polls because the server learns of the departure asynchronously. UnknownObject is the
    // bus's error for a path no longer exported.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return staying.call(QStringLiteral("GetInfo"), {Short(0x100), EmptyVariant()}).errorName() ==
               QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    }, GuardMs));
    staying.path = stayingPath;
    // ...while others are served on.
    const auto done = staying.run(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0);
    // Once the server has ended, nothing can write any more: the transfer was
    // stopped and left no file.
    staying.release();
    EXPECT_TRUE(dialUp.waitForExit());
    EXPECT_TRUE(IsEmpty(local.path()));
}

TEST(ServerLifetimeTest, EndsWhenItsBusGoesAway) {
    test_support::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << qPrintable(bus.errorString());
    ServerProcess server;
    // The server is started on a private bus as if activated; once that bus stops, it must exit by
    // itself.
    server.start({QStringLiteral("--activated")}, {}, bus.address());
    {
        QDBusConnection watcher = QDBusConnection::connectToBus(bus.address(), QStringLiteral("second"));
        // Waiting until the name is owned shows the server is up before the bus is taken away.
        EXPECT_TRUE(WaitUntilOwned(watcher, ProgId));
    }
    // The watcher connection is closed before the bus stops, so no connection of this process is
    // left on a stopped bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    bus.stop();
    EXPECT_TRUE(server.waitForExit());
}

TEST(ServerLifetimeTest, RegserverInstallsTheServiceFileAndUnregserverRemovesIt) {
    QTemporaryDir dataHome;
    // A temporary XDG_DATA_HOME keeps the user's real service folder untouched; the file sits
    // under dbus-1/services within it.
    const QString file = dataHome.filePath(QStringLiteral("dbus-1/services/ZarnikData.Document.service"));
    for (const auto& [option, installed] :
         {std::make_pair(QStringLiteral("--regserver"), true), std::make_pair(QStringLiteral("--unregserver"), false)}) {
        ServerProcess run;
        run.start({option}, {QStringLiteral("XDG_DATA_HOME=") + dataHome.path()});
        ASSERT_TRUE(run.waitForExit());
        EXPECT_EQ(run.process.exitCode(), 0) << qPrintable(option);
        EXPECT_EQ(QFile::exists(file), installed) << qPrintable(option);
        // It says what it did, and where.
        const QString said = QString::fromUtf8(run.process.readAllStandardOutput());
        EXPECT_TRUE(said.startsWith(installed ? QStringLiteral("Angemeldet: ") : QStringLiteral("Abgemeldet: ")))
            << qPrintable(said);
        EXPECT_TRUE(said.contains(file)) << qPrintable(said);
        if (installed) {
            // The registering output also tells how to undo it: the quoted program path followed
            // by --unregserver.
            EXPECT_TRUE(said.contains(ServerProgram() + QStringLiteral("\" --unregserver"))) << qPrintable(said);
        }
        // Only after registering is there a file to read.
        if (!installed) continue;
        QFile service(file);
        ASSERT_TRUE(service.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(service.readAll());
        EXPECT_TRUE(text.startsWith(QStringLiteral("[D-BUS Service]\n"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("\nName=ZarnikData.Document\n"))) << qPrintable(text);
        // The Exec line starts the program with --activated, the same option
        // EndsWhenItsBusGoesAway starts it with.
        EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\" --activated").arg(ServerProgram()))) << qPrintable(text);
    }
}

// A registration already there is replaced, and one of another data folder (a
// package's, say) is hidden: --regserver says both, naming what each started.
TEST(ServerLifetimeTest, RegserverSaysWhatItReplacesAndWhatItHides) {
    QTemporaryDir dataHome;
    QTemporaryDir systemData;
    // Plants a service file as an earlier registration would. An ASSERT inside the lambda returns
    // only from the lambda.
    const auto writeService = [](const QString& folder, const QString& program) {
        QDir().mkpath(folder + QStringLiteral("/dbus-1/services"));
        QFile file(folder + QStringLiteral("/dbus-1/services/ZarnikData.Document.service"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[D-BUS Service]\nName=ZarnikData.Document\nExec=\"%1\" --activated\n")
                       .arg(program)
                       .toUtf8());
    };
    // One file stands for an old registration in the user's folder, the other for one in the
    // system folder named by XDG_DATA_DIRS.
    writeService(dataHome.path(), QStringLiteral("/old/clone/zarnikdata-server"));
    writeService(systemData.path(), QStringLiteral("/usr/bin/zarnikdata-server"));
    const QStringList environment{QStringLiteral("XDG_DATA_HOME=") + dataHome.path(),
                                  QStringLiteral("XDG_DATA_DIRS=") + systemData.path()};
    // Each run is a fresh process with the same environment and returns what it printed.
    const auto registerOnce = [&environment] {
        ServerProcess run;
        run.start({QStringLiteral("--regserver")}, environment);
        EXPECT_TRUE(run.waitForExit());
        EXPECT_EQ(run.process.exitCode(), 0);
        return QString::fromUtf8(run.process.readAllStandardOutput());
    };
    const QString first = registerOnce();
    EXPECT_TRUE(first.contains(QStringLiteral("Ersetzt die bisherige Anmeldung"))) << qPrintable(first);
    EXPECT_TRUE(first.contains(QStringLiteral("/old/clone/zarnikdata-server"))) << qPrintable(first);
    EXPECT_TRUE(first.contains(QStringLiteral("Verdeckt die Anmeldung in ") + systemData.path())) << qPrintable(first);
    EXPECT_TRUE(first.contains(QStringLiteral("/usr/bin/zarnikdata-server"))) << qPrintable(first);
    // The same registration again replaces nothing; the hidden one is still hidden.
    const QString second = registerOnce();
    // The second run finds its own file from the first run, so it reports no replacement.
    EXPECT_FALSE(second.contains(QStringLiteral("Ersetzt"))) << qPrintable(second);
    EXPECT_TRUE(second.contains(QStringLiteral("Verdeckt"))) << qPrintable(second);
}

// A folder where the service file belongs: both options fail, saying why in German.
TEST(ServerLifetimeTest, AServiceFileThatCannotBeWrittenOrRemovedIsToldInGerman) {
    QTemporaryDir dataHome;
    // A folder made at the exact path of the service file makes both writing and removing that
    // file fail.
    ASSERT_TRUE(QDir().mkpath(dataHome.filePath(QStringLiteral("dbus-1/services/ZarnikData.Document.service"))));
    for (const auto& [option, said] :
         {std::make_pair(QStringLiteral("--regserver"), QStringLiteral("lässt sich nicht schreiben: ist ein Ordner")),
          std::make_pair(QStringLiteral("--unregserver"), QStringLiteral("lässt sich nicht entfernen: ist ein Ordner"))}) {
        ServerProcess run;
        // Standard error goes to a file so the German message can be read back.
        run.errorFile = dataHome.filePath(QStringLiteral("stderr"));
        run.start({option}, {QStringLiteral("XDG_DATA_HOME=") + dataHome.path()});
        ASSERT_TRUE(run.waitForExit());
        EXPECT_EQ(run.process.exitCode(), 1) << qPrintable(option);
        QFile errors(run.errorFile);
        ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
        const QString error = QString::fromUtf8(errors.readAll());
        EXPECT_TRUE(error.contains(said)) << qPrintable(error);
    }
}

TEST(ServerLifetimeTest, UnregserverWithNothingRegisteredSaysSo) {
    QTemporaryDir dataHome;
    ServerProcess run;
    // The data home is empty and temporary, so there is nothing to remove, yet the run succeeds.
    run.start({QStringLiteral("--unregserver")}, {QStringLiteral("XDG_DATA_HOME=") + dataHome.path()});
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.process.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(run.process.readAllStandardOutput()).startsWith(QStringLiteral("Nichts zu entfernen")));
}

TEST(ServerLifetimeTest, AClientGetsNoMoreThanItsShareOfObjectsAndALeavingClientsObjectsGoAtOnce) {
    // greedy is its own named connection, so the server counts its objects apart from those of the
    // test's default connection.
    QDBusConnection greedy = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                           QStringLiteral("greedy"));
    const auto createInstance = [](const QDBusConnection& bus) {
        return QDBusConnection(bus).call(QDBusMessage::createMethodCall(
            ProgId, QStringLiteral("/ZarnikData/Document"), QStringLiteral("Automation.ClassFactory"),
            QStringLiteral("CreateInstance")));
    };
    // The first Share requests must succeed and the next one must be refused with a message naming
    // this number.
    constexpr int Share = 100;
    QString server;
    // None of these objects is released; they must go when greedy disconnects.
    for (int i = 0; i < Share; ++i) {
        const QDBusMessage reply = createInstance(greedy);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << i << qPrintable(reply.errorMessage());
        server = reply.service();
    }
    const QDBusMessage refused = createInstance(greedy);
    EXPECT_EQ(refused.errorName(), QStringLiteral("Automation.Error.Failed"));
    EXPECT_TRUE(refused.errorMessage().contains(QString::number(Share))) << qPrintable(refused.errorMessage());
    // Someone else is served, also once the greedy client has gone.
    ServerSession innocent;
    ASSERT_TRUE(innocent.create());
    EXPECT_EQ(innocent.service, server);
    QDBusConnection::disconnectFromBus(QStringLiteral("greedy"));
    // This runs after greedy has disconnected, showing the server still serves once that client's
    // objects are gone.
    const auto done = innocent.run(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0);
}

struct DriveCChoice {
    const char* name;
    bool byOption;       // --drive-c
    bool byEnvironment;  // ZARNIK_SERVER_DRIVE_C
};

void PrintTo(const DriveCChoice& c, std::ostream* os) { *os << c.name; }

class DriveCTest : public ::testing::TestWithParam<DriveCChoice> {};

TEST_P(DriveCTest, IsAFolderOfTheUsersOwnCreatedOnFirstUseAndPosixPathsStayAsTheyAre) {
    QTemporaryDir dataHome, chosen, elsewhere;
    // With either choice, drive C is the "laufwerk" folder in `chosen`; with neither, it is
    // zarnikdata/drive_c under the temporary data home.
    const QString expected = GetParam().byOption || GetParam().byEnvironment
                                 ? chosen.filePath(QStringLiteral("laufwerk"))
                                 : dataHome.filePath(QStringLiteral("zarnikdata/drive_c"));
    QStringList arguments{QStringLiteral("--activated")};
    QStringList environment{QStringLiteral("XDG_DATA_HOME=") + dataHome.path(), QStringLiteral("ZARNIK_SERVER_INSTANT=1")};
    if (GetParam().byOption) arguments << QStringLiteral("--drive-c") << expected;
    // The option wins over the variable.
    if (GetParam().byEnvironment)
        environment << QStringLiteral("ZARNIK_SERVER_DRIVE_C=") +
                           (GetParam().byOption ? elsewhere.path() : expected);
    ServerProcess server;
    ASSERT_TRUE(server.startServing(arguments, environment));
    ServerSession session;
    ASSERT_TRUE(session.create());
    // The folder does not exist yet right after creation; it is made only on first use.
    EXPECT_FALSE(QFileInfo::exists(expected));
    // A plain C:\, a climb above it with .., and a bare C: must all land on the drive-C folder
    // itself.
    for (const QString& path : {QStringLiteral("C:\\"), QStringLiteral("C:\\..\\.."), QStringLiteral("C:")}) {
        const auto done = session.run(QStringLiteral("ChangeDirectory"), {Short(1), path});
        ASSERT_TRUE(done);
        EXPECT_EQ(done->lParam, 0) << qPrintable(path);
        EXPECT_EQ(session.info(Z::Info::LocalDirectory).first.toString(), expected) << qPrintable(path);
    }
    // mkdir succeeds only if expected now exists, which shows ChangeDirectory created it.
    ASSERT_TRUE(QDir(expected).mkdir(QStringLiteral("DATEN")));
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), QStringLiteral("C:\\DATEN")}));
    // A path below C: maps to the same path below the folder, with slashes.
    EXPECT_EQ(session.info(Z::Info::LocalDirectory).first.toString(), expected + QStringLiteral("/DATEN"));
    // A POSIX path is taken as it stands, not mapped under drive C.
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), elsewhere.path()}));
    EXPECT_EQ(session.info(Z::Info::LocalDirectory).first.toString(), elsewhere.path());
    // Changing into a folder writes nothing there.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Choices, DriveCTest,
                         ::testing::Values(DriveCChoice{"InTheUsersDataFolder", false, false},
                                           DriveCChoice{"ByOption", true, false},
                                           DriveCChoice{"ByEnvironment", false, true},
                                           DriveCChoice{"OptionBeforeEnvironment", true, true}),
                         [](const ::testing::TestParamInfo<DriveCChoice>& info) { return std::string(info.param.name); });

TEST(ServerLifetimeTest, DeclaresItsWindowClassWhileItsWindowShows) {
    const QString windowClass = QString::fromLatin1(Z::WindowClass);
    // No server window may be present beforehand, or the wait below would prove nothing.
    EXPECT_FALSE(platform::IsWindowClassPresent(windowClass));
    {
        ServerProcess forAPerson;
        // Started without --activated, the server runs as a person would start it.
        ASSERT_TRUE(forAPerson.startServing({}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return platform::IsWindowClassPresent(windowClass); }, GuardMs));
    }
    // Once forAPerson goes out of scope, the class must vanish within the guard time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform::IsWindowClassPresent(windowClass); }, GuardMs));
}

}  // namespace
