// The transfer control against the stand-in, each kind of request interrupted in
// each way a program or the machine can: every request ends with exactly one
// signal, in order, and the control's state agrees with each signal when it comes.
// Also: every download that arrives tells its progress from 0 to its size and
// keeps the original's modification time, from both kinds of station.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "AutomationError.h"
#include "ScopedEnvironment.h"
#include "ServerProcess.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataControlNotifier.h"

using namespace standin_test;
using test_support::ScopedEnvironment;

namespace {

// Phone-book numbers of the two stations. prepare writes FolderNumber into the folder station's
// station.ini and hands SshNumber to the SSH station, and each Connect dials one of them according
// to the request kind.
const char FolderNumber[] = "0815-3000";
const char SshNumber[] = "0815-3001";
// The code the "refused" signal carries, and ErrorCode holds, when Disconnect is called while a
// request still runs.
constexpr qint32 Busy = 0xFFFC;
// The code the single "finished 0" signal carries after Abort; ErrorCode must hold it when that
// signal arrives.
constexpr qint32 Aborted = 0x4006F;
// The code expected in the finished signal, and in ErrorCode for every recorded signal, once the
// server was killed or frozen.
constexpr qint32 Gone = TZarnikDataControl::ServerGoneCode;
// Hang guards only: nothing here measures how long anything takes.
constexpr int GuardMs = 300000;
// The time the station's files carry, which a download must keep.
const QDateTime StationTime(QDate(2001, 2, 3), QTime(4, 5, 6), QTimeZone::utc());

// Writes the data first and then reopens the file to stamp StationTime, because writing sets the
// modification time to now. It returns false if the write, the open or the stamp fails, and
// creates missing parent folders beforehand.
bool MakeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    if (!Write(path, data)) return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(StationTime, QFileDevice::FileModificationTime);
}

// One signal as the program saw it, with the state the control had then.
struct Told {
    // Formatted by the recording lambda, e.g. "finished 1 0" or "refused 65532"; the three fields
    // after it are read inside the slot, so they hold the control's state as the signal arrived,
    // not after the wait returned.
    QString what;
    bool idle = false;
    bool connected = false;
    qint32 errorCode = 0;
};

enum class Request { Download, FolderListing, SshListing };
// Each of the five interruptions is crossed with each of the three requests, giving fifteen cases.
enum class Interruption { Disconnect, Abort, ServerKilled, ServerFrozenThenAbort, ServerFrozenWhileWaiting };

struct Case {
    Request request;
    Interruption interruption;
};

// Indexes both arrays by enum value, so their order must match the enums; e.g. SshListing (2) with
// Abort (1) gives "SshListing_Abort" before TestNameOf shapes it.
std::string NameOf(const Case& c) {
    static const char* requests[] = {"Download", "FolderListing", "SshListing"};
    static const char* interruptions[] = {"Disconnect", "Abort", "ServerKilled", "ServerFrozenThenAbort",
                                          "ServerFrozenWhileWaiting"};
    return test_support::TestNameOf(std::string(requests[int(c.request)]) + "_" + interruptions[int(c.interruption)]);
}

// Lets gtest print a failing Case by its name rather than its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << NameOf(c); }

// A phone book of two stations: a folder of this machine and, when sshd is
// there, this machine again over SSH. Both have drive C with a folder VIELE of
// many files and a file GROSS.BIN that takes seconds at line speed.
class StationsFixture {
public:
    // Builds the layout under one temporary folder: the local download target, the phone book with
    // the folder station whose drive C holds VIELE and GROSS.BIN, and a home folder with .ssh.
    // Names are five-digit zero-padded, so i = 42 gives D00042.TXT. Each failure sets *error and
    // returns false through the comma expression.
    bool prepare(bool withSsh, QString* error) {
        if (!temp.isValid()) return *error = QStringLiteral("no temporary folder"), false;
        local = temp.path() + QStringLiteral("/lokal");
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        const QString folderStation = phoneBook + QStringLiteral("/ordner");
        drive = folderStation + QStringLiteral("/C");
        home = temp.path() + QStringLiteral("/home");
        for (const QString& folder : {local, home + QStringLiteral("/.ssh"), drive + QStringLiteral("/VIELE")})
            QDir().mkpath(folder);
        for (int i = 0; i < 5000; ++i)
            if (!Write(drive + QStringLiteral("/VIELE/D%1.TXT").arg(i, 5, 10, QLatin1Char('0')), "x"))
                return *error = QStringLiteral("cannot write the files"), false;
        if (!MakeFile(drive + QStringLiteral("/GROSS.BIN"), QByteArray(40000, 'g')))
            return *error = QStringLiteral("cannot write GROSS.BIN"), false;
        if (!Write(folderStation + QStringLiteral("/station.ini"),
                   QStringLiteral("Number=%1\nName=Ordner\n").arg(QLatin1String(FolderNumber)).toUtf8()))
            return *error = QStringLiteral("cannot write the folder station"), false;
        // Without SSH the fixture stops here and sshd is never started.
        if (!withSsh) return true;
        if (!sshd.start(error)) return false;
        // The SSH station points at the same drive folder, so both stations offer exactly the same
        // files.
        return sshd.writeStation(phoneBook + QStringLiteral("/maschine"), QLatin1String(SshNumber), drive,
                                 QStringLiteral("IdentityFile=%1\nHostKey=%2\n")
                                     .arg(sshd.clientKey(), sshd.hostFingerprint()));
    }

    // The server on this phone book, `instant` or at line speed.
    bool serve(bool instant) {
        // HOME points the server at the fixture's own home folder, and SSH_AUTH_SOCK is replaced
        // by an empty value rather than inherited from the test's environment.
        QStringList environment{QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook, QStringLiteral("HOME=") + home,
                                QStringLiteral("SSH_AUTH_SOCK=")};
        if (instant) environment << QStringLiteral("ZARNIK_SERVER_INSTANT=1");
        return server.startServing({QStringLiteral("--activated")}, environment);
    }
    // The process id that the tests send SIGKILL, SIGSTOP and SIGCONT to.
    pid_t serverPid() const { return static_cast<pid_t>(server.process.processId()); }

    QTemporaryDir temp;
    SshServer sshd;
    ServerProcess server;
    QString drive, local, phoneBook, home;
};

class ControlInterruptionTest : public ::testing::TestWithParam<Case> {
protected:
    // The server runs at line speed here, so the request started in the test is still running when
    // it gets interrupted.
    void SetUp() override {
        const bool ssh = GetParam().request == Request::SshListing;
        if (ssh)
            if (const QString missing = SshServer::MissingTools(); !missing.isEmpty()) GTEST_SKIP() << qPrintable(missing);
        QString error;
        ASSERT_TRUE(stations.prepare(ssh, &error)) << qPrintable(error);
        ASSERT_TRUE(stations.serve(false));
        control = std::make_unique<TZarnikDataControl>();
        TZarnikDataControlNotifier* notifier = control->Notifier();
        // Reads IsIdle, IsConnected and ErrorCode inside the slot, so each entry shows the state
        // the program could see at that signal.
        const auto record = [this](const QString& what) {
            told.push_back({what, control->IsIdle(), control->IsConnected(), control->ErrorCode()});
        };
        QObject::connect(notifier, &TZarnikDataControlNotifier::RequestFinished,
                         [record](bool ok, qint32 code, const QString&) {
                             record(QStringLiteral("finished %1 %2").arg(ok).arg(code));
                         });
        QObject::connect(notifier, &TZarnikDataControlNotifier::RequestRefused,
                         [record](qint32 code, const QString&) { record(QStringLiteral("refused %1").arg(code)); });
        QObject::connect(notifier, &TZarnikDataControlNotifier::ConnectionChanged,
                         [record](bool connected) { record(QStringLiteral("connection %1").arg(connected)); });
        QObject::connect(notifier, &TZarnikDataControlNotifier::ServerGone,
                         [record](const QString&) { record(QStringLiteral("gone")); });
        control->ChangeLocalDirectory(stations.local.toStdString());
        ASSERT_TRUE(control->WaitForCompletion(GuardMs));
        control->Connect(ssh ? SshNumber : FolderNumber, "", "", 5);
        ASSERT_TRUE(control->WaitForCompletion(GuardMs));
        ASSERT_TRUE(control->IsConnected()) << control->ErrorText();
        // A download fetches GROSS.BIN from the drive's root; both listings read VIELE and its
        // 5000 files.
        if (GetParam().request == Request::Download) {
            control->ChangeRemoteDirectory("C:\\");
        } else {
            control->ChangeRemoteDirectory("VIELE");
        }
        ASSERT_TRUE(control->WaitForCompletion(GuardMs));
        ASSERT_FALSE(control->ErrorOccurred()) << control->ErrorText();
        // Drops the signals of the setup calls, so the test sees only those of its own request.
        told.clear();
    }

    void TearDown() override {
        // A server stopped with SIGSTOP is resumed, so it is not left stopped when the fixture is
        // destroyed.
        if (frozen) ::kill(stations.serverPid(), SIGCONT);
    }

    // Fails at once if the control is already idle, since every interruption below assumes a
    // request in flight.
    void startRequest() {
        if (GetParam().request == Request::Download)
            control->Download("GROSS.BIN", false);
        else
            control->ReadRemoteDirectory();
        ASSERT_FALSE(control->IsIdle()) << control->ErrorText();
    }

    // Waits as a program does; true when it raised.
    bool WaitRaises() {
        try {
            const QDeadlineTimer guard(GuardMs);
            while (!control->WaitForCompletion(1000) && !guard.hasExpired()) {
            }
            return false;
        } catch (const automation::AutomationError&) {
            return true;
        }
    }

    // Only the signal texts, so a whole sequence can be compared with one EXPECT_EQ.
    QStringList whats() const {
        QStringList list;
        for (const Told& t : told) list << t.what;
        return list;
    }

    StationsFixture stations;
    std::unique_ptr<TZarnikDataControl> control;
    std::vector<Told> told;
    // Set right after SIGSTOP so TearDown knows to send SIGCONT.
    bool frozen = false;
};

TEST_P(ControlInterruptionTest, EachCallEndsOnceAndTheStateAgreesWithEachSignal) {
    const Case c = GetParam();
    startRequest();
    switch (c.interruption) {
        case Interruption::Disconnect: {
            // Refused while the request runs, which goes on to its own end; hanging up after it works.
            control->Disconnect();
            EXPECT_TRUE(control->IsConnected());
            ASSERT_TRUE(control->WaitForCompletion(GuardMs));
            EXPECT_EQ(whats(), (QStringList{QStringLiteral("refused %1").arg(Busy), QStringLiteral("finished 1 0")}));
            // Guarded by the size so the indexing cannot run past the end when the list comparison
            // above has already failed.
            if (told.size() == 2) {
                EXPECT_FALSE(told[0].idle);
                EXPECT_TRUE(told[0].connected);
                EXPECT_EQ(told[0].errorCode, Busy);
                EXPECT_TRUE(told[1].idle);
                EXPECT_TRUE(told[1].connected);
                EXPECT_EQ(told[1].errorCode, 0) << "the error state holds what the signal said";
            }
            // The refused Disconnect did not disturb the download: all 40000 bytes arrived with
            // the station's time.
            if (c.request == Request::Download) {
                const QFileInfo arrived(stations.local + QStringLiteral("/GROSS.BIN"));
                EXPECT_EQ(arrived.size(), 40000);
                EXPECT_EQ(arrived.lastModified().toUTC(), StationTime);
            }
            told.clear();
            control->Disconnect();
            ASSERT_TRUE(control->WaitForCompletion(GuardMs));
            EXPECT_EQ(whats(), (QStringList{QStringLiteral("connection 0"), QStringLiteral("finished 1 0")}));
            for (const Told& t : told) {
                EXPECT_FALSE(t.connected) << qPrintable(t.what);
                EXPECT_TRUE(t.idle) << qPrintable(t.what);
            }
            // And the line is free at once for the next call.
            told.clear();
            // Dials the same station again as setup did, right after hanging up.
            control->Connect(c.request == Request::SshListing ? SshNumber : FolderNumber, "", "", 5);
            ASSERT_TRUE(control->WaitForCompletion(GuardMs));
            EXPECT_EQ(whats(), (QStringList{QStringLiteral("connection 1"), QStringLiteral("finished 1 0")}));
            return;
        }
        case Interruption::Abort: {
            control->Abort();
            ASSERT_TRUE(control->WaitForCompletion(GuardMs));
            EXPECT_EQ(whats(), QStringList{QStringLiteral("finished 0 %1").arg(Aborted)});
            if (told.size() == 1) {
                EXPECT_TRUE(told[0].idle);
                EXPECT_TRUE(told[0].connected);
                EXPECT_EQ(told[0].errorCode, Aborted);
            }
            // Aborted downloads leave no partial file; for the listing cases the file was never
            // asked for, so this holds trivially.
            EXPECT_FALSE(QFile::exists(stations.local + QStringLiteral("/GROSS.BIN")));
            told.clear();
            control->Disconnect();
            ASSERT_TRUE(control->WaitForCompletion(GuardMs));
            EXPECT_EQ(whats(), (QStringList{QStringLiteral("connection 0"), QStringLiteral("finished 1 0")}));
            return;
        }
        // A killed server: the wait must raise, and the signals are checked after the switch.
        case Interruption::ServerKilled:
            ASSERT_EQ(::kill(stations.serverPid(), SIGKILL), 0);
            EXPECT_TRUE(WaitRaises());
            break;
        // Here the server never answers again, yet Abort returns with the control already idle.
        case Interruption::ServerFrozenThenAbort:
            ASSERT_EQ(::kill(stations.serverPid(), SIGSTOP), 0);
            frozen = true;
            // A program's Ctrl-C: Abort neither raises nor waits for the server's
            // bound, and the request has ended when it returns.
            EXPECT_NO_THROW(control->Abort());
            EXPECT_TRUE(control->IsIdle());
            EXPECT_TRUE(WaitRaises());
            break;
        case Interruption::ServerFrozenWhileWaiting: {
            ::kill(stations.serverPid(), SIGSTOP);
            frozen = true;
            // Lowers the liveness bound to one second for this wait only; the variable is restored
            // when the case block ends.
            const ScopedEnvironment bound("ZARNIK_AUTOMATION_LIVENESS_MS", "1000");
            EXPECT_TRUE(WaitRaises());
            break;
        }
    }
    // The signals have come before the wait raised, in this order, and once.
    EXPECT_EQ(whats(), (QStringList{QStringLiteral("finished 0 %1").arg(Gone), QStringLiteral("connection 0"),
                                    QStringLiteral("gone")}));
    // All three signals see the same final state: idle, disconnected, with Gone as the error.
    for (const Told& t : told) {
        EXPECT_TRUE(t.idle) << qPrintable(t.what);
        EXPECT_FALSE(t.connected) << qPrintable(t.what);
        EXPECT_EQ(t.errorCode, Gone) << qPrintable(t.what);
    }
    // Nothing more comes, and every call that needs the server raises.
    QTest::qWait(200);
    EXPECT_EQ(told.size(), 3u);
    // Once the server is gone, even Abort raises, unlike in the frozen case before the server had
    // been declared gone.
    EXPECT_THROW(control->Abort(), automation::AutomationError);
    EXPECT_THROW(control->IsBusy(), automation::AutomationError);
    EXPECT_FALSE(QFile::exists(stations.local + QStringLiteral("/GROSS.BIN")));
}

// Request-major order: all five interruptions of Download first, then FolderListing, then
// SshListing.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Request r : {Request::Download, Request::FolderListing, Request::SshListing})
        for (Interruption i : {Interruption::Disconnect, Interruption::Abort, Interruption::ServerKilled,
                               Interruption::ServerFrozenThenAbort, Interruption::ServerFrozenWhileWaiting})
            cases.push_back({r, i});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Requests, ControlInterruptionTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return NameOf(info.param); });

// --- Every download's progress and time ---

struct DownloadCase {
    // ssh picks the SSH station, otherwise the folder station; size is the byte count of the file
    // that is made and downloaded.
    bool ssh;
    qint64 size;
};

// Prints a case as e.g. "SSH, 22 Bytes" in gtest's failure messages.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << (c.ssh ? "SSH, " : "Ordner, ") << c.size << " Bytes"; }

class DownloadProgressTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadProgressTest, TellsZeroAndTheWholeSizeAndKeepsTheOriginalsTime) {
    const DownloadCase c = GetParam();
    if (c.ssh)
        if (const QString missing = SshServer::MissingTools(); !missing.isEmpty()) GTEST_SKIP() << qPrintable(missing);
    StationsFixture stations;
    QString error;
    ASSERT_TRUE(stations.prepare(c.ssh, &error)) << qPrintable(error);
    // One file per size, e.g. 22 gives DATEI22.BIN and 3 << 20 gives DATEI3145728.BIN.
    const QString name = QStringLiteral("DATEI%1.BIN").arg(c.size);
    ASSERT_TRUE(MakeFile(stations.drive + QLatin1Char('/') + name, QByteArray(c.size, 'z')));
    // Instant: a small file arrives between two of the control's questions.
    ASSERT_TRUE(stations.serve(true));
    TZarnikDataControl control;
    std::vector<std::pair<qint64, qint64>> progress;
    int finished = 0;
    // A progress report that comes after the finished signal fails inside the slot itself.
    QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::TransferProgress, [&](qint64 done, qint64 total) {
        EXPECT_EQ(finished, 0) << "progress after the end";
        progress.emplace_back(done, total);
    });
    QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool, qint32, const QString&) { ++finished; });
    control.ChangeLocalDirectory(stations.local.toStdString());
    ASSERT_TRUE(control.WaitForCompletion(GuardMs));
    control.Connect(c.ssh ? SshNumber : FolderNumber, "", "", 5);
    ASSERT_TRUE(control.WaitForCompletion(GuardMs));
    ASSERT_TRUE(control.IsConnected()) << control.ErrorText();
    // Connect's own finished signal is not counted, so exactly one must come from the download.
    finished = 0;
    control.Download(name.toStdString(), false);
    ASSERT_TRUE(control.WaitForCompletion(GuardMs));
    ASSERT_FALSE(control.ErrorOccurred()) << control.ErrorText();
    EXPECT_EQ(finished, 1);
    ASSERT_FALSE(progress.empty());
    // For size 0 the first and last pairs are both (0, 0), so a single report satisfies both
    // checks.
    EXPECT_EQ(progress.front(), std::make_pair(qint64(0), c.size));
    EXPECT_EQ(progress.back(), std::make_pair(c.size, c.size));
    for (const auto& [done, total] : progress) EXPECT_EQ(total, c.size);
    const QFileInfo arrived(stations.local + QLatin1Char('/') + name);
    EXPECT_EQ(arrived.size(), c.size);
    EXPECT_EQ(arrived.lastModified().toUTC(), StationTime);
}

// Each station gets sizes 0, 22, 500 and 3 << 20 = 3145728 bytes.
INSTANTIATE_TEST_SUITE_P(Files, DownloadProgressTest,
                         ::testing::Values(DownloadCase{false, 0}, DownloadCase{false, 22}, DownloadCase{false, 500},
                                           DownloadCase{false, 3 << 20}, DownloadCase{true, 0},
                                           DownloadCase{true, 22}, DownloadCase{true, 500},
                                           DownloadCase{true, 3 << 20}),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) {
                             // Names such as Folder_0 or Ssh_3145728.
                             return std::string(info.param.ssh ? "Ssh" : "Folder") + "_" +
                                    std::to_string(info.param.size);
                         });

}  // namespace
