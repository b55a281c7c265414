// Both demo programs run unattended, as ./demo.sh runs them: each in a session of
// its own (a temporary home and a session bus started for it, whose service
// folder is the home's), the stand-in server registered there with --regserver
// and started by the bus. An unattended run ends with the same exit code in both
// programs for the same outcome, and writes why it failed to stderr.
#include <gtest/gtest.h>

#include <csignal>

#include <QDBusConnection>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "RunOutcome.h"
#include "HangGuard.h"
#include "WindowClass.h"

namespace {

namespace ExitCode = demoshared::ExitCode;

// A user's session: a temporary home and a session bus that activates services
// registered under it. What the bus starts inherits `serverEnvironment`.
class UserSession {
public:
    explicit UserSession(QStringList serverEnvironment = {QStringLiteral("ZARNIK_SERVER_INSTANT=1")}) {
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral(".local/share")));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.remove(QStringLiteral("DISPLAY"));
        environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment_.remove(QStringLiteral("XDG_RUNTIME_DIR"));  // outside a desktop session: nobody set it
        QProcessEnvironment daemonEnvironment = environment_;
        for (const QString& entry : serverEnvironment)
            daemonEnvironment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QProcess daemon;
        daemon.setProcessEnvironment(daemonEnvironment);
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                                     QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(test_support::kHangGuardMs)) return;
        const QStringList lines = QString::fromLocal8Bit(daemon.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (lines.size() < 2) return;
        address_ = lines[0].trimmed();
        busPid_ = lines[1].trimmed().toInt();
        environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    }
    ~UserSession() { StopBus(); }

    void StopBus() {
        if (busPid_ > 0) ::kill(busPid_, SIGTERM);
        busPid_ = -1;
    }
    // Without an instant server the requests take their dial-up time.
    void WithDialUpTiming() { environment_.remove(QStringLiteral("ZARNIK_SERVER_INSTANT")); }

    bool Ready() const { return busPid_ > 0 && !address_.isEmpty(); }
    QString Address() const { return address_; }
    QString Home() const { return home_.path(); }

    struct Result {
        int exitCode = -1;
        QString out, err;
    };
    void Start(QProcess& process, const QString& program, const QStringList& arguments) const {
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(home_.path());
        process.start(program, arguments);
    }
    Result Run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        Start(process, program, arguments);
        Result result;
        if (!process.waitForFinished(test_support::kHangGuardMs)) {
            process.kill();
            process.waitForFinished();
            result.err = QStringLiteral("(did not end)");
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QString address_;
    pid_t busPid_ = -1;
};

enum class Setup { Registered, NumberDoesNotAnswer, ServerWindowOpen, NotRegistered, ProgramMissing,
                   NameHeldBySilentProcess };

// Holds a bus name and takes every call to `path` without ever answering.
class SilentObject : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

struct ExitCase {
    const char* name;
    Setup setup;
    int exitCode;
    const char* onStderr;  // a part of what stderr says, empty: stderr stays silent
};

const ExitCase kCases[] = {
    {"Completed", Setup::Registered, ExitCode::Completed, ""},
    {"NumberDoesNotAnswer", Setup::NumberDoesNotAnswer, ExitCode::RunFailed, ": "},
    {"ServerWindowOpen", Setup::ServerWindowOpen, ExitCode::ServerRunning, "Zarnik!data läuft schon."},
    // In German, with how to register it, the bus's own reason behind it.
    {"NotRegistered", Setup::NotRegistered, ExitCode::NotInstalled,
     "Der Server ist nicht registriert. Registrieren Sie ihn mit \"zarnikdata-server --regserver\". (Bus: "},
    // A registration left behind by a deleted build: the file and its program named.
    {"ProgramMissing", Setup::ProgramMissing, ExitCode::NotInstalled,
     "/dbus-1/services/ZarnikData.Document.service nennt das Programm /gone/build/bin/zarnikdata-server, das es "
     "nicht gibt"},
    // Not "not installed": the name is held, by a process that never answers CreateInstance.
    {"NameHeldBySilentProcess", Setup::NameHeldBySilentProcess, ExitCode::NotInstalled,
     "Der Server unter dem Namen \"ZarnikData.Document\" antwortet nicht"},
};

class UnattendedExitTest : public testing::TestWithParam<std::tuple<const char*, ExitCase>> {};

TEST_P(UnattendedExitTest, EndsWithTheCodeOfItsOutcome) {
    const QString program = QString::fromUtf8(std::get<0>(GetParam()));
    const ExitCase& c = std::get<1>(GetParam());
    QTemporaryDir noStations;  // a stations folder without the demo number
    QStringList serverEnvironment{QStringLiteral("ZARNIK_SERVER_INSTANT=1")};
    if (c.setup == Setup::NumberDoesNotAnswer)
        serverEnvironment << QStringLiteral("ZARNIK_SERVER_STATIONS=") + noStations.path();
    UserSession session(serverEnvironment);
    ASSERT_TRUE(session.Ready()) << "no session bus could be started";
    if (c.setup != Setup::NotRegistered && c.setup != Setup::NameHeldBySilentProcess) {
        const auto registered = session.Run(QStringLiteral(ZARNIK_SERVER_PROGRAM), {QStringLiteral("--regserver")});
        ASSERT_EQ(registered.exitCode, 0) << registered.err.toStdString();
    }
    if (c.setup == Setup::ProgramMissing) {
        QFile service(session.Home() + QStringLiteral("/.local/share/dbus-1/services/ZarnikData.Document.service"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly | QIODevice::Truncate));
        service.write("[D-BUS Service]\nName=ZarnikData.Document\nExec=\"/gone/build/bin/zarnikdata-server\" --activated\n");
    }
    // The server's window, as the demos look for it: its class's name on the bus.
    QDBusConnection window = QDBusConnection::connectToBus(session.Address(), QStringLiteral("server-window"));
    if (c.setup == Setup::ServerWindowOpen) {
        ASSERT_TRUE(window.registerService(platform::WindowClassBusName(QStringLiteral("QXM_ZARNIK!data 2.0"))));
    }
    // This test program holds the server's name on the session's bus, silently.
    SilentObject silent;
    QDBusConnection squatter = QDBusConnection::connectToBus(session.Address(), QStringLiteral("squatter"));
    if (c.setup == Setup::NameHeldBySilentProcess) {
        ASSERT_TRUE(squatter.registerVirtualObject(QStringLiteral("/ZarnikData/Document"), &silent));
        ASSERT_TRUE(squatter.registerService(QStringLiteral("ZarnikData.Document")));
    }

    const auto run = session.Run(program, {QStringLiteral("--unattended"), QStringLiteral("--screenshot"),
                                           session.Home() + QStringLiteral("/window.png")});
    const std::string report = "stdout:\n" + run.out.toStdString() + "\nstderr:\n" + run.err.toStdString();
    EXPECT_EQ(run.exitCode, c.exitCode) << report;
    EXPECT_EQ(run.out.contains(QStringLiteral(">  Fertig!")), c.setup == Setup::Registered) << report;
    if (*c.onStderr) {
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.onStderr))) << report;
        // German, the bus's English reason only in parentheses behind it.
        EXPECT_FALSE(run.err.contains(QStringLiteral("erzeugt werden: Failed"))) << report;
    } else {
        EXPECT_FALSE(run.err.contains(QStringLiteral("Zarnik"))) << report;
    }
    if (c.setup == Setup::Registered) {
        // The download lands in the user's own folders, nowhere else.
        QDirIterator files(session.Home(), {QStringLiteral("ZARSCR32.EXE")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        EXPECT_TRUE(files.hasNext()) << "the downloaded file is not under the home folder\n" << report;
    }
    if (c.setup == Setup::NameHeldBySilentProcess) {
        // The holder is named, by pid and program, and nothing says the server is missing.
        const QString holder = QStringLiteral("Den Namen hält der Prozess %1 (%2).")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        EXPECT_TRUE(run.err.contains(holder)) << holder.toStdString() << "\n" << report;
        EXPECT_FALSE(run.out.contains(QStringLiteral("installiert")) || run.err.contains(QStringLiteral("installiert")))
            << report;
    }
    squatter.unregisterService(QStringLiteral("ZarnikData.Document"));
    squatter.unregisterObject(QStringLiteral("/ZarnikData/Document"));
    QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
    // The runtime folder is set up without a word.
    EXPECT_FALSE(run.err.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << report;
    window.unregisterService(platform::WindowClassBusName(QStringLiteral("QXM_ZARNIK!data 2.0")));
    QDBusConnection::disconnectFromBus(QStringLiteral("server-window"));
}

// The server killed, or the session bus gone, while the run is under way: the
// run ends at once, not when some unrelated timer next wakes the program, with
// the cause on stderr and the code of a failed run.
enum class Loss { ServerKilled, BusStopped };

class LostServerTest : public testing::TestWithParam<std::tuple<const char*, Loss>> {};

TEST_P(LostServerTest, TheRunEndsAsFailedAndSaysWhy) {
    const QString program = QString::fromUtf8(std::get<0>(GetParam()));
    const Loss loss = std::get<1>(GetParam());
    UserSession session(QStringList{});  // dial-up timing: the run takes some seconds
    ASSERT_TRUE(session.Ready());
    ASSERT_EQ(session.Run(QStringLiteral(ZARNIK_SERVER_PROGRAM), {QStringLiteral("--regserver")}).exitCode, 0);
    QDBusConnection bus = QDBusConnection::connectToBus(session.Address(), QStringLiteral("watcher"));
    ASSERT_TRUE(bus.isConnected());

    QProcess demo;
    session.Start(demo, program, {QStringLiteral("--unattended"), QStringLiteral("--screenshot"),
                                  session.Home() + QStringLiteral("/window.png")});
    ASSERT_TRUE(demo.waitForStarted());
    // Once the bus has started the server, the run is dialling; a moment later it is inside its script.
    const QString server = QStringLiteral("ZarnikData.Document");
    for (int i = 0; i < 400 && !bus.interface()->isServiceRegistered(server).value(); ++i) QThread::msleep(50);
    ASSERT_TRUE(bus.interface()->isServiceRegistered(server).value()) << "the bus did not start the server";
    QThread::msleep(1500);
    ASSERT_EQ(demo.state(), QProcess::Running) << "the run was over before the server could be taken away";
    if (loss == Loss::ServerKilled) {
        const uint pid = bus.interface()->servicePid(server).value();
        ASSERT_GT(pid, 0u);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    } else {
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        session.StopBus();
    }
    // Far inside the time the program slept on before, when nothing woke it.
    const bool ended = demo.waitForFinished(10000);
    if (!ended) demo.kill();
    demo.waitForFinished();
    const QString out = QString::fromUtf8(demo.readAllStandardOutput());
    const QString err = QString::fromUtf8(demo.readAllStandardError());
    const std::string report = "stdout:\n" + out.toStdString() + "\nstderr:\n" + err.toStdString();
    ASSERT_TRUE(ended) << "the program did not end after its server went away\n" << report;
    EXPECT_EQ(demo.exitCode(), ExitCode::RunFailed) << report;
    EXPECT_FALSE(out.contains(QStringLiteral(">  Fertig!"))) << report;
    EXPECT_TRUE(err.contains(QStringLiteral("nicht mehr erreichbar"))) << report;
    EXPECT_TRUE(err.contains(loss == Loss::ServerKilled ? QStringLiteral("Server hat den Bus verlassen")
                                                        : QStringLiteral("Session-Bus ist abgebrochen")))
        << report;
    if (loss == Loss::ServerKilled) QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
}

INSTANTIATE_TEST_SUITE_P(BothDemos, LostServerTest,
                         testing::Combine(testing::Values(ZARNIK_DEMO_PROGRAM, ZARNIK_DEMO2_PROGRAM),
                                          testing::Values(Loss::ServerKilled, Loss::BusStopped)),
                         [](const testing::TestParamInfo<std::tuple<const char*, Loss>>& info) {
                             return QFileInfo(QString::fromUtf8(std::get<0>(info.param))).fileName().toStdString() +
                                    (std::get<1>(info.param) == Loss::ServerKilled ? "_ServerKilled" : "_BusStopped");
                         });

std::string CaseName(const testing::TestParamInfo<std::tuple<const char*, ExitCase>>& info) {
    return QFileInfo(QString::fromUtf8(std::get<0>(info.param))).fileName().toStdString() + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(BothDemos, UnattendedExitTest,
                         testing::Combine(testing::Values(ZARNIK_DEMO_PROGRAM, ZARNIK_DEMO2_PROGRAM),
                                          testing::ValuesIn(kCases)),
                         CaseName);

// A run that outlasts its time limit is stopped as a person would stop it: Abbruch is
// pressed, the run ends through it, and the program says so and ends with its own code.
class TimeLimitTest : public testing::TestWithParam<const char*> {};

TEST_P(TimeLimitTest, ARunPastItsLimitIsAbortedAndEndsWithItsCode) {
    UserSession session(QStringList{});  // dial-up timing: dialling alone takes longer than the limit
    ASSERT_TRUE(session.Ready()) << "no session bus could be started";
    ASSERT_EQ(session.Run(QStringLiteral(ZARNIK_SERVER_PROGRAM), {QStringLiteral("--regserver")}).exitCode, 0);
    const auto run = session.Run(QString::fromUtf8(GetParam()),
                                 {QStringLiteral("--unattended"), QStringLiteral("--time-limit"), QStringLiteral("1"),
                                  QStringLiteral("--screenshot"), session.Home() + QStringLiteral("/window.png")});
    const std::string report = "stdout:\n" + run.out.toStdString() + "\nstderr:\n" + run.err.toStdString();
    EXPECT_EQ(run.exitCode, ExitCode::TimeLimit) << report;
    EXPECT_FALSE(run.out.contains(QStringLiteral(">  Fertig!"))) << report;
    // The run ended through Abbruch, as the window logs it, and still printed its log and picture.
    EXPECT_TRUE(run.out.contains(QStringLiteral("Abbruch"))) << report;
    EXPECT_TRUE(run.out.contains(QStringLiteral("Bild des Fensters: "))) << report;
    EXPECT_TRUE(run.err.contains(QStringLiteral("Zeitgrenze des Laufs von 1 s ist überschritten; Abbruch wurde gedrückt.")))
        << report;
}

INSTANTIATE_TEST_SUITE_P(BothDemos, TimeLimitTest, testing::Values(ZARNIK_DEMO_PROGRAM, ZARNIK_DEMO2_PROGRAM),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return QFileInfo(QString::fromUtf8(info.param)).fileName().toStdString();
                         });

TEST(UnattendedHelp, NamesEveryExitCode) {
    for (const char* program : {ZARNIK_DEMO_PROGRAM, ZARNIK_DEMO2_PROGRAM}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(program), {QStringLiteral("--help")});
        ASSERT_TRUE(process.waitForFinished(test_support::kHangGuardMs));
        EXPECT_EQ(process.exitCode(), 0);
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        for (int code : {ExitCode::Completed, ExitCode::RunFailed, ExitCode::Usage, ExitCode::ServerRunning,
                         ExitCode::NotInstalled, ExitCode::PictureNotSaved, ExitCode::TimeLimit})
            EXPECT_TRUE(help.contains(QStringLiteral("\n  %1  ").arg(code))) << program << ": " << code;
        EXPECT_TRUE(help.contains(QStringLiteral("--time-limit <Sekunden>"))) << program;
        // A command line that cannot be read is not a failed run.
        for (const QStringList& arguments : {QStringList{QStringLiteral("--no-such-option")},
                                             QStringList{QStringLiteral("--unattended"), QStringLiteral("--time-limit"),
                                                         QStringLiteral("bald")}}) {
            process.start(QString::fromUtf8(program), arguments);
            ASSERT_TRUE(process.waitForFinished(test_support::kHangGuardMs));
            EXPECT_EQ(process.exitCode(), ExitCode::Usage) << program << " " << arguments.join(u' ').toStdString();
        }
    }
}

}  // namespace
