// Many files in one request (CopyFiles), on a folder station and on a machine
// reached over SSH: a tree arrives byte for byte with its times and modes,
// names that leave either current folder are refused at the call, links lead
// nowhere outside, a Move removes only the originals that arrived, the first
// failure ends the request unless it goes on, and Abort leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include <QDBusArgument>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "SftpFixture.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

// Named: the suite is built as one unit with the other tests, whose names it shares.
namespace many_files {

const QString Number = QStringLiteral("0815-3000");
const int BadArguments = 0x20000;
const int NotFound = 0x4001F;
const int AccessDenied = 0x40020;
const int Kept = 0x40026;
const int Aborted = 0x4006F;
const int NotConnected = 0x30001;
const int Busy = 0x50000;
const qint16 CopyFinished = 7;
const qint16 MoveFinished = 8;
const mode_t ClientMask = 022;

enum class Kind { Folder, Machine };

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(generator.generate());
    return data;
}

QList<qlonglong> Numbers(const QVariant& value) {
    return value.canConvert<QDBusArgument>() ? qdbus_cast<QList<qlonglong>>(value.value<QDBusArgument>())
                                             : value.value<QList<qlonglong>>();
}

class ManyFilesTest : public ::testing::Test {
protected:
    // The station of `kind`, its drive C: at `root`; dialled and the local folder changed to `local`.
    void open(Kind kind, bool instant = true) {
        ASSERT_TRUE(temp.isValid());
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        local = temp.path() + QStringLiteral("/lokal");
        outside = temp.path() + QStringLiteral("/draussen");
        home = temp.path() + QStringLiteral("/home");
        for (const QString& folder : {phoneBook, local, outside, home + QStringLiteral("/.ssh")})
            ASSERT_TRUE(QDir().mkpath(folder));
        if (kind == Kind::Folder) {
            root = phoneBook + QStringLiteral("/ordner/C");
            ASSERT_TRUE(QDir().mkpath(root));
            ASSERT_TRUE(Write(phoneBook + QStringLiteral("/ordner/station.ini"),
                              "Number=" + Number.toUtf8() + "\nName=Ordnerstation\n"));
        } else {
            if (const QString missing = SshServer::MissingTools(); !missing.isEmpty()) GTEST_SKIP() << qPrintable(missing);
            QString error;
            ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
            root = temp.path() + QStringLiteral("/maschine");
            ASSERT_TRUE(QDir().mkpath(root));
            ASSERT_TRUE(sshd.writeStation(phoneBook + QStringLiteral("/maschine"), Number, root,
                                          QStringLiteral("IdentityFile=%1\nHostKey=%2\n")
                                              .arg(sshd.clientKey(), sshd.hostFingerprint())));
        }
        serve(instant);
    }
    void serve(bool instant) {
        QStringList environment{QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook, QStringLiteral("HOME=") + home,
                                QStringLiteral("SSH_AUTH_SOCK=")};
        if (instant) environment << QStringLiteral("ZARNIK_SERVER_INSTANT=1");
        ASSERT_TRUE(server.startServing({QStringLiteral("--activated")}, environment));
        ASSERT_TRUE(session.create());
        const auto connected =
            session.run(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->lParam, 0) << qPrintable(Describe(*connected));
        const auto changed = session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), local});
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
        ASSERT_EQ(session.info(Z::Info::ClientUmask, Variant(static_cast<int>(ClientMask))).second, 0);
    }

    // A file of the station, its folders made, with its mode and modification time.
    void plant(const QString& relative, const QByteArray& data, mode_t mode = 0644, qint64 modified = 1500000000) {
        const QString path = root + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(Write(path, data));
        ASSERT_EQ(::chmod(qPrintable(path), mode), 0);
        const timespec times[2] = {{modified - 100, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, qPrintable(path), times, 0), 0);
    }

    int copyFiles(const QStringList& names, uint flags, int side = Z::Side::Download) {
        const QDBusMessage reply =
            session.call(QString::fromLatin1(Z::Method::CopyFiles),
                         {Short(side), names, QVariant::fromValue<uint>(flags)}, QString::fromLatin1(Z::DocumentFilesInterface));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            ADD_FAILURE() << "CopyFiles: " << qPrintable(reply.errorMessage());
            return INT_MIN;
        }
        return reply.arguments().first().toInt();
    }
    std::optional<ReceivedMessage> run(const QStringList& names, uint flags) {
        const int result = copyFiles(names, flags);
        if (result != 0) {
            ADD_FAILURE() << "CopyFiles refused with 0x" << std::hex << result;
            return std::nullopt;
        }
        return session.nextCompletion();
    }
    // The files told, by path; a path told twice fails.
    std::map<QString, FileEnded> told() const {
        std::map<QString, FileEnded> byPath;
        for (const FileEnded& file : session.receiver.files)
            EXPECT_TRUE(byPath.emplace(file.path, file).second) << "told twice: " << qPrintable(file.path);
        return byPath;
    }
    // Everything below `folder`, relative, folders ending in "/".
    static std::set<QString> Tree(const QString& folder) {
        std::set<QString> entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            entries.insert(QDir(folder).relativeFilePath(entry.filePath()) +
                           (entry.isDir() && !entry.isSymLink() ? QStringLiteral("/") : QString()));
        }
        return entries;
    }
    QList<qlonglong> progress() { return Numbers(session.info(Z::Info::TransferProgress).first); }

    QTemporaryDir temp;
    QString phoneBook, root, local, outside, home;
    SshServer sshd;
    ServerProcess server;
    ServerSession session;
};

class EveryStationTest : public ManyFilesTest, public ::testing::WithParamInterface<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Folder ? "FolderStation" : "Machine";
}

// Named files and a folder walked: the tree arrives byte for byte, each file with
// its original's modification time and permission bits less the client's mask,
// a file of the same name replaced (keeping its own permissions), an empty folder made; every file is told
// once, before the completion, and the progress ends at its totals.
TEST_P(EveryStationTest, ATreeArrivesByteForByteWithItsTimesAndModes) {
    open(GetParam());
    struct Planted {
        const char* path;
        qsizetype size;
        mode_t mode;
        qint64 modified;
    };
    const Planted planted[] = {{"A.TXT", 1000, 0640, 1400000000},
                               {"DATEN/B.BIN", 100 * 1024, 0755, 1410000000},
                               {"DATEN/TIEF/C.TXT", 0, 0600, 1420000000},
                               {"DATEN/TIEF/D.DAT", 300 * 1024 + 7, 0666, 1430000000}};
    qint64 total = 0;
    for (const Planted& file : planted) {
        plant(QString::fromLatin1(file.path), RandomBytes(file.size, quint32(file.size)), file.mode, file.modified);
        total += file.size;
    }
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/LEER")));
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/DATEN")));
    ASSERT_TRUE(Write(local + QStringLiteral("/DATEN/B.BIN"), "die alte Datei"));
    ASSERT_EQ(::chmod(qPrintable(local + QStringLiteral("/DATEN/B.BIN")), 0604), 0);
    EXPECT_EQ(session.info(Z::Info::ManyFiles).second, 0);

    const auto done = run({QStringLiteral("A.TXT"), QStringLiteral("DATEN"), QStringLiteral("LEER")}, Z::FilesFlag::Tree);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, CopyFinished);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));

    const std::map<QString, FileEnded> files = told();
    EXPECT_EQ(files.size(), std::size(planted));
    for (const Planted& file : planted) {
        const QString path = QString::fromLatin1(file.path);
        const QString arrived = local + QLatin1Char('/') + path;
        EXPECT_EQ(Contents(arrived), RandomBytes(file.size, quint32(file.size))) << file.path;
        struct stat status {};
        ASSERT_EQ(::stat(qPrintable(arrived), &status), 0) << file.path;
        EXPECT_EQ(status.st_mtim.tv_sec, file.modified) << file.path;
        // The file replaced keeps its own permissions.
        const mode_t expected = path == QLatin1String("DATEN/B.BIN") ? 0604 : file.mode & ~ClientMask;
        EXPECT_EQ(status.st_mode & 07777, expected) << file.path;
        const auto it = files.find(QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
        ASSERT_NE(it, files.end()) << file.path;
        EXPECT_EQ(it->second.result, 0) << qPrintable(it->second.text);
        EXPECT_EQ(it->second.size, file.size) << file.path;
    }
    EXPECT_EQ(Tree(local), (std::set<QString>{QStringLiteral("A.TXT"), QStringLiteral("DATEN/"),
                                              QStringLiteral("DATEN/B.BIN"), QStringLiteral("DATEN/TIEF/"),
                                              QStringLiteral("DATEN/TIEF/C.TXT"), QStringLiteral("DATEN/TIEF/D.DAT"),
                                              QStringLiteral("LEER/")}));
    // Told before the completion, in batches.
    const std::vector<ReceivedMessage>& messages = session.receiver.messages;
    EXPECT_EQ(messages.back().message, CopyFinished);
    EXPECT_GE(session.receiver.fileBatches, 1);
    EXPECT_EQ(progress(), (QList<qlonglong>{total, total, qlonglong(std::size(planted)), qlonglong(std::size(planted))}));
}

// Links: none on the station is followed out of it, none in the local folder is
// written through; each file they stand in the way of fails with its reason, and
// what a walk meets of them is left out.
TEST_P(EveryStationTest, LinksLeadNowhereOutsideOnEitherSide) {
    open(GetParam());
    const QString elsewhere = temp.path() + QStringLiteral("/anderswo");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(Write(outside + QStringLiteral("/GEHEIM.TXT"), "geheim"));
    ASSERT_TRUE(Write(elsewhere + QStringLiteral("/Z.TXT"), "alt"));
    plant(QStringLiteral("ORDNER/X.TXT"), "x");
    plant(QStringLiteral("ZIEL/Y.TXT"), "y");
    plant(QStringLiteral("Z.TXT"), "z");
    ASSERT_EQ(::symlink(qPrintable(outside + QStringLiteral("/GEHEIM.TXT")), qPrintable(root + QStringLiteral("/AUSSEN.TXT"))), 0);
    ASSERT_EQ(::symlink(qPrintable(outside), qPrintable(root + QStringLiteral("/RAUS"))), 0);
    ASSERT_EQ(::symlink(qPrintable(outside + QStringLiteral("/GEHEIM.TXT")),
                        qPrintable(root + QStringLiteral("/ORDNER/LINK.TXT"))), 0);
    ASSERT_EQ(::symlink(qPrintable(elsewhere), qPrintable(local + QStringLiteral("/ZIEL"))), 0);
    ASSERT_EQ(::symlink(qPrintable(elsewhere + QStringLiteral("/Z.TXT")), qPrintable(local + QStringLiteral("/Z.TXT"))), 0);

    const auto done = run({QStringLiteral("AUSSEN.TXT"), QStringLiteral("RAUS\\GEHEIM.TXT"), QStringLiteral("ORDNER"),
                           QStringLiteral("ZIEL\\Y.TXT"), QStringLiteral("Z.TXT")},
                          Z::FilesFlag::Tree | Z::FilesFlag::GoOn);
    ASSERT_TRUE(done);
    EXPECT_NE(done->lParam, 0);
    const std::map<QString, FileEnded> files = told();
    const std::map<QString, std::pair<int, QString>> expected{
        {QStringLiteral("AUSSEN.TXT"), {AccessDenied, QString()}},
        {QStringLiteral("RAUS\\GEHEIM.TXT"), {AccessDenied, QString()}},
        {QStringLiteral("ORDNER\\X.TXT"), {0, QString()}},
        {QStringLiteral("ZIEL\\Y.TXT"), {Kept, local + QStringLiteral("/ZIEL")}},
        {QStringLiteral("Z.TXT"), {Kept, local + QStringLiteral("/Z.TXT")}}};
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [path, result] : expected) {
        const auto it = files.find(path);
        ASSERT_NE(it, files.end()) << qPrintable(path);
        EXPECT_EQ(it->second.result, result.first) << qPrintable(path) << ": " << qPrintable(it->second.text);
        EXPECT_TRUE(it->second.text.contains(result.second)) << qPrintable(it->second.text);
    }
    EXPECT_EQ(Contents(local + QStringLiteral("/ORDNER/X.TXT")), "x");
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/ORDNER/LINK.TXT")));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/AUSSEN.TXT")));
    EXPECT_EQ(Tree(elsewhere), (std::set<QString>{QStringLiteral("Z.TXT")}));
    EXPECT_EQ(Contents(elsewhere + QStringLiteral("/Z.TXT")), "alt");
    EXPECT_EQ(Tree(outside), (std::set<QString>{QStringLiteral("GEHEIM.TXT")}));
}

// A Move removes each original once its copy is in place, and keeps the one whose
// copy failed (a folder stands at its name).
TEST_P(EveryStationTest, AMoveRemovesTheOriginalsThatArrivedAndKeepsTheOneThatFailed) {
    open(GetParam());
    for (const char* name : {"M/A.TXT", "M/B.TXT", "M/C.TXT"}) plant(QString::fromLatin1(name), name);
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/M/B.TXT")));
    const auto done = run({QStringLiteral("M\\A.TXT"), QStringLiteral("M\\B.TXT"), QStringLiteral("M\\C.TXT")},
                          Z::FilesFlag::Move | Z::FilesFlag::GoOn);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, MoveFinished);
    EXPECT_EQ(done->lParam, Kept) << qPrintable(Describe(*done));
    EXPECT_TRUE(done->vParam.toString().contains(local + QStringLiteral("/M/B.TXT"))) << qPrintable(Describe(*done));
    EXPECT_EQ(Tree(root), (std::set<QString>{QStringLiteral("M/"), QStringLiteral("M/B.TXT")}));
    EXPECT_EQ(Contents(local + QStringLiteral("/M/A.TXT")), "M/A.TXT");
    EXPECT_EQ(Contents(local + QStringLiteral("/M/C.TXT")), "M/C.TXT");
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite) + session.receiver.count(Z::Message::QuestionOther), 0);
}

INSTANTIATE_TEST_SUITE_P(Stations, EveryStationTest, ::testing::Values(Kind::Folder, Kind::Machine), KindName);

// Names that would leave a current folder, and requests that break the rules,
// are refused at the call: nothing is fetched, nothing ends.
struct RefusedRequest {
    const char* name;
    QStringList names;
    uint flags;
    int side;
};

void PrintTo(const RefusedRequest& row, std::ostream* out) { *out << row.name; }

class RefusedRequestTest : public ManyFilesTest, public ::testing::WithParamInterface<RefusedRequest> {};

TEST_P(RefusedRequestTest, IsRefusedAtTheCallAndNothingHappens) {
    open(Kind::Folder);
    plant(QStringLiteral("A.TXT"), "a");
    EXPECT_EQ(copyFiles(GetParam().names, GetParam().flags, GetParam().side), BadArguments);
    // Anything that had started would have ended by the time a request after it is answered.
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->message, 5);
    EXPECT_TRUE(session.receiver.files.empty());
    EXPECT_TRUE(Tree(local).empty());
}

QStringList Many(qsizetype count) { return QStringList(count, QStringLiteral("A.TXT")); }

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequestTest,
    ::testing::Values(RefusedRequest{"Parent", {QStringLiteral("..")}, 0, Z::Side::Download},
                      RefusedRequest{"ParentOnTheWay", {QStringLiteral("A.TXT"), QStringLiteral("X\\..\\..\\A.TXT")}, 0,
                                     Z::Side::Download},
                      RefusedRequest{"Absolute", {QStringLiteral("\\A.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"Drive", {QStringLiteral("C:A.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"DriveAndRoot", {QStringLiteral("C:\\A.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"Empty", {QString()}, 0, Z::Side::Download},
                      RefusedRequest{"EmptyPart", {QStringLiteral("X\\\\A.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"Dot", {QStringLiteral(".")}, Z::FilesFlag::Tree, Z::Side::Download},
                      RefusedRequest{"DotOnTheWay", {QStringLiteral(".\\A.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"ThisMachinesSeparator", {QStringLiteral("X/A.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"Wildcard", {QStringLiteral("*.TXT")}, 0, Z::Side::Download},
                      RefusedRequest{"UnknownFlag", {QStringLiteral("A.TXT")}, 8, Z::Side::Download},
                      RefusedRequest{"UnknownSide", {QStringLiteral("A.TXT")}, 0, 7},
                      // An upload's names leave the local current folder no more than a download's.
                      RefusedRequest{"UploadParent", {QStringLiteral("../A.TXT")}, 0, Z::Side::Upload},
                      RefusedRequest{"MoreThanTheBound", Many(Z::MaxFilesNames + 1), 0, Z::Side::Download}),
    [](const ::testing::TestParamInfo<RefusedRequest>& info) { return std::string(info.param.name); });

TEST_F(ManyFilesTest, NeedsAConnectionAsCopyDoes) {
    open(Kind::Folder);
    plant(QStringLiteral("A.TXT"), "a");
    ASSERT_TRUE(session.run(QStringLiteral("Disconnect")));
    EXPECT_EQ(copyFiles({QStringLiteral("A.TXT")}, 0), NotConnected);
    EXPECT_TRUE(Tree(local).empty());
}

// Without going on, the first failure ends the request: no further file starts.
// Going on, every other file still arrives; the completion names the first failure.
struct GoingOn {
    const char* name;
    uint flags;
    bool lastArrives;
};

void PrintTo(const GoingOn& row, std::ostream* out) { *out << row.name; }

class GoOnTest : public ManyFilesTest, public ::testing::WithParamInterface<GoingOn> {};

TEST_P(GoOnTest, DecidesWhetherFilesAfterAFailureStart) {
    open(Kind::Folder);
    plant(QStringLiteral("A.TXT"), "a");
    plant(QStringLiteral("C.TXT"), "c");
    const auto done = run({QStringLiteral("A.TXT"), QStringLiteral("FEHLT.TXT"), QStringLiteral("C.TXT")},
                          GetParam().flags);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, NotFound) << qPrintable(Describe(*done));
    EXPECT_TRUE(done->vParam.toString().contains(QStringLiteral("FEHLT.TXT"))) << qPrintable(Describe(*done));
    const std::map<QString, FileEnded> files = told();
    EXPECT_EQ(files.at(QStringLiteral("A.TXT")).result, 0);
    EXPECT_EQ(files.at(QStringLiteral("FEHLT.TXT")).result, NotFound);
    EXPECT_EQ(files.count(QStringLiteral("C.TXT")), GetParam().lastArrives ? 1u : 0u);
    EXPECT_EQ(QFileInfo::exists(local + QStringLiteral("/C.TXT")), GetParam().lastArrives);
    EXPECT_EQ(Contents(local + QStringLiteral("/A.TXT")), "a");
}

INSTANTIATE_TEST_SUITE_P(Flags, GoOnTest,
                         ::testing::Values(GoingOn{"StopsAtTheFirstFailure", 0, false},
                                           GoingOn{"GoesOn", Z::FilesFlag::GoOn, true}),
                         [](const ::testing::TestParamInfo<GoingOn>& info) { return std::string(info.param.name); });

// Abort in the middle of a tree ends the request at once; of the files on the
// line none is left, under its name or a temporary one, nor a folder made for
// them alone. What arrived before is whole.
TEST_P(EveryStationTest, AbortInTheMiddleOfATreeLeavesNothingOfTheFilesOnTheLine) {
    // The folder station at the line's rate; the machine with a file that takes long.
    const bool folder = GetParam() == Kind::Folder;
    open(GetParam(), !folder);
    for (int i = 0; i < 12; ++i)
        plant(QStringLiteral("BAUM/T%1/F%2.BIN").arg(i % 3).arg(i), RandomBytes(folder ? 3000 : 5000, quint32(i)));
    if (!folder) {
        QFile large(root + QStringLiteral("/BAUM/T2/GROSS.BIN"));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(qint64(8) << 30));
    }
    ASSERT_EQ(copyFiles({QStringLiteral("BAUM")}, Z::FilesFlag::Tree | Z::FilesFlag::Move), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<qlonglong> now = progress();
            return now.size() == 4 && (folder ? now[2] >= 2 : now[0] > 4 * 1024 * 1024);
        },
        test_support::kHangGuardMs))
        << "the request did not get far enough";
    // As for Copy: one request at a time.
    EXPECT_EQ(copyFiles({QStringLiteral("BAUM")}, Z::FilesFlag::Tree), Busy);
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->lParam, Aborted) << qPrintable(Describe(*aborted));
    // Told are the files that arrived, and a Move's copies in place whose
    // originals were still being removed (Aborted); nothing else is left.
    std::set<QString> expected;
    for (const FileEnded& file : session.receiver.files) {
        ASSERT_TRUE(file.result == 0 || file.result == Aborted) << qPrintable(file.text);
        QString path = QString(file.path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString relative = path;
        expected.insert(path);
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'))) {
            path = path.left(slash);
            expected.insert(path + QLatin1Char('/'));
        }
        const int i = relative.section(QLatin1Char('F'), -1).section(QLatin1Char('.'), 0, 0).toInt();
        EXPECT_EQ(Contents(local + QLatin1Char('/') + relative), RandomBytes(folder ? 3000 : 5000, quint32(i)));
        // A moved file's original went once it was in place.
        if (file.result == 0) EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + relative)) << qPrintable(relative);
    }
    EXPECT_LT(session.receiver.files.size(), 13u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tree(local) == expected; }, test_support::kHangGuardMs));
    const std::set<QString> left = Tree(local);
    for (const QString& entry : left) EXPECT_TRUE(expected.count(entry)) << "left: " << qPrintable(entry);
}

// The machine's sshd killed while many files are on the line: the request ends
// with the line's failure, the connection's end follows, and nothing of the
// files on the line is left.
TEST_F(ManyFilesTest, ALineThatBreaksEndsTheRequestAndLeavesNothingOnTheLine) {
    open(Kind::Machine);
    for (int i = 0; i < 6; ++i) plant(QStringLiteral("BAUM/F%1.BIN").arg(i), RandomBytes(5000, quint32(i)));
    QFile large(root + QStringLiteral("/BAUM/GROSS.BIN"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(qint64(8) << 30));
    ASSERT_EQ(copyFiles({QStringLiteral("BAUM")}, Z::FilesFlag::Tree), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { const QList<qlonglong> now = progress(); return now.size() == 4 && now[0] > 4 * 1024 * 1024; },
                                test_support::kHangGuardMs));
    sshd.stop();
    const auto failed = session.nextCompletion();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, CopyFinished);
    EXPECT_EQ(failed->lParam, 0x40001) << qPrintable(Describe(*failed));
    EXPECT_TRUE(failed->vParam.toString().contains(QStringLiteral("127.0.0.1"))) << qPrintable(Describe(*failed));
    const auto ended = session.nextCompletion();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, 4);
    // The files told arrived; the folder made for them stays only with them.
    std::set<QString> expected;
    for (const FileEnded& file : session.receiver.files) {
        EXPECT_EQ(file.result, 0) << qPrintable(file.text);
        expected.insert(QString(file.path).replace(QLatin1Char('\\'), QLatin1Char('/')));
        expected.insert(QStringLiteral("BAUM/"));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return Tree(local) == expected; }, test_support::kHangGuardMs));
    for (const QString& entry : Tree(local)) EXPECT_TRUE(expected.count(entry)) << "left: " << qPrintable(entry);
}

// The fixture's own files hold bytes 0, 1, …, 255 over and over.
QByteArray Pattern(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(i % 256);
    return data;
}

// A machine whose SFTP server answers every read with at most 1,000 bytes and
// each answer after the next: every byte of many files read at once arrives in
// its place; each file is read to its real end and arrives only if it stayed the
// same; names a station cannot name back are left out whole, never cut.
TEST(ManyFilesFixtureTest, ShortRepliesOutOfOrderStillBringEveryByteOfManyFilesInFlight) {
    if (const QString missing = SftpFixture::MissingTools(); !missing.isEmpty()) GTEST_SKIP() << qPrintable(missing);
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/maschine"), local = temp.path() + QStringLiteral("/lokal"),
                  phoneBook = temp.path() + QStringLiteral("/telefonbuch"), home = temp.path() + QStringLiteral("/home");
    for (const QString& folder : {root, local, phoneBook, home + QStringLiteral("/.ssh")}) ASSERT_TRUE(QDir().mkpath(folder));
    std::map<QString, QByteArray> arrives;
    for (int i = 0; i < 40; ++i) {
        const QString path = QStringLiteral("BAUM/T%1/F%2.BIN").arg(i % 4).arg(i);
        arrives[path] = RandomBytes(QRandomGenerator(quint32(i)).bounded(70000), quint32(i));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(root + QLatin1Char('/') + path).path()));
        ASSERT_TRUE(Write(root + QLatin1Char('/') + path, arrives[path]));
    }
    SftpFixture fixture;
    QString error;
    ASSERT_TRUE(fixture.start(root, 1000, &error, QString(), 0, true)) << qPrintable(error);
    ASSERT_TRUE(fixture.writeStation(phoneBook + QStringLiteral("/maschine"), Number));
    ServerProcess server;
    ServerSession session;
    ASSERT_TRUE(server.startServing({QStringLiteral("--activated")},
                                    {QStringLiteral("ZARNIK_SERVER_INSTANT=1"), QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook,
                                     QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")}));
    ASSERT_TRUE(session.create());
    const auto connected = session.run(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(connected && connected->lParam == 0);
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), local}));
    const QStringList names{QStringLiteral("BAUM"),        QStringLiteral("NAMEN"),    QStringLiteral("KUERZER.BIN"),
                            QStringLiteral("WAECHST.BIN"), QStringLiteral("MEHR.BIN"), QStringLiteral("NULL.BIN"),
                            QStringLiteral("SYSFS.BIN")};
    const QDBusMessage reply = session.call(QString::fromLatin1(Z::Method::CopyFiles),
                                            {Short(Z::Side::Download), names,
                                             QVariant::fromValue<uint>(Z::FilesFlag::Tree | Z::FilesFlag::GoOn)},
                                            QString::fromLatin1(Z::DocumentFilesInterface));
    ASSERT_EQ(reply.arguments().value(0).toInt(), 0) << qPrintable(reply.errorMessage());
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0x40001) << qPrintable(Describe(*done));
    arrives[QStringLiteral("MEHR.BIN")] = Pattern(5000);
    arrives[QStringLiteral("NULL.BIN")] = Pattern(2000);
    arrives[QStringLiteral("SYSFS.BIN")] = Pattern(23);
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("RIESIG.BIN"), QStringLiteral("GROSS.BIN")})
        arrives[QStringLiteral("NAMEN/") + name] = Pattern(3);
    for (const auto& [path, data] : arrives)
        EXPECT_TRUE(Contents(local + QLatin1Char('/') + path) == data) << qPrintable(path) << " arrived changed";
    std::map<QString, FileEnded> told;
    for (const FileEnded& file : session.receiver.files) EXPECT_TRUE(told.emplace(file.path, file).second) << qPrintable(file.path);
    EXPECT_EQ(told.size(), arrives.size() + 2);
    for (const auto& [name, why] : {std::pair{QStringLiteral("KUERZER.BIN"), QStringLiteral("(1.000 statt 10.240 Bytes)")},
                                    std::pair{QStringLiteral("WAECHST.BIN"), QStringLiteral("(3.000 statt 1.000 Bytes)")}}) {
        EXPECT_EQ(told[name].result, 0x40001) << qPrintable(name);
        EXPECT_TRUE(told[name].text.contains(why)) << qPrintable(told[name].text);
        EXPECT_FALSE(QFileInfo::exists(local + QLatin1Char('/') + name)) << qPrintable(name);
    }
    // Left out whole: the name with a NUL byte never arrives cut as another file's.
    // It is named with the folder it lies in, relative to the request's.
    QVariantList leftOut;
    session.info(Z::Info::LeftOutEntries).first.value<QDBusArgument>() >> leftOut;
    ASSERT_EQ(leftOut.size(), 3);
    EXPECT_EQ(leftOut[0].toLongLong(), 3);
    EXPECT_TRUE(leftOut[1].toStringList().contains(QStringLiteral("NAMEN\\a.txt\\x00b")))
        << qPrintable(leftOut[1].toStringList().join(u' '));
}

}  // namespace many_files
