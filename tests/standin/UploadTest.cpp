// Uploads onto a folder station and onto a machine over SSH (an sshd of the
// test's own; an SFTP server that fails writes, refuses a folder or lacks
// OpenSSH's extensions): Copy and Move with side 5, CopyFiles with side
// 5. A file arrives byte for byte with its modification time, under its final
// name only once complete; the questions are those of a download; names the
// station cannot hold are refused at the call; no link leads out on either
// side; a folder that refuses writing gives the station's own text; Abort
// leaves nothing of what was on the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <set>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "SftpFixture.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

// Named: the suite is built as one unit with the other tests, whose names it shares.
namespace upload {

const QString Number = QStringLiteral("0815-3100");
const int BadArguments = 0x20000;
const int AccessDenied = 0x40020;
const int Kept = 0x40026;
const int TransferFailed = 0x40001;
const int Aborted = 0x4006F;
const qint16 CopyFinished = 7;
const qint16 MoveFinished = 8;
const qint64 Modified = 1450000000;
const mode_t ClientMask = 027;

// The kinds of station an upload goes to.
enum class Kind { Folder, Machine, Fixture };

std::string KindName(Kind kind) {
    return kind == Kind::Folder ? "FolderStation" : kind == Kind::Machine ? "Machine" : "Fixture";
}

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(generator.generate());
    return data;
}

mode_t Mode(const QString& path) {
    struct stat status {};
    return ::lstat(qPrintable(path), &status) == 0 ? status.st_mode & 07777 : 0;
}

qint64 ModifiedSeconds(const QString& path) {
    struct stat status {};
    return ::lstat(qPrintable(path), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

class UploadTest : public ::testing::Test {
protected:
    // A folder station, its drive C: at `root`, dialled; the local folder `local`.
    // Or a machine reached over SSH: the test's own sshd, or the SFTP fixture
    // (its disk full after `fixtureFullAfter` bytes of a file).
    void open(bool instant = true, bool longFileNames = true, Kind kind = Kind::Folder) {
        ASSERT_TRUE(temp.isValid());
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        local = temp.path() + QStringLiteral("/lokal");
        outside = temp.path() + QStringLiteral("/draussen");
        root = phoneBook + QStringLiteral("/ordner/C");
        const QString home = temp.path() + QStringLiteral("/home");
        for (const QString& folder :
             {phoneBook, local, outside, root, home + QStringLiteral("/.ssh")})
            ASSERT_TRUE(QDir().mkpath(folder));
        if (kind == Kind::Fixture) {
            if (const QString missing = SftpFixture::MissingTools(); !missing.isEmpty())
                GTEST_SKIP() << qPrintable(missing);
            QString error;
            fixture.makeWritable(fixtureFullAfter);
            ASSERT_TRUE(fixture.start(root, 0, &error)) << qPrintable(error);
            ASSERT_TRUE(fixture.writeStation(phoneBook + QStringLiteral("/maschine"), Number));
        } else if (kind == Kind::Machine) {
            if (const QString missing = SshServer::MissingTools(); !missing.isEmpty())
                GTEST_SKIP() << qPrintable(missing);
            QString error;
            ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
            ASSERT_TRUE(sshd.writeStation(phoneBook + QStringLiteral("/maschine"), Number, root,
                                          QStringLiteral("IdentityFile=%1\nHostKey=%2\n")
                                              .arg(sshd.clientKey(), sshd.hostFingerprint())));
        } else {
            ASSERT_TRUE(Write(phoneBook + QStringLiteral("/ordner/station.ini"),
                              "Number=" + Number.toUtf8() + "\nName=Ordnerstation\nLongFileNames=" +
                                  (longFileNames ? "true" : "false") + "\n"));
        }
        QStringList environment{QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook,
                                QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")};
        if (instant) environment << QStringLiteral("ZARNIK_SERVER_INSTANT=1");
        ASSERT_TRUE(server.startServing({QStringLiteral("--activated")}, environment));
        ASSERT_TRUE(session.create());
        const auto connected = session.run(
            QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->lParam, 0) << qPrintable(Describe(*connected));
        const auto changed =
            session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), local});
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
        ASSERT_EQ(session.info(Z::Info::ClientUmask, Variant(static_cast<int>(ClientMask))).second, 0);
    }
    void changeRemote(const QString& path) {
        const auto changed =
            session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeRemote), path});
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
    }

    // A local file, its folders made, with its modification time.
    void plant(const QString& relative, const QByteArray& data, qint64 modified = Modified,
               mode_t mode = 0644) {
        const QString path = local + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(Write(path, data));
        ASSERT_EQ(::chmod(qPrintable(path), mode), 0);
        const timespec times[2] = {{modified - 100, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, qPrintable(path), times, 0), 0);
    }

    int put(const QString& name, bool move = false) {
        return session.request(move ? QStringLiteral("Move") : QStringLiteral("Copy"),
                               {Short(Z::Side::Upload), name});
    }
    int copyFiles(const QStringList& names, uint flags) {
        const QDBusMessage reply =
            session.call(QString::fromLatin1(Z::Method::CopyFiles),
                         {Short(Z::Side::Upload), names, QVariant::fromValue<uint>(flags)},
                         QString::fromLatin1(Z::DocumentFilesInterface));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            ADD_FAILURE() << "CopyFiles: " << qPrintable(reply.errorMessage());
            return INT_MIN;
        }
        return reply.arguments().first().toInt();
    }
    // The files told, by path; a path told twice fails.
    std::map<QString, FileEnded> told() const {
        std::map<QString, FileEnded> byPath;
        for (const FileEnded& file : session.receiver.files)
            EXPECT_TRUE(byPath.emplace(file.path, file).second)
                << "told twice: " << qPrintable(file.path);
        return byPath;
    }
    // Everything below `folder`, hidden entries too, relative; folders end in "/".
    static std::set<QString> Tree(const QString& folder) {
        std::set<QString> entries;
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            entries.insert(QDir(folder).relativeFilePath(entry.filePath()) +
                           (entry.isDir() && !entry.isSymLink() ? QStringLiteral("/") : QString()));
        }
        return entries;
    }
    QList<qlonglong> progress() {
        const QVariant value = session.info(Z::Info::TransferProgress).first;
        return value.canConvert<QDBusArgument>()
                   ? qdbus_cast<QList<qlonglong>>(value.value<QDBusArgument>())
                   : value.value<QList<qlonglong>>();
    }

    QTemporaryDir temp;
    QString phoneBook, root, local, outside;
    SshServer sshd;
    SftpFixture fixture;
    qint64 fixtureFullAfter = -1;  // the fixture's disk is full after that many bytes of a file
    ServerProcess server;
    ServerSession session;
};

// --- one file

struct SingleCase {
    const char* name;
    bool move;
    bool existing;  // the station has a file of the name already
    qint32 answer;  // to the question asked first (263 when existing, else 264)
    int expected;   // the completion's LParam
    bool arrives;   // the station's file is the local one afterwards
    bool originalKept;
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class SingleUploadTest : public UploadTest,
                         public ::testing::WithParamInterface<std::tuple<SingleCase, Kind>> {};

// The file arrives byte for byte with its modification time and, when new, the
// local file's permission bits less the client's mask (a file replaced keeps
// its own); the questions are asked and heeded as a download's; nothing else
// is left on the station.
TEST_P(SingleUploadTest, ArrivesAsADownloadWould) {
    const auto& [c, kind] = GetParam();
    open(true, true, kind);
    const QByteArray data = RandomBytes(3 * 1024 * 1024 + 5, 7);
    plant(QStringLiteral("BERICHT.DAT"), data, Modified, 0754);
    if (c.existing) {
        ASSERT_TRUE(Write(root + QStringLiteral("/BERICHT.DAT"), "die alte Datei"));
        ASSERT_EQ(::chmod(qPrintable(root + QStringLiteral("/BERICHT.DAT")), 0604), 0);
    }
    session.receiver.answers = {{263, c.existing ? c.answer : 4}, {264, c.existing ? 4 : c.answer}};
    ASSERT_EQ(put(QStringLiteral("BERICHT.DAT"), c.move), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, c.move ? MoveFinished : CopyFinished);
    EXPECT_EQ(done->lParam, c.expected) << qPrintable(Describe(*done));
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite), c.existing ? 1 : 0);
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOther), c.move && c.expected == 0 ? 1 : 0);
    if (c.arrives) {
        EXPECT_TRUE(Contents(root + QStringLiteral("/BERICHT.DAT")) == data);
        EXPECT_EQ(ModifiedSeconds(root + QStringLiteral("/BERICHT.DAT")), Modified);
        EXPECT_EQ(Mode(root + QStringLiteral("/BERICHT.DAT")), c.existing ? 0604 : 0754 & ~ClientMask);
        EXPECT_EQ(progress(), (QList<qlonglong>{data.size(), data.size()}));
    } else {
        EXPECT_EQ(Contents(root + QStringLiteral("/BERICHT.DAT")), "die alte Datei");
    }
    EXPECT_EQ(QFileInfo::exists(local + QStringLiteral("/BERICHT.DAT")), c.originalKept);
    EXPECT_EQ(Tree(root), (std::set<QString>{QStringLiteral("BERICHT.DAT")}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleUploadTest,
    ::testing::Combine(::testing::Values(SingleCase{"CopyNew", false, false, 4, 0, true, true},
                                         SingleCase{"CopyReplacing", false, true, 4, 0, true, true},
                                         SingleCase{"CopyNotReplacing", false, true, 0, Kept, false, true},
                                         SingleCase{"MoveRemovingTheOriginal", true, false, 4, 0, true, false},
                                         SingleCase{"MoveKeepingTheOriginal", true, false, 0, 0, true, true}),
                       ::testing::Values(Kind::Folder, Kind::Machine)),
    [](const ::testing::TestParamInfo<std::tuple<SingleCase, Kind>>& info) {
        return std::string(std::get<0>(info.param).name) + "On" + KindName(std::get<1>(info.param));
    });

// Both kinds of station.
class EveryUploadTest : public UploadTest, public ::testing::WithParamInterface<Kind> {};

// While question 264 waits, the station's copy has its final name and the local
// original is still there; it goes once the client agrees.
TEST_P(EveryUploadTest, AMoveKeepsTheOriginalUntilTheStationsCopyHasItsName) {
    open(true, true, GetParam());
    plant(QStringLiteral("A.TXT"), "eins");
    session.receiver.holdQuestions = true;
    ASSERT_EQ(put(QStringLiteral("A.TXT"), true), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session.receiver.count(Z::Message::QuestionOther) == 1; },
                        test_support::kHangGuardMs));
    EXPECT_EQ(Contents(root + QStringLiteral("/A.TXT")), "eins");
    EXPECT_EQ(Contents(local + QStringLiteral("/A.TXT")), "eins");
    session.receiver.answerHeld(4);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/A.TXT")));
    EXPECT_EQ(Contents(root + QStringLiteral("/A.TXT")), "eins");
}

// The station's folder is the local one: its file is refused as its own
// target before any question, and stays as it was.
TEST_F(UploadTest, AFileIsNeverItsOwnTarget) {
    open();
    ASSERT_TRUE(Write(root + QStringLiteral("/A.TXT"), "eins"));
    const auto changed = session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), root});
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
    ASSERT_EQ(put(QStringLiteral("A.TXT"), true), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, Kept) << qPrintable(Describe(*done));
    EXPECT_TRUE(done->vParam.toString().endsWith(QStringLiteral("Quelle und Ziel sind dieselbe Datei")))
        << qPrintable(Describe(*done));
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite) + session.receiver.count(Z::Message::QuestionOther), 0);
    EXPECT_EQ(Contents(root + QStringLiteral("/A.TXT")), "eins");
    EXPECT_EQ(Tree(root), (std::set<QString>{QStringLiteral("A.TXT")}));
}

// --- many files

// A nested local tree with flag 2: every file arrives byte for byte with its
// time, the folders are made on the station (an empty one too), each file is
// told once with its local path, and a Move removes the originals that arrived.
class TreeUploadTest : public UploadTest, public ::testing::WithParamInterface<std::tuple<bool, Kind>> {};

TEST_P(TreeUploadTest, ANestedTreeArrivesByteForByteWithItsTimes) {
    const auto [move, kind] = GetParam();
    open(true, true, kind);
    const std::map<QString, qsizetype> planted{
        {QStringLiteral("A.TXT"), 1000},
        {QStringLiteral("daten/B.BIN"), 100 * 1024},
        {QStringLiteral("daten/tief/C.TXT"), 0},
        {QStringLiteral("daten/tief/D.DAT"), 300 * 1024 + 7}};
    qint64 total = 0, i = 0;
    for (const auto& [path, size] : planted) {
        plant(path, RandomBytes(size, quint32(size)), Modified + 10 * i++);
        total += size;
    }
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/leer")));
    ASSERT_TRUE(Write(root + QStringLiteral("/A.TXT"), "die alte Datei"));
    ASSERT_EQ(copyFiles({QStringLiteral("A.TXT"), QStringLiteral("daten"), QStringLiteral("leer")},
                        Z::FilesFlag::Tree | (move ? Z::FilesFlag::Move : 0)),
              0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, move ? MoveFinished : CopyFinished);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    const std::map<QString, FileEnded> files = told();
    EXPECT_EQ(files.size(), planted.size());
    i = 0;
    for (const auto& [path, size] : planted) {
        const auto it = files.find(path);
        ASSERT_NE(it, files.end()) << qPrintable(path);
        EXPECT_EQ(it->second.result, 0) << qPrintable(it->second.text);
        EXPECT_EQ(it->second.size, size);
        EXPECT_TRUE(Contents(root + QLatin1Char('/') + path) == RandomBytes(size, quint32(size)))
            << qPrintable(path);
        EXPECT_EQ(ModifiedSeconds(root + QLatin1Char('/') + path), Modified + 10 * i++)
            << qPrintable(path);
        EXPECT_EQ(QFileInfo::exists(local + QLatin1Char('/') + path), !move) << qPrintable(path);
    }
    EXPECT_EQ(Tree(root),
              (std::set<QString>{QStringLiteral("A.TXT"), QStringLiteral("daten/"),
                                 QStringLiteral("daten/B.BIN"), QStringLiteral("daten/tief/"),
                                 QStringLiteral("daten/tief/C.TXT"),
                                 QStringLiteral("daten/tief/D.DAT"), QStringLiteral("leer/")}));
    EXPECT_EQ(progress(), (QList<qlonglong>{total, total, 4, 4}));
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite) +
                  session.receiver.count(Z::Message::QuestionOther),
              0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TreeUploadTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Kind::Folder, Kind::Machine)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Kind>>& info) {
                             return std::string(std::get<0>(info.param) ? "Move" : "Copy") + "On" +
                                    KindName(std::get<1>(info.param));
                         });

// --- refused at the call

struct RefusedCase {
    const char* name;
    bool many;
    QStringList names;
    bool longFileNames = true;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedUploadTest : public UploadTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedUploadTest, IsRefusedAtTheCallAndNothingHappens) {
    const RefusedCase& c = GetParam();
    open(true, c.longFileNames);
    plant(QStringLiteral("a/langer Name.txt"), "x");
    plant(QStringLiteral("KURZ.TXT"), "x");
    const int result = c.many ? copyFiles(c.names, Z::FilesFlag::Tree) : put(c.names.value(0));
    EXPECT_EQ(result, BadArguments);
    QTest::qWait(300);
    EXPECT_EQ(session.receiver.count(CopyFinished) + session.receiver.count(MoveFinished), 0);
    EXPECT_TRUE(Tree(root).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedUploadTest,
    ::testing::Values(
        RefusedCase{"OneAbove", false, {QStringLiteral("..")}},
        RefusedCase{"OneWithPath", false, {QStringLiteral("a/langer Name.txt")}},
        RefusedCase{"OneEmpty", false, {QString()}},
        RefusedCase{"OneLongOnAShortStation", false, {QStringLiteral("langer Name.txt")}, false},
        RefusedCase{"ManyAbove", true, {QStringLiteral("KURZ.TXT"), QStringLiteral("a/../../x")}},
        RefusedCase{"ManyAbsolute", true, {QStringLiteral("/etc/passwd")}},
        RefusedCase{"ManyEmpty", true, {QString()}},
        RefusedCase{"ManyOnADrive", true, {QStringLiteral("C:/x")}},
        RefusedCase{"ManyLongOnAShortStation",
                    true,
                    {QStringLiteral("KURZ.TXT"), QStringLiteral("a/langer Name.txt")},
                    false}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A station without long file names takes 8.3 names, and leaves out of a walk
// what it cannot hold, telling it.
TEST_F(UploadTest, AShortNameStationTakesShortNamesAndLeavesOutLongOnes) {
    open(true, false);
    plant(QStringLiteral("BAUM/KURZ.TXT"), "kurz");
    plant(QStringLiteral("BAUM/langer Name.txt"), "lang");
    ASSERT_EQ(copyFiles({QStringLiteral("BAUM")}, Z::FilesFlag::Tree), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(Tree(root),
              (std::set<QString>{QStringLiteral("BAUM/"), QStringLiteral("BAUM/KURZ.TXT")}));
    QVariantList leftOut;
    session.info(Z::Info::LeftOutEntries).first.value<QDBusArgument>() >> leftOut;
    ASSERT_EQ(leftOut.size(), 3);
    EXPECT_EQ(leftOut[0].toLongLong(), 1);
    // Named as PutFiles names the files: the local path, with "/".
    EXPECT_EQ(leftOut[1].toStringList(), QStringList{QStringLiteral("BAUM/langer Name.txt")});
}

// --- links

// A link on the station is never written through nor replaced, wherever it
// leads; a link in the local tree is never read.
TEST_P(EveryUploadTest, NoLinkLeadsOutOnEitherSide) {
    open(true, true, GetParam());
    ASSERT_TRUE(Write(outside + QStringLiteral("/GEHEIM.TXT"), "geheim"));
    ASSERT_EQ(::symlink(qPrintable(outside + QStringLiteral("/GEHEIM.TXT")),
                        qPrintable(root + QStringLiteral("/ZIEL.TXT"))),
              0);
    ASSERT_EQ(::symlink(qPrintable(outside), qPrintable(root + QStringLiteral("/RAUS"))), 0);
    plant(QStringLiteral("ZIEL.TXT"), "neu");
    plant(QStringLiteral("RAUS/X.TXT"), "neu");
    plant(QStringLiteral("BAUM/A.TXT"), "a");
    ASSERT_EQ(::symlink(qPrintable(outside + QStringLiteral("/GEHEIM.TXT")),
                        qPrintable(local + QStringLiteral("/BAUM/LINK.TXT"))),
              0);
    ASSERT_EQ(::symlink(qPrintable(outside), qPrintable(local + QStringLiteral("/BAUM/RAUS"))), 0);
    ASSERT_EQ(::symlink(qPrintable(outside + QStringLiteral("/GEHEIM.TXT")),
                        qPrintable(local + QStringLiteral("/LINK.TXT"))),
              0);

    // One file: onto a link on the station, and a local link.
    ASSERT_EQ(put(QStringLiteral("ZIEL.TXT")), 0);
    auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, Kept) << qPrintable(Describe(*done));
    ASSERT_EQ(put(QStringLiteral("LINK.TXT")), 0);
    done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AccessDenied) << qPrintable(Describe(*done));

    // Many files: through a linked folder on the station, and a tree holding links.
    ASSERT_EQ(copyFiles({QStringLiteral("ZIEL.TXT"), QStringLiteral("RAUS/X.TXT"),
                         QStringLiteral("BAUM")},
                        Z::FilesFlag::Tree | Z::FilesFlag::GoOn),
              0);
    done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, Kept) << qPrintable(Describe(*done));
    const std::map<QString, FileEnded> files = told();
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at(QStringLiteral("ZIEL.TXT")).result, Kept);
    EXPECT_EQ(files.at(QStringLiteral("RAUS/X.TXT")).result, Kept);
    EXPECT_EQ(files.at(QStringLiteral("BAUM/A.TXT")).result, 0);

    EXPECT_EQ(Tree(outside), (std::set<QString>{QStringLiteral("GEHEIM.TXT")}));
    EXPECT_EQ(Contents(outside + QStringLiteral("/GEHEIM.TXT")), "geheim");
    EXPECT_EQ(Tree(root), (std::set<QString>{QStringLiteral("BAUM/"), QStringLiteral("BAUM/A.TXT"),
                                             QStringLiteral("RAUS"), QStringLiteral("ZIEL.TXT")}));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/ZIEL.TXT")).isSymLink());
}

// The station's current folder turned into a link leading out of the drive
// after the client changed into it: a machine's upload finds its folder again
// and refuses it; nothing is written outside.
TEST_F(UploadTest, AMachinesFolderThatBecameALinkLeadingOutIsRefused) {
    open(true, true, Kind::Machine);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/ZIEL")));
    changeRemote(QStringLiteral("C:\\ZIEL"));
    ASSERT_TRUE(QDir(root).rmdir(QStringLiteral("ZIEL")));
    ASSERT_EQ(::symlink(qPrintable(outside), qPrintable(root + QStringLiteral("/ZIEL"))), 0);
    plant(QStringLiteral("A.TXT"), "a");
    plant(QStringLiteral("BAUM/B.TXT"), "b");
    ASSERT_EQ(put(QStringLiteral("A.TXT")), 0);
    auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AccessDenied) << qPrintable(Describe(*done));
    ASSERT_EQ(copyFiles({QStringLiteral("A.TXT"), QStringLiteral("BAUM")}, Z::FilesFlag::Tree | Z::FilesFlag::GoOn), 0);
    done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AccessDenied) << qPrintable(Describe(*done));
    EXPECT_TRUE(Tree(outside).empty());
    EXPECT_EQ(Contents(local + QStringLiteral("/A.TXT")), "a");
}

// --- a server that fails writes

// A server whose disk is full after 100,000 bytes of a file: the file fails,
// and neither its part nor its temporary file is left; a file of the name
// that was there stays as it was. The server offers neither posix-rename nor
// fsync: the files that fit still arrive, a file there replaced.
TEST_F(UploadTest, AServerThatFailsAWriteLeavesNoFileUnderTheFinalName) {
    fixtureFullAfter = 100000;
    open(true, true, Kind::Fixture);
    const QByteArray large = RandomBytes(300 * 1024, 5);
    plant(QStringLiteral("GROSS.BIN"), large);
    plant(QStringLiteral("KLEIN.TXT"), "klein", Modified + 5);
    ASSERT_TRUE(Write(root + QStringLiteral("/GROSS.BIN"), "die alte Datei"));
    ASSERT_TRUE(Write(root + QStringLiteral("/KLEIN.TXT"), "die alte kleine Datei"));
    ASSERT_EQ(put(QStringLiteral("GROSS.BIN")), 0);
    auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, TransferFailed) << qPrintable(Describe(*done));
    EXPECT_EQ(Tree(root), (std::set<QString>{QStringLiteral("GROSS.BIN"), QStringLiteral("KLEIN.TXT")}));
    EXPECT_EQ(Contents(root + QStringLiteral("/GROSS.BIN")), "die alte Datei");

    ASSERT_EQ(copyFiles({QStringLiteral("GROSS.BIN"), QStringLiteral("KLEIN.TXT")}, Z::FilesFlag::GoOn), 0);
    done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, TransferFailed) << qPrintable(Describe(*done));
    const std::map<QString, FileEnded> files = told();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(QStringLiteral("GROSS.BIN")).result, TransferFailed);
    EXPECT_EQ(files.at(QStringLiteral("KLEIN.TXT")).result, 0) << qPrintable(files.at(QStringLiteral("KLEIN.TXT")).text);
    EXPECT_EQ(Tree(root), (std::set<QString>{QStringLiteral("GROSS.BIN"), QStringLiteral("KLEIN.TXT")}));
    EXPECT_EQ(Contents(root + QStringLiteral("/GROSS.BIN")), "die alte Datei");
    EXPECT_EQ(Contents(root + QStringLiteral("/KLEIN.TXT")), "klein");
    EXPECT_EQ(ModifiedSeconds(root + QStringLiteral("/KLEIN.TXT")), Modified + 5);
}

// --- a folder that refuses writing

// The station's own refusal (0x40020, zarnik's exit code 4), naming the
// station's folder; nothing is left in it. (The SFTP fixture refuses a folder
// named ZU whoever runs it.)
TEST_P(EveryUploadTest, AFolderThatRefusesWritingGivesTheStationsText) {
    const Kind kind = GetParam();
    open(true, true, kind);
    const QString closed = root + QStringLiteral("/ZU");
    ASSERT_TRUE(QDir().mkpath(closed));
    bool mounted = false, immutable = false;
    if (kind == Kind::Fixture) {
    } else if (::geteuid() == 0 && kind == Kind::Machine) {
        // Root's sshd writes into any folder, and OpenSSH tells a read-only file
        // system as a bare failure: an immutable folder refuses root with EPERM.
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), closed}) == 0;
        if (!immutable) GTEST_SKIP() << "no chattr +i here";
    } else if (::geteuid() == 0) {
        // Root writes into any folder: a file system mounted read-only refuses even root.
        if (::mount("tmpfs", qPrintable(closed), "tmpfs", MS_RDONLY, "size=1m") != 0)
            GTEST_SKIP() << "root cannot mount a read-only file system here";
        mounted = true;
    } else {
        ASSERT_EQ(::chmod(qPrintable(closed), 0555), 0);
    }
    const auto restore = qScopeGuard([&] {
        if (immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), closed});
        if (mounted) ::umount2(qPrintable(closed), MNT_DETACH);
        ::chmod(qPrintable(closed), 0755);
    });
    changeRemote(QStringLiteral("C:\\ZU"));
    plant(QStringLiteral("A.TXT"), "a");
    plant(QStringLiteral("BAUM/B.TXT"), "b");

    ASSERT_EQ(put(QStringLiteral("A.TXT")), 0);
    auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AccessDenied) << qPrintable(Describe(*done));
    EXPECT_TRUE(done->vParam.toString().startsWith(
        QStringLiteral("Zugriff auf Datei/Ordner verweigert C:\\ZU:")))
        << qPrintable(Describe(*done));

    ASSERT_EQ(copyFiles({QStringLiteral("A.TXT"), QStringLiteral("BAUM")},
                        Z::FilesFlag::Tree | Z::FilesFlag::GoOn),
              0);
    done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AccessDenied) << qPrintable(Describe(*done));
    EXPECT_TRUE(done->vParam.toString().contains(QStringLiteral("C:\\ZU")))
        << qPrintable(Describe(*done));
    EXPECT_TRUE(Tree(closed).empty());
    EXPECT_EQ(Contents(local + QStringLiteral("/A.TXT")), "a");
}

INSTANTIATE_TEST_SUITE_P(Stations, EveryUploadTest, ::testing::Values(Kind::Folder, Kind::Machine, Kind::Fixture),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

// --- Abort

// Abort in the middle of a large file and in the middle of a tree ends the
// request at once; of the files on the line none is left on the station, under
// its name or a temporary one. What arrived before is whole and told.
class AbortUploadTest : public UploadTest, public ::testing::WithParamInterface<std::tuple<bool, Kind>> {};

TEST_P(AbortUploadTest, LeavesNothingOfTheFilesOnTheLine) {
    const bool tree = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    const bool machine = kind == Kind::Machine;
    // The folder station at the line's rate: the files take long. The machine
    // with a large file (sparse here, written out there).
    open(machine, true, kind);
    if (machine) {
        QFile large(local + (tree ? QStringLiteral("/BAUM/T2/GROSS.BIN") : QStringLiteral("/GROSS.BIN")));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(large).path()));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(qint64(2) << 30));
    }
    if (tree) {
        for (int i = 0; i < 12; ++i)
            plant(QStringLiteral("BAUM/T%1/F%2.BIN").arg(i % 3).arg(i),
                  RandomBytes(3000, quint32(i)));
        ASSERT_EQ(copyFiles({QStringLiteral("BAUM")}, Z::FilesFlag::Tree | Z::FilesFlag::Move), 0);
    } else {
        if (!machine) plant(QStringLiteral("GROSS.BIN"), RandomBytes(1024 * 1024, 3));
        ASSERT_EQ(put(QStringLiteral("GROSS.BIN"), true), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<qlonglong> now = progress();
            if (machine) return !now.isEmpty() && now[0] > 4 * 1024 * 1024;
            return tree ? now.size() == 4 && now[2] >= 2 : now.size() == 2 && now[0] > 4096;
        },
        test_support::kHangGuardMs))
        << "the request did not get far enough";
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->lParam, Aborted) << qPrintable(Describe(*aborted));
    std::set<QString> expected;
    for (const FileEnded& file : session.receiver.files) {
        ASSERT_EQ(file.result, 0) << qPrintable(file.text);
        expected.insert(file.path);
        for (QString path = file.path; path.contains(QLatin1Char('/'));) {
            path = path.section(QLatin1Char('/'), 0, -2);
            expected.insert(path + QLatin1Char('/'));
        }
        const int i =
            file.path.section(QLatin1Char('F'), -1).section(QLatin1Char('.'), 0, 0).toInt();
        EXPECT_TRUE(Contents(root + QLatin1Char('/') + file.path) == RandomBytes(3000, quint32(i)));
        EXPECT_FALSE(QFileInfo::exists(local + QLatin1Char('/') + file.path))
            << qPrintable(file.path);
    }
    EXPECT_LT(session.receiver.files.size(), tree && machine ? 13u : 12u);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Tree(root) == expected; }, test_support::kHangGuardMs));
    for (const QString& entry : Tree(root))
        EXPECT_TRUE(expected.count(entry)) << "left: " << qPrintable(entry);
    if (!tree) EXPECT_TRUE(QFileInfo::exists(local + QStringLiteral("/GROSS.BIN")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AbortUploadTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Kind::Folder, Kind::Machine)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Kind>>& info) {
                             return std::string(std::get<0>(info.param) ? "InTheMiddleOfATree"
                                                                        : "InTheMiddleOfALargeFile") +
                                    "On" + KindName(std::get<1>(info.param));
                         });

}  // namespace upload
