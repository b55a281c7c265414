// The transfer control against the real stand-in server on a private session bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <numeric>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "AutomationError.h"
#include "HangGuard.h"
#include "ScopedEnvironment.h"
#include "ScriptedServer.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataControlNotifier.h"

using test_support::ProcessEventsUntil;

namespace {

// This file is built twice, against an instant server and one at line speed
// (ZARNIK_E2E_INSTANT); each test is compiled only into the program it runs in,
// so some helpers go unused in one of them.
const char kDemoNumber[] = "0815-4711";
const QString kStation = QStringLiteral(ZARNIK_DEMO_STATION);

// Handles events until the control's request has completed.
bool WaitUntilIdle(TZarnikDataControl& control) {
    // Requests run asynchronously and complete as events are handled, so IsBusy is polled between
    // rounds of event processing.
    return ProcessEventsUntil([&] { return !control.IsBusy(); });
}

// A file that cannot be opened reads as empty.
[[maybe_unused]] QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using test_support::ScopedEnvironment;

// The pid of the server that owns the name on the bus.
[[maybe_unused]] uint ServerPid() {
    return QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("ZarnikData.Document")).value();
}

// Drains the control's listing until NoEntry, pairing each entry's kind with its name; the tests
// expect 0 for a folder and 1 for a file.
[[maybe_unused]] std::vector<std::pair<int, std::string>> TakeAll(TZarnikDataControl& control) {
    std::vector<std::pair<int, std::string>> entries;
    TZarnikDataFileInfo info;
    for (uint8_t kind; (kind = control.GetNextDirEntry(info)) != DirEntryResult::NoEntry;)
        entries.emplace_back(kind, info.Name);
    return entries;
}

// Each test gets a new control whose local folder is a fresh temporary one. SetUp waits for that
// change to complete and fails on any error.
class ControlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(localDir.isValid());
        control = std::make_unique<TZarnikDataControl>();
        control->ChangeLocalDirectory(localDir.path().toStdString());
        ASSERT_TRUE(WaitUntilIdle(*control));
        ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    }

    // Connecting is asynchronous too, so errors and the connected state are read only after the
    // request has completed.
    void ConnectToDemoStation() {
        control->Connect(kDemoNumber, "", "", 5);
        ASSERT_TRUE(WaitUntilIdle(*control));
        ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
        ASSERT_TRUE(control->IsConnected());
    }

    // Declared before control, so the control is destroyed before the folder is removed.
    QTemporaryDir localDir;
    std::unique_ptr<TZarnikDataControl> control;
};

}  // namespace

#if ZARNIK_E2E_INSTANT
// The control tells the server its process's umask as it binds: a downloaded
// file gets the original's permission bits less that umask, as scp gives them.
TEST_F(ControlEndToEnd, ADownloadedFileGetsTheOriginalsBitsLessThisProcesssUmask) {
    // The umask is changed only around the construction, because the control reads it as it binds,
    // and it is put back at once for the rest of the process.
    const mode_t before = ::umask(077);
    auto strict = std::make_unique<TZarnikDataControl>();
    ::umask(before);
    // Each step must complete without error before the next one runs, so the first failing step
    // ends the test.
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { strict->ChangeLocalDirectory(localDir.path().toStdString()); },
             [&] { strict->Connect(kDemoNumber, "", "", 5); },
             [&] { strict->ChangeRemoteDirectory("TOOLS\\ZDATASCR"); },
             [&] { strict->Download("ZARSCR32.EXE", false); }}) {
        step();
        ASSERT_TRUE(WaitUntilIdle(*strict));
        ASSERT_FALSE(strict->ErrorOccurred()) << strict->ErrorText();
    }
    struct stat original {}, arrived {};
    // The remote folder TOOLS\ZDATASCR on drive C is this path under the station folder.
    ASSERT_EQ(::stat(QFile::encodeName(kStation + QStringLiteral("/C/TOOLS/ZDATASCR/ZARSCR32.EXE")).constData(), &original), 0);
    ASSERT_EQ(::stat(QFile::encodeName(localDir.filePath(QStringLiteral("ZARSCR32.EXE"))).constData(), &arrived), 0);
    // Both sides are masked to the permission bits. With umask 077 only the owner's bits survive,
    // so an original 0755 arrives as 0700.
    EXPECT_EQ(arrived.st_mode & 07777, original.st_mode & 0700) << std::oct << (arrived.st_mode & 07777);
}
#endif

#if ZARNIK_E2E_INSTANT
// Many files in one request: each ends with one FileEnded, a missing one among
// them too, then the request with that file's failure. A server that lacks the
// request gets one Copy per name from the control; the signals are the same.
TEST_F(ControlEndToEnd, ManyFilesInOneRequestArriveEachToldOnce) {
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    // Delivers the signals of the requests before, which polling IsBusy may leave pending.
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    QStringList told;
    std::vector<std::tuple<bool, qint32>> finished;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::FileEnded,
                     [&](const QString& name, qint32 result, const QString&, qint64 size) {
                         // Each entry reads as name, whether it failed, and size; the missing file
                         // gives "FEHLT.TXT 1 0".
                         told << QStringLiteral("%1 %2 %3").arg(name).arg(result != 0).arg(size);
                         // Every FileEnded must come before the one RequestFinished.
                         EXPECT_TRUE(finished.empty()) << "a file told after the request ended";
                     });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool ok, qint32 code, const QString&) { finished.emplace_back(ok, code); });
    // The missing file sits between two that exist, and with FilesGoOn the third one still
    // arrives.
    control->DownloadFiles({"LIESMICH.TXT", "FEHLT.TXT", "ZARSCR32.EXE"}, TZarnikDataControl::FilesGoOn);
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    const QString folder = kStation + QStringLiteral("/C/TOOLS/ZDATASCR/");
    QStringList expected = {QStringLiteral("FEHLT.TXT 1 0")};
    for (const QString& name : {QStringLiteral("LIESMICH.TXT"), QStringLiteral("ZARSCR32.EXE")}) {
        expected << QStringLiteral("%1 0 %2").arg(name).arg(QFileInfo(folder + name).size());
        EXPECT_EQ(ReadAll(localDir.filePath(name)), ReadAll(folder + name)) << name.toStdString();
    }
    // Sorted because the order of the files' signals is not checked; expected is already built in
    // that sorted order.
    told.sort();
    EXPECT_EQ(told, expected);
    ASSERT_EQ(finished.size(), 1u);
    // The request as a whole fails because of the missing file, with the same code that ErrorCode
    // reports.
    EXPECT_FALSE(std::get<0>(finished[0]));
    EXPECT_EQ(std::get<1>(finished[0]), control->ErrorCode());
    // No local file is left for the one that was not found.
    EXPECT_FALSE(QFileInfo::exists(localDir.filePath(QStringLiteral("FEHLT.TXT"))));
}
#endif

#if ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, ConnectsListsChangesDownloadsAndHangsUp) {
    ConnectToDemoStation();
    std::string text;
    control->GetRemoteName(text);
    // These are the values the demo station reports: its name, its drives C and D, and support for
    // long file names.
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
    // Both sides are sorted, so only the set of kinds and names must match, not the server's
    // order.
    auto listed = TakeAll(*control);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    control->ChangeRemoteDirectory("tools\\ZDataScr");  // backslashes, any case
    ASSERT_TRUE(WaitUntilIdle(*control));
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    control->GetRemoteDirectory(text);
    // Compared in upper case, since the server may report the folder in its own casing.
    EXPECT_NE(QString::fromStdString(text).toUpper().indexOf(QStringLiteral("ZDATASCR")), -1) << text;

    control->Download("ZARSCR32.EXE", false);
    ASSERT_TRUE(WaitUntilIdle(*control));
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    const QByteArray original = ReadAll(kStation + QStringLiteral("/C/TOOLS/ZDATASCR/ZARSCR32.EXE"));
    ASSERT_FALSE(original.isEmpty());
    // The download must match the station's file byte for byte.
    EXPECT_EQ(ReadAll(localDir.filePath(QStringLiteral("ZARSCR32.EXE"))), original);

    control->Disconnect();
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    EXPECT_FALSE(control->IsConnected());
}
#endif

#if ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, AnUnknownNumberDoesNotAnswer) {
    // A number the demo station does not have.
    control->Connect("0000-0000", "", "", 5);
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_TRUE(control->ErrorOccurred());
    // The failure has a fixed code and German text, and it leaves the control disconnected.
    EXPECT_EQ(control->ErrorCode(), 0x40064);
    EXPECT_EQ(control->ErrorText(), "Gegenstelle antwortet nicht");
    EXPECT_FALSE(control->IsConnected());
}
#endif

#if ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, PathsOutsideTheStationAreRefused) {
    ConnectToDemoStation();
    // Three ways to climb above the station's root: relative, from drive C, and from the root
    // itself.
    for (const char* path : {"..\\..\\..", "C:\\..\\..", "\\..\\..\\etc"}) {
        control->ChangeRemoteDirectory(path);
        ASSERT_TRUE(WaitUntilIdle(*control));
        EXPECT_TRUE(control->ErrorOccurred()) << path;
        std::string current;
        control->GetRemoteDirectory(current);
        // A refused change leaves a current folder with no parent step in it.
        EXPECT_EQ(current.find(".."), std::string::npos) << current;
    }
    // A traversal inside the file name is refused as well.
    control->Download("../../../etc/passwd", false);
    ASSERT_TRUE(WaitUntilIdle(*control));
    EXPECT_TRUE(control->ErrorOccurred());
    // Hidden is included so that no leftover of the refused download goes unseen.
    EXPECT_TRUE(QDir(localDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
#endif

#if ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, MessagesAfterTheControlIsDestroyedTouchNothing) {
    ConnectToDemoStation();
    control->ReadRemoteDirectory();  // its entries and completion are on their way
    // Destroyed while the server is still sending the listing and its completion.
    control.reset();
    // A new control takes the old one's place at once, while the old listing still
    // arrives: none of it may reach the new control.
    control = std::make_unique<TZarnikDataControl>();
    int signalled = 0;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::EntriesQueued, [&] { ++signalled; });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished, [&] { ++signalled; });
    // About a second of event processing, 50 rounds of up to 20 ms each, gives the old control's
    // messages time to arrive.
    for (int round = 0; round < 50; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // None of those messages may be taken as the new control's.
    EXPECT_EQ(signalled, 0);
    EXPECT_TRUE(control->IsIdle());
    EXPECT_FALSE(control->IsConnected());
    EXPECT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    TZarnikDataFileInfo info;
    // The old listing did not land in the new control's entries either.
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
    // And it works.
    ConnectToDemoStation();
}
#endif

#if ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, IsServerRunningWhileTheServersWindowShows) {
    EXPECT_FALSE(TZarnikDataControl::IsServerRunning());  // an activated server shows no window
    // Let the activated server go, so that the one a person starts serves.
    control.reset();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !bus->isServiceRegistered(QStringLiteral("ZarnikData.Document")).value(); }));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the server show its window without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral(ZARNIK_SERVER_PROGRAM), {});
    ASSERT_TRUE(server.waitForStarted());
    // True once the started server is up with its window.
    EXPECT_TRUE(ProcessEventsUntil([] { return TZarnikDataControl::IsServerRunning(); }));
    server.terminate();
    server.waitForFinished();
    // Terminating the server makes IsServerRunning false again.
    EXPECT_TRUE(ProcessEventsUntil([] { return !TZarnikDataControl::IsServerRunning(); }));
}
#endif

#if ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, AFileOf3GiBShowsItsFullSize) {
    QFile big(localDir.filePath(QStringLiteral("BIG.ISO")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64{3} << 30));  // sparse: no 3 GiB written
    big.close();
    control->ReadLocalDirectory();
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    TZarnikDataFileInfo info;
    // The temporary folder holds only this file, so it is the first entry.
    ASSERT_EQ(control->GetNextDirEntry(info), DirEntryResult::File);
    EXPECT_EQ(info.Name, "BIG.ISO");
    // 3 << 30 is 3,221,225,472 bytes; Size reads 0 for it, and FullSize carries the exact size.
    EXPECT_EQ(info.Size, 0);  // does not fit 32 bits
    EXPECT_EQ(info.FullSize, qint64{3} << 30);
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, AbortStopsATransferAndLeavesNoPartialFile) {
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    ASSERT_TRUE(WaitUntilIdle(*control));
    control->Download("ZARSCR32.EXE", false);
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    // Let the transfer get going, then stop it.
    int rounds = 0;
    // About 20 rounds of event processing, so the transfer is under way before the abort.
    ProcessEventsUntil([&] { return ++rounds > 20; });
    // An already finished download would leave nothing to abort, so the test stops here in that
    // case.
    ASSERT_FALSE(control->IsIdle()) << "the transfer ended before it could be aborted";
    control->Abort();  // the completion may already arrive during this call
    ASSERT_TRUE(WaitUntilIdle(*control));
    // An aborted request ends with this fixed code.
    EXPECT_EQ(control->ErrorCode(), 0x4006F);
    // Hidden is included so that a partial file left under a hidden name would be seen too.
    EXPECT_TRUE(QDir(localDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, ADownloadAtLineSpeedReportsItsProgressFromStartToFull) {
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    ASSERT_TRUE(WaitUntilIdle(*control));
    // The original's size, which is the total every progress report must carry.
    const qint64 size = QFileInfo(kStation + QStringLiteral("/C/TOOLS/ZDATASCR/ZARSCR32.EXE")).size();
    std::vector<std::pair<qint64, qint64>> progress;
    bool finished = false;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::TransferProgress, [&](qint64 done, qint64 total) {
        // A report that arrives after RequestFinished fails the test.
        EXPECT_FALSE(finished) << "progress after the end";
        progress.emplace_back(done, total);
    });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool succeeded, qint32, const QString&) {
                         EXPECT_TRUE(succeeded);
                         finished = true;
                     });
    control->Download("ZARSCR32.EXE", false);
    ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    // A hang guard only: the file takes a few seconds on the line.
    const QDeadlineTimer guard(60000);
    while (!finished && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    // From 0 to the whole file, rising, with steps between (the file takes
    // seconds on the line and the control asks four times a second).
    ASSERT_GE(progress.size(), 3u);
    // The first report is 0 of size, and the last is size of size.
    EXPECT_EQ(progress.front(), std::make_pair(qint64(0), size));
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    for (size_t i = 1; i < progress.size(); ++i) {
        // Strictly rising from one report to the next, with the total unchanged.
        EXPECT_GT(progress[i].first, progress[i - 1].first);
        EXPECT_EQ(progress[i].second, size);
    }
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, AServerKilledMidRequestMakesTheNextCallRaise) {
    control->Connect(kDemoNumber, "", "", 5);  // dialling takes about a second
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The pid of the server that now owns the name.
    const uint pid = bus->servicePid(QStringLiteral("ZarnikData.Document")).value();
    ASSERT_GT(pid, 0u);
    // Killed while the Connect request is still running.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // The loss is noticed asynchronously, so IsBusy is polled until it raises.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        try {
            control->IsBusy();
            return false;
        } catch (const automation::AutomationError&) {
            return true;
        }
    }));
    // Once the server is lost, the control's calls keep raising.
    EXPECT_THROW(control->Abort(), automation::AutomationError);
    // The next control activates a new server.
    control = std::make_unique<TZarnikDataControl>();
    ConnectToDemoStation();
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, AServerKilledMidDownloadEndsTheRequestAndTheConnectionBeforeItIsGone) {
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    // Lets the earlier requests finish, so the signals caught below belong to the download alone.
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    QStringList told;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool ok, qint32 code, const QString& text) {
                         told << QStringLiteral("finished %1 %2").arg(ok).arg(code);
                         // The German text says that the connection to the server was lost and,
                         // after that prefix, that the server left the bus.
                         EXPECT_TRUE(text.startsWith(QStringLiteral("Verbindung zum ZARNIK!Data-Server verloren: ")))
                             << text.toStdString();
                         EXPECT_TRUE(text.contains(QStringLiteral("Bus verlassen"))) << text.toStdString();
                     });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::ConnectionChanged,
                     [&](bool connected) { told << QStringLiteral("connection %1").arg(connected); });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::ServerGone,
                     [&](const QString&) { told << QStringLiteral("gone"); });
    control->Download("ZARSCR32.EXE", false);  // at line speed it takes seconds
    ASSERT_FALSE(control->IsIdle());
    // Taken after the download has started, so the kill lands mid-transfer.
    const pid_t pid = static_cast<pid_t>(ServerPid());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return told.contains(QStringLiteral("gone")); }));
    // The order is fixed: the request ends with ServerGoneCode first, then the connection drops,
    // then ServerGone is told.
    EXPECT_EQ(told, (QStringList{QStringLiteral("finished 0 %1").arg(TZarnikDataControl::ServerGoneCode),
                                    QStringLiteral("connection 0"), QStringLiteral("gone")}));
    // The control is left idle and disconnected, with ServerGoneCode as its error.
    EXPECT_TRUE(control->IsIdle());
    EXPECT_FALSE(control->IsConnected());
    EXPECT_EQ(control->ErrorCode(), TZarnikDataControl::ServerGoneCode);
    // Calls that need the server raise from now on, even a wait with a 0 ms bound.
    EXPECT_THROW(control->IsBusy(), automation::AutomationError);
    EXPECT_THROW(control->ReadRemoteDirectory(), automation::AutomationError);
    EXPECT_THROW(control->WaitForCompletion(0), automation::AutomationError);
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, ALongListingArrivesInSeveralBatches) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Enough empty files that the listing does not arrive in one batch.
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        QFile file(folder.filePath(QStringLiteral("f%1.txt").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The files sit in a folder of their own, so the listing holds exactly kFiles entries.
    control->ChangeLocalDirectory(folder.path().toStdString());
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    std::vector<int> batches;
    int finished = 0;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::EntriesQueued, [&](int dirs, int files) {
        // No batch may arrive after the completion.
        EXPECT_EQ(finished, 0) << "entries after the completion";
        batches.push_back(dirs + files);
    });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool succeeded, qint32, const QString& text) {
                         EXPECT_TRUE(succeeded) << text.toStdString();
                         ++finished;
                     });
    control->ReadLocalDirectory();
    ASSERT_TRUE(control->WaitForCompletion(60000));
    EXPECT_EQ(finished, 1);
    // There must be more than one batch, the batches must add up to every file, and all entries
    // must be readable afterwards.
    EXPECT_GT(batches.size(), 1u);
    EXPECT_EQ(std::accumulate(batches.begin(), batches.end(), 0), kFiles);
    EXPECT_EQ(TakeAll(*control).size(), static_cast<size_t>(kFiles));
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, ASlowServerThatAnswersIsWaitedForHoweverLong) {
    // The transfer takes several times the liveness bound; the server answers all along.
    // The liveness question is answered by the server's main thread, which on a loaded
    // machine may wait a few hundred milliseconds for a processor: a bound above that.
    const ScopedEnvironment bound("ZARNIK_AUTOMATION_LIVENESS_MS", "1000");
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    control->Download("ZARSCR32.EXE", false);
    // Polled as the demos poll it; IsBusy must not raise while the server answers.
    QDeadlineTimer hangGuard(test_support::kHangGuardMs);
    bool busy = true;
    while (busy && !hangGuard.hasExpired()) {
        // Each poll must succeed, because an answering server is never counted as frozen, however
        // long the transfer takes.
        ASSERT_NO_THROW(busy = control->IsBusy());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_FALSE(busy);
    EXPECT_FALSE(control->ErrorOccurred()) << control->ErrorText();
    // The transfer did complete.
    EXPECT_TRUE(QFile::exists(localDir.filePath(QStringLiteral("ZARSCR32.EXE"))));
}
#endif

#if !ZARNIK_E2E_INSTANT
TEST_F(ControlEndToEnd, AServerFrozenWhileARequestWaitsMakesTheWaitRaise) {
    const ScopedEnvironment bound("ZARNIK_AUTOMATION_LIVENESS_MS", "1000");
    ConnectToDemoStation();
    control->ChangeRemoteDirectory("TOOLS\\ZDATASCR");
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    // Taken before the download, so that this server can be frozen mid-transfer.
    const pid_t pid = static_cast<pid_t>(ServerPid());
    ASSERT_GT(pid, 0);
    QString gone;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::ServerGone,
                     [&](const QString& reason) { gone = reason; });
    control->Download("ZARSCR32.EXE", false);
    ASSERT_FALSE(control->IsIdle());
    // SIGSTOP keeps the server on the bus while it answers nothing, which only the liveness bound
    // can detect.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // The polling caller: IsBusy raises once the bound has passed (the guard is far above it).
    EXPECT_TRUE(ProcessEventsUntil([&] {
        try {
            control->IsBusy();
            return false;
        } catch (const automation::AutomationError& error) {
            // A frozen server raises NoReply.
            EXPECT_EQ(error.name(), automation::ErrorName::NoReply) << error.what();
            return true;
        }
    }));
    // The waiting caller: the bounded wait raises too instead of sleeping to its bound.
    EXPECT_THROW(control->WaitForCompletion(600000), automation::AutomationError);
    // The ServerGone signal also arrives, carrying a reason.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !gone.isEmpty(); }));
    ::kill(pid, SIGKILL);
    ::kill(pid, SIGCONT);
    // The frozen server is gone and the control is dropped; the wait below makes sure its name is
    // free before the next test.
    control.reset();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !bus->isServiceRegistered(QStringLiteral("ZarnikData.Document")).value(); }));
}
#endif
