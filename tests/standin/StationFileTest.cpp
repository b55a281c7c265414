// The station's files and folders as this machine holds them: what is checked
// is what is read, links are never followed (not even when they are put in
// place while a question waits), and FIFOs never make the server wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <tuple>

#include "FileDescriptor.h"
#include "LineTiming.h"
#include "folder/FolderFileSource.h"
#include "ServerClient.h"
#include "StandinEnvironment.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

const int AccessDenied = 0x40020;

class StationFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(session.create());
        const auto done = session.run(QStringLiteral("Connect"),
                                      {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(done && done->lParam == 0);
        change(Z::Side::ChangeLocal, local.path());
    }
    void TearDown() override { QDir(DemoStation() + QStringLiteral("/C/WECHSEL")).removeRecursively(); }

    void change(int side, const QString& path) {
        const auto done = session.run(QStringLiteral("ChangeDirectory"), {Short(side), path});
        ASSERT_TRUE(done);
        ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    }
    // Copies `name`, whose question 263 the client holds back until `meanwhile` has run.
    std::optional<ReceivedMessage> copyAnsweringLater(const QString& name, const std::function<void()>& meanwhile) {
        return answeringLater(QStringLiteral("Copy"), name, Z::Message::QuestionOverwrite, meanwhile);
    }
    // Runs `method` on `name`; its first question `question` waits until `meanwhile` has run.
    std::optional<ReceivedMessage> answeringLater(const QString& method, const QString& name, qint16 question,
                                                  const std::function<void()>& meanwhile) {
        session.receiver.holdQuestions = true;
        if (session.request(method, {Short(Z::Side::Download), name}) != 0) return std::nullopt;
        if (!QTest::qWaitFor([&] { return session.receiver.count(question) == 1; }, test_support::kHangGuardMs)) {
            ADD_FAILURE() << "question " << question << " did not come";
            return std::nullopt;
        }
        meanwhile();
        session.receiver.answerHeld(Z::QuestionAnswer);
        session.receiver.holdQuestions = false;
        return session.nextCompletion();
    }

    // C:\WECHSEL\INNEN on the station: a folder that tests swap for links.
    const QString folder = DemoStation() + QStringLiteral("/C/WECHSEL/INNEN");
    const QString secret = OutsideFolder() + QStringLiteral("/GEHEIM.TXT");
    ServerSession session;
    QTemporaryDir local;
};

struct SwapCase {
    const char* name;
    // Puts a link to the outside in place of the file or of its folder.
    std::function<void(const QString& folder, const QString& secret)> swap;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapTest : public StationFileTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapTest, WhileTheQuestionWaitsTheFileCheckedIsTheFileRead) {
    // The outside holds a folder that looks like the station's, with the secret in it.
    const QString outsideCopy = OutsideFolder() + QStringLiteral("/INNEN");
    ASSERT_TRUE(QDir().mkpath(outsideCopy));
    ASSERT_TRUE(Write(outsideCopy + QStringLiteral("/GEHEIM.TXT"), Contents(secret)));
    ASSERT_TRUE(Write(folder + QStringLiteral("/GEHEIM.TXT"), "innen\n"));
    ASSERT_TRUE(Write(local.filePath(QStringLiteral("GEHEIM.TXT")), "alt"));
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));

    const auto done = copyAnsweringLater(QStringLiteral("GEHEIM.TXT"), [&] { GetParam().swap(folder, outsideCopy); });
    QDir(outsideCopy).removeRecursively();
    ASSERT_TRUE(done);
    // The file opened when the Copy was taken on is the one delivered.
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("GEHEIM.TXT"))), QByteArray("innen\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, SwapTest,
    ::testing::Values(SwapCase{"TheFile",
                               [](const QString& folder, const QString& outside) {
                                   const QString file = folder + QStringLiteral("/GEHEIM.TXT");
                                   ASSERT_TRUE(QFile::remove(file));
                                   ASSERT_TRUE(QFile::link(outside + QStringLiteral("/GEHEIM.TXT"), file));
                               }},
                      SwapCase{"ItsFolder",
                               [](const QString& folder, const QString& outside) {
                                   ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".alt")));
                                   ASSERT_TRUE(QFile::link(outside, folder));
                               }},
                      // A FIFO would have made the reading wait for a writer, for good.
                      SwapCase{"TheFileForAFifo",
                               [](const QString& folder, const QString&) {
                                   const QString file = folder + QStringLiteral("/GEHEIM.TXT");
                                   ASSERT_TRUE(QFile::remove(file));
                                   ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
                               }}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// A file is read to its real end, and it is the file opened only if its size and
// time are still those seen at open: one that grew or shrank after it was opened
// fails as changed, and the target keeps what it held.
struct ChangeCase {
    const char* name;
    std::function<void(const QString& file)> change;
    const char* reason;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedFileTest : public StationFileTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFileTest, FailsAsChangedAndLeavesTheTargetAlone) {
    const QString file = folder + QStringLiteral("/WECHSEL.DAT");
    ASSERT_TRUE(Write(file, QByteArray(10 * 1024, 'a')));
    ASSERT_TRUE(Write(local.filePath(QStringLiteral("WECHSEL.DAT")), "alt"));
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));

    const auto done = copyAnsweringLater(QStringLiteral("WECHSEL.DAT"), [&] { GetParam().change(file); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0x40001) << qPrintable(Describe(*done));
    EXPECT_EQ(done->vParam.toString(),
              QStringLiteral("Fehler beim Dateitransfer C:\\WECHSEL\\INNEN\\WECHSEL.DAT: die Datei hat sich während "
                             "der Übertragung geändert") + QString::fromUtf8(GetParam().reason));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("WECHSEL.DAT"))), QByteArray("alt"));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("WECHSEL.DAT")});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(ChangeCase{"Grew",
                                 [](const QString& file) {
                                     QFile grown(file);
                                     ASSERT_TRUE(grown.open(QIODevice::Append));
                                     ASSERT_EQ(grown.write(QByteArray(400 * 1024, 'b')), 400 * 1024);
                                 },
                                 " (419.840 statt 10.240 Bytes)"},
                      ChangeCase{"Shrank", [](const QString& file) { ASSERT_TRUE(QFile::resize(file, 1000)); },
                                 " (1.000 statt 10.240 Bytes)"},
                      // The same size, written anew: only its time tells.
                      ChangeCase{"RewrittenAtItsSize",
                                 [](const QString& file) {
                                     QFile rewritten(file);
                                     ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
                                     ASSERT_EQ(rewritten.write(QByteArray(10 * 1024, 'c')), 10 * 1024);
                                     rewritten.close();
                                     const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
                                     ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), later, 0), 0);
                                 },
                                 ""}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A downloaded file gets the original's permission bits (never set-id or sticky)
// less the umask the client told; an overwritten one keeps its own.
struct ModeCase {
    const char* name;
    mode_t original;
    int umask;
    mode_t arrives;
    bool overwrites = false;  // a file of 0640 stands in the target
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DownloadModeTest : public StationFileTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DownloadModeTest, IsTheOriginalsLessTheClientsUmask) {
    const QString file = folder + QStringLiteral("/MODUS.DAT");
    ASSERT_TRUE(Write(file, "#!/bin/sh\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), GetParam().original), 0);
    const QString target = local.filePath(QStringLiteral("MODUS.DAT"));
    if (GetParam().overwrites) {
        ASSERT_TRUE(Write(target, "alt"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    }
    EXPECT_EQ(session.info(Z::Info::ClientUmask, Variant(GetParam().umask)).second, 0);
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));
    const auto done = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("MODUS.DAT")});
    ASSERT_TRUE(done);
    ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    struct stat arrived {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &arrived), 0);
    EXPECT_EQ(arrived.st_mode & 07777, GetParam().arrives) << std::oct << (arrived.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DownloadModeTest,
    ::testing::Values(ModeCase{"Private", 0600, 022, 0600}, ModeCase{"Script", 0755, 022, 0755},
                      ModeCase{"ScriptUnderAStrictUmask", 0755, 077, 0700},
                      ModeCase{"ReadableUnderAStrictUmask", 0644, 077, 0600},
                      ModeCase{"SetIdAndStickyAreDropped", 07755, 0, 0755},
                      ModeCase{"AnOverwrittenFileKeepsItsOwn", 0755, 022, 0640, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(StationFileTest, AUmaskBeyondThePermissionBitsIsRefused) {
    for (const QVariant& bad : {QVariant(01000), QVariant(-1), QVariant(QStringLiteral("022"))})
        EXPECT_EQ(session.info(Z::Info::ClientUmask, Variant(bad)).second >> 16, 2) << qPrintable(bad.toString());
}

TEST_F(StationFileTest, AMoveWhoseOriginalIsGoneOnceTheCopyIsCompleteSucceeds) {
    const QString file = folder + QStringLiteral("/WEG.DAT");
    ASSERT_TRUE(Write(file, "angekommen"));
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));

    const auto done = answeringLater(QStringLiteral("Move"), QStringLiteral("WEG.DAT"), Z::Message::QuestionOther,
                                     [&] { ASSERT_TRUE(QFile::remove(file)); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, 8);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("WEG.DAT"))), QByteArray("angekommen"));
}

TEST_F(StationFileTest, AMoveRemovesNoOtherFileThatTookTheOriginalsNameMeanwhile) {
    const QString file = folder + QStringLiteral("/TAUSCH.DAT");
    ASSERT_TRUE(Write(file, "kopiert"));
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));

    const auto done = answeringLater(QStringLiteral("Move"), QStringLiteral("TAUSCH.DAT"), Z::Message::QuestionOther, [&] {
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(Write(file, "neu da"));
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(Contents(file), QByteArray("neu da"));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("TAUSCH.DAT"))), QByteArray("kopiert"));
}

TEST_F(StationFileTest, LinksOnTheStationAreNeitherListedNorEnteredNorCopiedWhereverTheyLead) {
    // One link leads out, one to a folder of the station, one to a file of it.
    ASSERT_TRUE(Write(folder + QStringLiteral("/DATEI.TXT"), "innen\n"));
    ASSERT_TRUE(QFile::link(OutsideFolder(), folder + QStringLiteral("/AUSSEN")));
    ASSERT_TRUE(QFile::link(DemoStation() + QStringLiteral("/C/TOOLS"), folder + QStringLiteral("/WERKZEUG")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/DATEI.TXT"), folder + QStringLiteral("/VERWEIS.TXT")));
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));

    ASSERT_TRUE(session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}));
    QStringList names;
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
        names << entry.vParam.toString().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(names, QStringList{QStringLiteral("DATEI.TXT")});

    for (const QString& link : {QStringLiteral("AUSSEN"), QStringLiteral("werkzeug"), QStringLiteral("WERKZEUG\\ZDATASCR")})
        EXPECT_EQ(session.request(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeRemote), link}), AccessDenied)
            << qPrintable(link);
    EXPECT_EQ(session.request(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("verweis.txt")}),
              AccessDenied);
    EXPECT_TRUE(QDir(local.path()).isEmpty());
    EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), QStringLiteral("C:\\WECHSEL\\INNEN"));
}

// GetInfo 0x704's answer: the number left out, the names and the reasons.
std::tuple<qlonglong, QStringList, QStringList> LeftOut(ServerSession& session) {
    const auto [value, result] = session.info(Z::Info::LeftOutEntries);
    EXPECT_EQ(result, 0);
    QVariantList parts;
    value.value<QDBusArgument>() >> parts;
    if (parts.size() != 3) {
        ADD_FAILURE() << "GetInfo 0x704 answered " << parts.size() << " values";
        return {};
    }
    return {parts[0].toLongLong(), parts[1].toStringList(), parts[2].toStringList()};
}

TEST_F(StationFileTest, AListingCountsWhatItLeftOutNamesTheFirstThousandAndTheNextListingStartsAfresh) {
    ASSERT_TRUE(Write(folder + QStringLiteral("/DATEI.TXT"), "innen\n"));
    constexpr int Links = 1003;
    for (int i = 0; i < Links; ++i)
        ASSERT_TRUE(QFile::link(QStringLiteral("DATEI.TXT"), folder + QStringLiteral("/V%1.TXT").arg(i, 4, 10, QLatin1Char('0'))));
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    ASSERT_EQ(session.entriesBeforeLastCompletion().size(), size_t(1));
    const auto [count, names, reasons] = LeftOut(session);
    EXPECT_EQ(count, Links);
    EXPECT_EQ(names.size(), 1000);
    EXPECT_EQ(QSet<QString>(names.cbegin(), names.cend()).size(), 1000);
    for (const QString& name : names) EXPECT_TRUE(name.startsWith(QLatin1Char('V'))) << qPrintable(name);
    EXPECT_EQ(reasons.size(), names.size());
    EXPECT_EQ(QSet<QString>(reasons.cbegin(), reasons.cend()),
              QSet<QString>{QStringLiteral("symbolische Verknüpfung (auf der Station nicht verfolgt)")});

    change(Z::Side::ChangeRemote, QStringLiteral(".."));
    ASSERT_TRUE(session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}));
    EXPECT_EQ(LeftOut(session), std::make_tuple(qlonglong(0), QStringList(), QStringList()));
}

TEST_F(StationFileTest, AFolderOnTheWaySwappedForALinkIsNotListed) {
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));
    const QString outsideCopy = OutsideFolder() + QStringLiteral("/INNEN");
    ASSERT_TRUE(QDir().mkpath(outsideCopy));
    ASSERT_TRUE(Write(outsideCopy + QStringLiteral("/GEHEIM.TXT"), "geheim\n"));
    ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".alt")));
    ASSERT_TRUE(QFile::link(outsideCopy, folder));

    const auto done = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    QDir(outsideCopy).removeRecursively();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AccessDenied) << qPrintable(Describe(*done));
    EXPECT_TRUE(session.entriesBeforeLastCompletion().empty());
}

}  // namespace

TEST_F(StationFileTest, AStationFileThatIsAFifoIsRefusedAtOnceWithItsReasonAndStationPath) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/ROHR")).constData(), 0600), 0);
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\WECHSEL\\INNEN"));
    for (const QString& method : {QStringLiteral("Copy"), QStringLiteral("Move")}) {
        const auto done = session.run(method, {Short(Z::Side::Download), QStringLiteral("rohr")});
        ASSERT_TRUE(done) << qPrintable(method);
        EXPECT_EQ(done->lParam, 0x40021) << qPrintable(Describe(*done));
        EXPECT_EQ(done->vParam.toString(),
                  QStringLiteral("Fehler beim Öffnen der Datei C:\\WECHSEL\\INNEN\\ROHR: keine gewöhnliche Datei"));
    }
    EXPECT_TRUE(QDir(local.path()).isEmpty());
}

TEST_F(StationFileTest, AFifoNamedStationIniIsPassedOverAndEveryNumberIsAnswered) {
    // Sorted before the demo station, so that dialling reads it first.
    const QString fifoStation = StationsFolder() + QStringLiteral("/0-rohr");
    ASSERT_TRUE(QDir().mkpath(fifoStation));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoStation + QStringLiteral("/station.ini")).constData(), 0600), 0);
    ASSERT_TRUE(session.run(QStringLiteral("Disconnect")));
    const auto unknown = session.run(QStringLiteral("Connect"), {QStringLiteral("0190-666"), QString(), QString(),
                                                               Short(Z::Mode::Option0Set)});
    const auto demo =
        session.run(QStringLiteral("Connect"), {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
    QDir(fifoStation).removeRecursively();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->lParam, 0x40064) << qPrintable(Describe(*unknown));
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->lParam, 0) << qPrintable(Describe(*demo));
}

// Stations of a test's own beside the demo station, removed afterwards.
class PhoneBookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.create()); }
    void TearDown() override {
        for (const QString& station : made) QDir(station).removeRecursively();
    }
    QString station(const QString& folderName, const QByteArray& ini) {
        const QString folder = StationsFolder() + QLatin1Char('/') + folderName;
        made << folder;
        if (!QDir().mkpath(folder + QStringLiteral("/C")) || !Write(folder + QStringLiteral("/station.ini"), ini))
            ADD_FAILURE() << "cannot make the station " << qPrintable(folderName);
        return folder;
    }
    // The connection's code (0: connected), hanging up again after a success.
    int dial(const QString& number) {
        const auto done =
            session.run(QStringLiteral("Connect"), {number, QString(), QString(), Short(Z::Mode::Option0Set)});
        if (!done) return -1;
        if (done->lParam == 0) {
            name = session.info(Z::Info::RemoteName).first.toString();
            session.run(QStringLiteral("Disconnect"));
        }
        return done->lParam;
    }

    ServerSession session;
    QStringList made;
    QString name;
};

const int NoAnswer = 0x40064;

TEST_F(PhoneBookTest, AStationIniLargerThanTheBoundIsNotReadAndTheOthersAnswer) {
    // A valid number first, then a megabyte of comments.
    station(QStringLiteral("0-gross"),
            QByteArray("Number=0815-9999\nName=Gross\n") + QByteArray("; ").append(QByteArray(1024 * 1024, 'x')));
    EXPECT_EQ(dial(QStringLiteral("0815-9999")), NoAnswer);
    EXPECT_EQ(dial(DemoNumber()), 0);
}

TEST_F(PhoneBookTest, ANameIsCutToItsBoundBeforeItReachesTheBus) {
    station(QStringLiteral("lang"), "Number=0815-7777\nName=" + QByteArray(20000, 'N') + "\n");
    ASSERT_EQ(dial(QStringLiteral("0815-7777")), 0);
    EXPECT_EQ(name, QString(255, QLatin1Char('N')));
}

TEST_F(PhoneBookTest, IsReadAgainWhereAStationIniChangedOrAStationCame) {
    ASSERT_EQ(dial(DemoNumber()), 0);  // read once, before the new station is there
    const QString folder = station(QStringLiteral("neu"), "Number=0815-1111\nName=Neu\n");
    ASSERT_EQ(dial(QStringLiteral("0815-1111")), 0);
    EXPECT_EQ(name, QStringLiteral("Neu"));
    // Written in place, of the same size: the number and name change.
    ASSERT_TRUE(Write(folder + QStringLiteral("/station.ini"), "Number=0815-2222\nName=Alt\n"));
    EXPECT_EQ(dial(QStringLiteral("0815-1111")), NoAnswer);
    ASSERT_EQ(dial(QStringLiteral("0815-2222")), 0);
    EXPECT_EQ(name, QStringLiteral("Alt"));
    // Removed: no answer any more.
    QDir(folder).removeRecursively();
    EXPECT_EQ(dial(QStringLiteral("0815-2222")), NoAnswer);
}

// Deeper than a path the kernel takes in one piece (PATH_MAX), so that the walk
// goes name by name; made and removed by descriptor for the same reason.
class DeepFolderTest : public StationFileTest {
protected:
    static constexpr int Depth = 2100;
    void SetUp() override {
        StationFileTest::SetUp();
        FileDescriptor at(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < Depth && at; ++level) {
            ASSERT_EQ(::mkdirat(at.get(), "T", 0755), 0);
            at = FileDescriptor(::openat(at.get(), "T", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ASSERT_TRUE(at);
        ASSERT_EQ(::write(FileDescriptor(::openat(at.get(), "TIEF.TXT", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).get(),
                          "tief\n", 5),
                  5);
    }
    void TearDown() override {
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder + QStringLiteral("/T")});
        StationFileTest::TearDown();
    }
};

TEST_F(DeepFolderTest, IsEnteredInAnyCaseListedCopiedFromAndLeftAgain) {
    const QString deep = QStringLiteral("C:\\WECHSEL\\INNEN") + QStringLiteral("\\T").repeated(Depth);
    for (const QString& path : {QStringLiteral("\\WECHSEL\\INNEN") + QStringLiteral("\\T").repeated(Depth),
                                QStringLiteral("\\wechsel\\innen") + QStringLiteral("\\t").repeated(Depth)}) {
        change(Z::Side::ChangeRemote, QStringLiteral("C:\\"));
        change(Z::Side::ChangeRemote, path);
        EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), deep);
    }
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    ASSERT_EQ(session.entriesBeforeLastCompletion().size(), 1u);
    EXPECT_EQ(session.entriesBeforeLastCompletion()[0].vParam.toString().section(QLatin1Char('\t'), 0, 0),
              QStringLiteral("TIEF.TXT"));
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("tief.txt")});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("TIEF.TXT"))), QByteArray("tief\n"));

    change(Z::Side::ChangeRemote, QStringLiteral("..\\").repeated(Depth));
    EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), QStringLiteral("C:\\WECHSEL\\INNEN"));
}

// The opening itself, both ways: openat2 where the kernel has it, and one name
// at a time as on kernels without it (which the server takes only there).
struct BeneathCase {
    const char* path;
    int flags;
    int error;  // 0: opens
};

TEST(BeneathOpenTest, FollowsNoLinkAndNeverLeavesTheFolderEitherWay) {
    QTemporaryDir root;
    const QString base = root.filePath(QStringLiteral("base"));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/a/b")));
    ASSERT_TRUE(Write(base + QStringLiteral("/a/b/f.txt"), "x"));
    ASSERT_TRUE(Write(root.filePath(QStringLiteral("outside.txt")), "y"));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/a"), base + QStringLiteral("/la")));
    ASSERT_TRUE(QFile::link(QStringLiteral("f.txt"), base + QStringLiteral("/a/b/lf.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("b"), base + QStringLiteral("/a/lb")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + QStringLiteral("/a/fifo")).constData(), 0600), 0);
    const FileDescriptor folder(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    const BeneathCase cases[] = {
        {"a/b/f.txt", O_RDONLY, 0},
        {"a/b", O_RDONLY | O_DIRECTORY, 0},
        {"a/fifo", O_RDONLY, 0},  // opened at once, without a writer
        {"a/b/lf.txt", O_RDONLY, ELOOP},
        {"a/lb", O_RDONLY | O_DIRECTORY, ELOOP},
        {"la/b/f.txt", O_RDONLY, ELOOP},
        {"a/lb/f.txt", O_RDONLY, ELOOP},
        {"../outside.txt", O_RDONLY, EXDEV},
        {"a/../../outside.txt", O_RDONLY, EXDEV},
        {"/etc/passwd", O_RDONLY, EXDEV},
        {"a/b/none", O_RDONLY, ENOENT},
    };
    for (const auto open : {&BeneathOpen::Open, &BeneathOpen::OpenByNames}) {
        for (const BeneathCase& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (open == &BeneathOpen::Open ? " (openat2)" : " (by names)"));
            errno = 0;
            const FileDescriptor opened = open(folder.get(), QByteArray(c.path), c.flags);
            EXPECT_EQ(opened.isOpen(), c.error == 0);
            if (c.error) EXPECT_EQ(errno, c.error) << std::strerror(errno);
        }
    }
}

namespace {

// A folder station's file is read to its real end: the kernel's files announce
// sizes they do not hold (procfs 0 bytes, sysfs 4,096), and the kernel's copy
// calls may report nothing to copy from them.
struct KernelFile {
    const char* name;
    const char* folder;
    const char* file;
};

void PrintTo(const KernelFile& row, std::ostream* out) { *out << row.name; }

class FolderKernelFileTest : public ::testing::TestWithParam<KernelFile> {};

TEST_P(FolderKernelFileTest, ArrivesAsItReads) {
    const QString path = QString::fromLatin1(GetParam().folder) + QLatin1Char('/') + QString::fromLatin1(GetParam().file);
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no " << qPrintable(path);
    const QByteArray holds = original.readAll();
    FileDescriptor folder(::open(GetParam().folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder && file);
    struct stat status {};
    ASSERT_EQ(::fstat(file.get(), &status), 0);
    ASSERT_NE(status.st_size, holds.size()) << "the file announces what it holds";
    QTemporaryDir target;
    const QString targetPath = target.filePath(QStringLiteral("ziel"));
    FileDescriptor written(::open(QFile::encodeName(targetPath).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(written);

    FolderFileSource source(std::move(file), std::move(folder), QString::fromLatin1(GetParam().file), path, status,
                            LineTiming::Instant());
    QObject context;
    std::optional<std::pair<qint32, QString>> ended;
    source.fill(std::move(written), targetPath, &context, [&](qint32 code, const QString& text) { ended.emplace(code, text); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, test_support::kHangGuardMs));
    EXPECT_EQ(ended->first, 0) << qPrintable(ended->second);
    EXPECT_EQ(Contents(targetPath), holds);
}

INSTANTIATE_TEST_SUITE_P(Files, FolderKernelFileTest,
                         ::testing::Values(KernelFile{"Procfs", "/proc/sys/kernel", "osrelease"},
                                           KernelFile{"Sysfs", "/sys/devices/system/cpu", "online"}),
                         [](const ::testing::TestParamInfo<KernelFile>& info) { return std::string(info.param.name); });

}  // namespace
