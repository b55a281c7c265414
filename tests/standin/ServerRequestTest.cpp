// The server's requests and queries as a client sees them: completions,
// listings, directory changes, downloads and questions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "LocaleDateTime.h"
#include "ServerClient.h"
#include "StandinEnvironment.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

// Literal codes, compared exactly with the lParam of completions.
const int NotFound = 0x4001F;
const int AlreadyExists = 0x40026;
const int NoAnswer = 0x40064;
const int PathInaccessible = 0x4006C;

// Creates the session only. Each test connects itself through connectDemo, and `local` is a fresh
// temporary folder for every test.
class ServerRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.create()); }

    // The connect must complete with ConnectFinished and lParam 0. Describe prints the completion
    // if it does not.
    void connectDemo() {
        const auto done = session.run(QStringLiteral("Connect"),
                                      {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(done);
        ASSERT_EQ(done->message, Z::Message::ConnectFinished);
        ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    }
    void change(int side, const QString& path) {
        const auto done = session.run(QStringLiteral("ChangeDirectory"), {Short(side), path});
        ASSERT_TRUE(done);
        ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    }
    // Runs Copy or Move towards the local side. It returns the completion, or nothing if none
    // arrived.
    std::optional<ReceivedMessage> download(const QString& method, const QString& name) {
        return session.run(method, {Short(Z::Side::Download), name});
    }
    QString remoteDirectory() { return session.info(Z::Info::RemoteDirectory).first.toString(); }

    ServerSession session;
    QTemporaryDir local;
};

TEST_F(ServerRequestTest, ConnectsToTheDemoNumberAndDescribesTheStation) {
    connectDemo();
    EXPECT_EQ(session.info(Z::Info::RemoteName).first.toString(), QStringLiteral("ZARNIK!data Demo-Station"));
    EXPECT_EQ(remoteDirectory(), QStringLiteral("C:\\"));
    // Bit n stands for drive letter n counted from A = 0, so C and D give 4 | 8 = 12.
    EXPECT_EQ(session.info(Z::Info::RemoteDrives).first.toInt(), (1 << 2) | (1 << 3));  // C and D
    EXPECT_TRUE(session.info(Z::Info::LongFileNames).first.toBool());
    // Both the value and the code of the Status query are 0.
    EXPECT_EQ(session.info(Z::Info::Status), std::make_pair(QVariant(0), 0));

    const auto done = session.run(QStringLiteral("Disconnect"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, Z::Message::ConnectionEnded);
    // Once disconnected, the RemoteName query answers with ServerText detail 1 as its code.
    EXPECT_EQ(session.info(Z::Info::RemoteName).second,
              Z::MakeResult(Z::ResultClass::ServerText, 1));  // no connection any more
}

TEST_F(ServerRequestTest, AnUnknownNumberDoesNotAnswer) {
    const auto done = session.run(QStringLiteral("Connect"), {QStringLiteral("0190-666"), QString(), QString(),
                                                              Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, Z::Message::ConnectFinished);
    // A failed connect is still reported through ConnectFinished, with the code in lParam and the
    // text in vParam.
    EXPECT_EQ(done->lParam, NoAnswer);
    EXPECT_EQ(done->vParam.toString(), QStringLiteral("Gegenstelle antwortet nicht"));
    EXPECT_NE(session.info(Z::Info::RemoteName).second, 0);
}

// Each entry line has four TAB-separated fields: name, size with '.' thousands separators, date
// and time. Every file of the station folder must appear exactly once, matching that file's size
// and modification time.
TEST_F(ServerRequestTest, RemoteListingShowsTheStationFolderAsEntryLines) {
    connectDemo();
    change(Z::Side::ChangeRemote, QStringLiteral("TOOLS\\ZDATASCR"));
    const auto done = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, 5);
    EXPECT_EQ(done->lParam, 0);

    const QFileInfoList expected =
        QDir(DemoStation() + QStringLiteral("/C/TOOLS/ZDATASCR")).entryInfoList(QDir::Files, QDir::Name);
    std::map<QString, QStringList> lines;
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion()) {
        EXPECT_EQ(entry.message, Z::Message::FileEntry);
        const QStringList fields = entry.vParam.toString().split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 4) << qPrintable(entry.vParam.toString());
        lines[fields[0]] = fields;
    }
    // `lines` is keyed by name, so this count check also catches a file listed twice or an entry
    // that is no file of the folder.
    ASSERT_EQ(lines.size(), static_cast<size_t>(expected.size()));
    for (const QFileInfo& file : expected) {
        SCOPED_TRACE(file.fileName().toStdString());
        ASSERT_EQ(lines.count(file.fileName()), 1u);
        const QStringList& fields = lines[file.fileName()];
        // Removing the separators turns "40.960" into 40960, which must equal the file's size.
        EXPECT_EQ(QString(fields[1]).remove(QLatin1Char('.')).toLongLong(), file.size());
        // Read back as the control reads it: the locale's short date and long time.
        const QDateTime modified = file.lastModified();
        EXPECT_EQ(platform::ParseDate(fields[2]), platform::EncodeDate(modified.date()));
        EXPECT_EQ(platform::FormatLongTime(platform::EncodeTime(modified.time())), fields[3]);
    }
    EXPECT_EQ(lines[QStringLiteral("ZARSCR32.EXE")][1], QStringLiteral("40.960"));
}

// Folders come as message 1, files as message 2. Since the maps must be equal, any "." or ".."
// entry would fail the check.
TEST_F(ServerRequestTest, ListingsSendFoldersAsOneAndFilesAsTwoAndSkipDots) {
    connectDemo();
    ASSERT_TRUE(session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}));
    std::map<QString, qint16> kinds;
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
        kinds[entry.vParam.toString().section(QLatin1Char('\t'), 0, 0)] = entry.message;
    const std::map<QString, qint16> expected{{QStringLiteral("TOOLS"), 1}, {QStringLiteral("DATEN"), 1},
                                             {QStringLiteral("AUTOEXEC.BAT"), 2}, {QStringLiteral("CONFIG.SYS"), 2}};
    EXPECT_EQ(kinds, expected);

    // The local side lists this machine's folder.
    QDir(local.path()).mkdir(QStringLiteral("sub"));
    QFile(local.filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly);
    change(Z::Side::ChangeLocal, local.path());
    ASSERT_TRUE(session.run(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)}));
    kinds.clear();
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
        kinds[entry.vParam.toString().section(QLatin1Char('\t'), 0, 0)] = entry.message;
    EXPECT_EQ(kinds, (std::map<QString, qint16>{{QStringLiteral("sub"), 1}, {QStringLiteral("a.txt"), 2}}));
}

struct ChangeCase {
    const char* from;
    const char* path;
    const char* expected;
};

class RemoteChangeTest : public ServerRequestTest, public ::testing::WithParamInterface<ChangeCase> {};

// The first change sets the starting folder. The second is then resolved from there, and the
// result is read back in the station's own spelling.
TEST_P(RemoteChangeTest, FollowsTheStationsPathSyntaxInAnyCase) {
    connectDemo();
    change(Z::Side::ChangeRemote, QString::fromUtf8(GetParam().from));
    change(Z::Side::ChangeRemote, QString::fromUtf8(GetParam().path));
    EXPECT_EQ(remoteDirectory(), QString::fromUtf8(GetParam().expected));
}

// Covers lower case, a trailing backslash, a path from the root, "..", "." steps, a change of
// drive and a bare "C:", which gives that drive's root.
INSTANTIATE_TEST_SUITE_P(
    Paths, RemoteChangeTest,
    ::testing::Values(ChangeCase{"C:\\", "TOOLS\\ZDATASCR", "C:\\TOOLS\\ZDATASCR"},
                      ChangeCase{"C:\\", "c:\\tools\\zdatascr\\", "C:\\TOOLS\\ZDATASCR"},
                      ChangeCase{"TOOLS\\ZDATASCR", "\\TOOLS", "C:\\TOOLS"},
                      ChangeCase{"TOOLS\\ZDATASCR", "..", "C:\\TOOLS"},
                      ChangeCase{"TOOLS", ".\\ZDATASCR\\..\\.", "C:\\TOOLS"},
                      ChangeCase{"TOOLS", "d:\\archiv\\1999", "D:\\ARCHIV\\1999"},
                      ChangeCase{"D:\\ARCHIV", "C:", "C:\\"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
        // The index prefix keeps names unique even where TestNameOf gives the same text for two
        // cases.
        return std::to_string(info.index) + "_" +
               test_support::TestNameOf(std::string(info.param.from) + " " + info.param.path);
    });

struct MissingCase {
    const char* method;
    int side;
    const char* argument;
    qint16 completion;
    int code;
};

class MissingTest : public ServerRequestTest, public ::testing::WithParamInterface<MissingCase> {};

// A missing target is not refused by the request itself. Its completion reports the code with a
// nonempty text: message 6 for ChangeDirectory and 7 for Copy. A folder asked for with Copy, or a
// file asked for with ChangeDirectory, is also NotFound.
TEST_P(MissingTest, IsReportedByTheCompletionMessageWithItsText) {
    connectDemo();
    const auto done = session.run(QString::fromUtf8(GetParam().method),
                                  {Short(GetParam().side), QString::fromUtf8(GetParam().argument)});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, GetParam().completion);
    EXPECT_EQ(done->lParam, GetParam().code);
    EXPECT_FALSE(done->vParam.toString().isEmpty());
    // Every case, local ones included, leaves the remote directory at the root.
    EXPECT_EQ(remoteDirectory(), QStringLiteral("C:\\"));
}

INSTANTIATE_TEST_SUITE_P(Things, MissingTest,
                         ::testing::Values(MissingCase{"ChangeDirectory", 2, "NICHTDA", 6, NotFound},
                                           MissingCase{"ChangeDirectory", 2, "AUTOEXEC.BAT", 6, NotFound},
                                           MissingCase{"ChangeDirectory", 2, "Q:\\", 6, PathInaccessible},
                                           MissingCase{"ChangeDirectory", 1, "/gibt/es/nicht", 6, NotFound},
                                           MissingCase{"Copy", 6, "NICHTDA.TXT", 7, NotFound},
                                           MissingCase{"Copy", 6, "TOOLS", 7, NotFound}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::to_string(info.index) + "_" + info.param.method + "_" +
                                    test_support::TestNameOf(info.param.argument);
                         });

// The name is asked in lower case, but the file arrives under the station's own spelling, byte for
// byte, with nothing else in the folder. Since no file of that name existed locally, no overwrite
// question is asked.
TEST_F(ServerRequestTest, DownloadsByteForByteIntoTheLocalFolderAndLeavesNothingElse) {
    connectDemo();
    change(Z::Side::ChangeLocal, local.path());
    // Compared with the canonical path, since the temporary folder's path may run through links,
    // and the server reports the resolved one.
    EXPECT_EQ(session.info(Z::Info::LocalDirectory).first.toString(), QDir(local.path()).canonicalPath());
    change(Z::Side::ChangeRemote, QStringLiteral("TOOLS\\ZDATASCR"));
    const auto done = download(QStringLiteral("Copy"), QStringLiteral("zarscr32.exe"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, 7);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("ZARSCR32.EXE")});
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("ZARSCR32.EXE"))),
              Contents(DemoStation() + QStringLiteral("/C/TOOLS/ZDATASCR/ZARSCR32.EXE")));
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite), 0);
}

struct OverwriteCase {
    qint32 answer;
    int expectedCode;
    bool overwritten;
};

class OverwriteTest : public ServerRequestTest, public ::testing::WithParamInterface<OverwriteCase> {};

// Writes a 3-byte "alt" file where the download will land, and sets the answer the receiver gives
// to the overwrite question. Only answer 4 replaces the contents. Answers 0 and 1 end with
// AlreadyExists and keep "alt".
TEST_P(OverwriteTest, AsksQuestion263AndOverwritesOnlyOnFour) {
    connectDemo();
    change(Z::Side::ChangeLocal, local.path());
    change(Z::Side::ChangeRemote, QStringLiteral("TOOLS\\ZDATASCR"));
    const QString target = local.filePath(QStringLiteral("ZARSCR.INI"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("alt") == 3);
    old.close();
    session.receiver.answers[Z::Message::QuestionOverwrite] = GetParam().answer;

    const auto done = download(QStringLiteral("Copy"), QStringLiteral("ZARSCR.INI"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, GetParam().expectedCode);
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite), 1);
    const QByteArray source = Contents(DemoStation() + QStringLiteral("/C/TOOLS/ZDATASCR/ZARSCR.INI"));
    EXPECT_EQ(Contents(target), GetParam().overwritten ? source : QByteArray("alt"));
    // Exactly one file, so an overwrite must not leave a second file beside the target.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, OverwriteTest,
                         ::testing::Values(OverwriteCase{4, 0, true}, OverwriteCase{0, AlreadyExists, false},
                                           OverwriteCase{1, AlreadyExists, false}),
                         [](const ::testing::TestParamInfo<OverwriteCase>& info) {
                             // Gives names such as "Answer4" from the answer value.
                             return "Answer" + std::to_string(info.param.answer);
                         });

// Each file holds its own name as its contents, so the downloaded bytes show which file was taken.
// A name that differs from any file only in case takes the file with that name in any case.
TEST_F(ServerRequestTest, CopyTakesTheFileOfThatNameElseTheOneDifferingInCaseAlone) {
    // Two files whose names differ in case alone, and one other.
    const QString folder = DemoStation() + QStringLiteral("/C/FALL");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"Gross.TXT", "gross.txt", "klein.txt"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    connectDemo();
    change(Z::Side::ChangeRemote, QStringLiteral("FALL"));
    struct Case {
        const char* asked;
        const char* arrives;  // the name it arrives under, holding that file's own name
    };
    // GROSS.TXT matches neither file exactly and, per this case, arrives as Gross.TXT.
    for (const Case& c : {Case{"gross.txt", "gross.txt"}, Case{"Gross.TXT", "Gross.TXT"},
                          Case{"GROSS.TXT", "Gross.TXT"}, Case{"KLEIN.TXT", "klein.txt"}}) {
        QTemporaryDir target;
        change(Z::Side::ChangeLocal, target.path());
        const auto done = download(QStringLiteral("Copy"), QLatin1String(c.asked));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->lParam, 0) << c.asked << ": " << qPrintable(Describe(*done));
        EXPECT_EQ(Contents(target.filePath(QLatin1String(c.arrives))), QByteArray(c.arrives)) << c.asked;
    }
    // Removes FALL so that other tests' listings of the root of C stay as they expect.
    QDir(folder).removeRecursively();
}

// Move asks question 264 (QuestionOther) before removing the original. With answer 0 the move
// still completes as message 8 with lParam 0, but the original stays. With answer 4 the original
// is gone, and its contents arrive locally.
TEST_F(ServerRequestTest, MoveAsks264BeforeRemovingTheOriginal) {
    connectDemo();
    change(Z::Side::ChangeLocal, local.path());
    change(Z::Side::ChangeRemote, QStringLiteral("D:\\ARCHIV"));
    const QString original = DemoStation() + QStringLiteral("/D/ARCHIV/LIESMICH.TXT");
    const QByteArray contents = Contents(original);

    session.receiver.answers[Z::Message::QuestionOther] = 0;
    auto done = download(QStringLiteral("Move"), QStringLiteral("LIESMICH.TXT"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, 8);
    EXPECT_EQ(done->lParam, 0);
    EXPECT_TRUE(QFileInfo::exists(original));

    session.receiver.answers[Z::Message::QuestionOther] = 4;
    done = download(QStringLiteral("Move"), QStringLiteral("LIESMICH.TXT"));  // 263 answered 4, too
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0);
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("LIESMICH.TXT"))), contents);
    // One 264 question for each of the two moves.
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOther), 2);
}

// With failEverything set, the receiver answers everything with an error, yet connecting and
// changing folders still succeed. The overwrite question then fails the copy with AlreadyExists,
// and the status goes back to 0.
TEST_F(ServerRequestTest, AClientThatAnswersWithErrorsIsServedOn) {
    session.receiver.failEverything = true;
    connectDemo();
    change(Z::Side::ChangeLocal, local.path());
    change(Z::Side::ChangeRemote, QStringLiteral("TOOLS\\ZDATASCR"));
    QFile(local.filePath(QStringLiteral("ZARSCR.INI"))).open(QIODevice::WriteOnly);
    // A question answered with an error counts as "no".
    const auto done = download(QStringLiteral("Copy"), QStringLiteral("ZARSCR.INI"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AlreadyExists);
    EXPECT_EQ(session.info(Z::Info::Status).first.toInt(), 0);
}

}  // namespace
