// The transfer control against the real stand-in server on a private session bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "AutomationError.h"
#include "ScriptedServer.h"
#include "ZarnikDataControl.h"

using testing_support::ProcessEventsUntil;

namespace {

constexpr bool kInstant = ZARNIK_E2E_INSTANT;
const char kDemoNumber[] = "0815-4711";
const QString kStation = QStringLiteral(ZARNIK_DEMO_STATION);

// Handles events until the control's request has completed.
bool WaitUntilIdle(TZarnikDataControl& control) {
    return ProcessEventsUntil([&] { return !control.IsBusy(); });
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::pair<int, std::string>> TakeAll(TZarnikDataControl& control) {
    std::vector<std::pair<int, std::string>> entries;
    TZarnikDataFileInfo info;
    for (uint8_t kind; (kind = control.GetNextDirEntry(info)) != DirEntryResult::NoEntry;)
        entries.emplace_back(kind, info.Name);
    return entries;
}

class ControlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(localDir.isValid());
        control = std::make_unique<TZarnikDataControl>();
        control->ChangeLocalDirectory(localDir.path().toStdString());
        ASSERT_TRUE(WaitUntilIdle(*control));
        ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    }

    void ConnectToDemoStation() {
        control->Connect(kDemoNumber, "", "", 5);
        ASSERT_TRUE(WaitUntilIdle(*control));
        ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
        ASSERT_TRUE(control->IsConnected());
    }

    QTemporaryDir localDir;
    std::unique_ptr<TZarnikDataControl> control;
};

}  // namespace

TEST_F(ControlEndToEnd, ConnectsListsChangesDownloadsAndHangsUp) {
    if (!kInstant) GTEST_SKIP() << "runs on the instant server";
    ConnectToDemoStation();
    std::string text;
    control->GetRemoteName(text);
    EXPECT_EQ(text, "ZARNIK!data Demo-Station");
    control->GetRemoteDrives(text);
    EXPECT_EQ(text, "CD");
    EXPECT_TRUE(control->LongFileNamesSupported());

    control->ReadRemoteDirectory();
    ASSERT_TRUE(WaitUntilIdle(*control));
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    // The listing is the station's folder: its folders first, then its files.
    const QDir root(kStation + QStringLiteral("/C"));
    std::vector<std::pair<int, std::string>> expected;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        expected.emplace_back(0, name.toStdString());
    for (const QString& name : root.entryList(QDir::Files, QDir::Name)) expected.emplace_back(1, name.toStdString());
    auto listed = TakeAll(*control);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    control->ChangeRemoteDirectory("tools\\ZDataScr");  // backslashes, any case
    ASSERT_TRUE(WaitUntilIdle(*control));
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    control->GetRemoteDirectory(text);
    EXPECT_NE(QString::fromStdString(text).toUpper().indexOf(QStringLiteral("ZDATASCR")), -1) << text;

    control->Download("ZARSCR32.EXE", false);
    ASSERT_TRUE(WaitUntilIdle(*control));
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    const QByteArray original = ReadAll(kStation + QStringLiteral("/C/TOOLS/ZDATASCR/ZARSCR32.EXE"));
    ASSERT_FALSE(original.isEmpty());
    EXPECT_EQ(ReadAll(localDir.filePath(QStringLiteral("ZARSCR32.EXE"))), original);

    control->Disconnect();
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    EXPECT_FALSE(control->IsConnected());
}

TEST_F(ControlEndToEnd, AnUnknownNumberDoesNotAnswer) {
    if (!kInstant) GTEST_SKIP() << "runs on the instant server";
    control->Connect("0000-0000", "", "", 5);
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_TRUE(control->ErrorOccurred());
    EXPECT_EQ(control->ErrorCode(), 0x40064);
    EXPECT_EQ(control->ErrorText(), "Gegenstelle antwortet nicht");
    EXPECT_FALSE(control->IsConnected());
}

TEST_F(ControlEndToEnd, PathsOutsideTheStationAreRefused) {
    if (!kInstant) GTEST_SKIP() << "runs on the instant server";
    ConnectToDemoStation();
    for (const char* path : {"..\\..\\..", "C:\\..\\..", "\\..\\..\\etc"}) {
        control->ChangeRemoteDirectory(path);
        ASSERT_TRUE(WaitUntilIdle(*control));
        EXPECT_TRUE(control->ErrorOccurred()) << path;
        std::string current;
        control->GetRemoteDirectory(current);
        EXPECT_EQ(current.find(".."), std::string::npos) << current;
    }
    control->Download("../../../etc/passwd", false);
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_TRUE(control->ErrorOccurred());
    EXPECT_TRUE(QDir(localDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ControlEndToEnd, MessagesAfterTheControlIsDestroyedTouchNothing) {
    if (!kInstant) GTEST_SKIP() << "runs on the instant server";
    ConnectToDemoStation();
    control->ReadRemoteDirectory();  // its entries and completion are on their way
    control.reset();
    for (int round = 0; round < 50; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A new control on the same bus still works.
    control = std::make_unique<TZarnikDataControl>();
    ConnectToDemoStation();
}

TEST_F(ControlEndToEnd, IsServerRunningWhileTheServersWindowShows) {
    if (!kInstant) GTEST_SKIP() << "runs on the instant server";
    EXPECT_FALSE(TZarnikDataControl::IsServerRunning());  // an activated server shows no window
    // Let the activated server go, so that the one a person starts serves.
    control.reset();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !bus->isServiceRegistered(QStringLiteral("ZarnikData.Document")).value(); }));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral(ZARNIK_SERVER_PROGRAM), {});
    ASSERT_TRUE(server.waitForStarted());
    EXPECT_TRUE(ProcessEventsUntil([] { return TZarnikDataControl::IsServerRunning(); }));
    server.terminate();
    server.waitForFinished();
    EXPECT_TRUE(ProcessEventsUntil([] { return !TZarnikDataControl::IsServerRunning(); }));
}

TEST_F(ControlEndToEnd, AbortStopsATransferAndLeavesNoPartialFile) {
    if (kInstant) GTEST_SKIP() << "needs a transfer that takes a while";
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    ASSERT_TRUE(WaitUntilIdle(*control));
    control->Download("ZARSCR32.EXE", false);
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    // Let the transfer get going, then stop it.
    int rounds = 0;
    ProcessEventsUntil([&] { return ++rounds > 20; });
    ASSERT_FALSE(control->IsIdle()) << "the transfer ended before it could be aborted";
    control->Abort();  // the completion may already arrive during this call
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_EQ(control->ErrorCode(), 0x4006F);
    EXPECT_TRUE(QDir(localDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ControlEndToEnd, AServerKilledMidRequestMakesTheNextCallRaise) {
    if (kInstant) GTEST_SKIP() << "needs a request that takes a while";
    control->Connect(kDemoNumber, "", "", 5);  // dialling takes about a second
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const uint pid = bus->servicePid(QStringLiteral("ZarnikData.Document")).value();
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(ProcessEventsUntil([&] {
        try {
            control->IsBusy();
            return false;
        } catch (const automation::AutomationError&) {
            return true;
        }
    }));
    EXPECT_THROW(control->Abort(), automation::AutomationError);
    // The next control activates a new server.
    control = std::make_unique<TZarnikDataControl>();
    ConnectToDemoStation();
}
