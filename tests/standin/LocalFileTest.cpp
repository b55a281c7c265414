// Writing the downloaded file on this machine: what the server does when the
// local folder changes under it (a link swapped in during a question, the
// station's own folder as the target) and the texts of local-file failures,
// which name the path and the reason.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "LocalFileErrors.h"
#include "ServerClient.h"
#include "StandinEnvironment.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

const int OpenFailed = 0x40021;
const int AlreadyExists = 0x40026;
const int DiskError = 0x40066;
const int PathInaccessible = 0x4006C;

// Texts compared as std::string read as text in a failure's output.
std::string Text(const QVariant& value) { return value.toString().toStdString(); }
std::string Text(const QString& text) { return text.toStdString(); }

class LocalFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.create());
        const auto done =
            session.run(QStringLiteral("Connect"),
                        {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(done && done->lParam == 0);
        change(Z::Side::ChangeRemote, QStringLiteral("C:\\TOOLS\\ZDATASCR"));
    }
    void change(int side, const QString& path) {
        const auto done = session.run(QStringLiteral("ChangeDirectory"), {Short(side), path});
        ASSERT_TRUE(done);
        ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    }
    // Starts a download whose question 263 the client holds back until `meanwhile` has run.
    std::optional<ReceivedMessage> downloadAnsweringLater(const QString& method,
                                                          const QString& name,
                                                          const std::function<void()>& meanwhile) {
        session.receiver.holdQuestions = true;
        if (session.request(method, {Short(Z::Side::Download), name}) != 0) return std::nullopt;
        if (!QTest::qWaitFor(
                [&] { return session.receiver.count(Z::Message::QuestionOverwrite) == 1; },
                test_support::kHangGuardMs)) {
            ADD_FAILURE() << "question 263 did not come";
            return std::nullopt;
        }
        meanwhile();
        session.receiver.answerHeld(Z::QuestionAnswer);
        session.receiver.holdQuestions = false;
        return session.nextCompletion();
    }

    ServerSession session;
    QTemporaryDir local;
};

// A backslash is a character of a local name, as Linux names may hold one: a
// local path that holds one names that folder, never another one, and the file
// arrives there. Only a path on the drive ("C:\…") is in the drive's notation.
struct BackslashCase {
    const char* name;
    const char* path;  // given to ChangeDirectory, relative to the base folder unless absolute
    const char* lands;  // the folder it names, relative to the base folder; null: not found
};

void PrintTo(const BackslashCase& c, std::ostream* os) { *os << c.name; }

class LocalBackslashTest : public LocalFileTest, public ::testing::WithParamInterface<BackslashCase> {};

TEST_P(LocalBackslashTest, NamesTheFolderOfThatNameAndNoOther) {
    const QString base = local.path();
    for (const char* folder : {"t23/w\\..\\..\\elsewhere4", "elsewhere4", "my/dir", "my\\dir", "nur/hier"})
        ASSERT_TRUE(QDir().mkpath(base + QLatin1Char('/') + QString::fromLatin1(folder)));
    ASSERT_TRUE(Write(base + QStringLiteral("/elsewhere4/ZARSCR.INI"), "ORIGINAL"));
    change(Z::Side::ChangeLocal, base);
    const QString given = QString::fromLatin1(GetParam().path).replace(QStringLiteral("$BASE"), base);
    const auto done = session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), given});
    ASSERT_TRUE(done);
    if (!GetParam().lands) {
        EXPECT_EQ(done->lParam, 0x4001F) << qPrintable(Describe(*done));
        EXPECT_EQ(session.info(Z::Info::LocalDirectory).first.toString(), base);
        return;
    }
    ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    const QString lands = base + QLatin1Char('/') + QString::fromLatin1(GetParam().lands);
    EXPECT_EQ(session.info(Z::Info::LocalDirectory).first.toString(), lands);
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("ZARSCR.INI")});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    EXPECT_TRUE(QFileInfo::exists(lands + QStringLiteral("/ZARSCR.INI")));
    EXPECT_EQ(Contents(base + QStringLiteral("/elsewhere4/ZARSCR.INI")), QByteArray("ORIGINAL"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LocalBackslashTest,
    ::testing::Values(BackslashCase{"AbsoluteWithDotsBetweenBackslashes", "$BASE/t23/w\\..\\..\\elsewhere4",
                                    "t23/w\\..\\..\\elsewhere4"},
                      BackslashCase{"RelativeWithDotsBetweenBackslashes", "t23/w\\..\\..\\elsewhere4",
                                    "t23/w\\..\\..\\elsewhere4"},
                      BackslashCase{"ANameWithABackslash", "my\\dir", "my\\dir"},
                      BackslashCase{"NotTheFolderItWouldBeWithSlashes", "nur\\hier", nullptr}),
    [](const ::testing::TestParamInfo<BackslashCase>& info) { return std::string(info.param.name); });

TEST_F(LocalFileTest, ALinkSwappedInDuringTheQuestionIsNeitherFollowedNorReplaced) {
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(Write(secret, "geheim\n"));
    const QString target = local.filePath(QStringLiteral("ZARSCR.INI"));
    ASSERT_TRUE(Write(target, "alt"));
    change(Z::Side::ChangeLocal, local.path());

    const auto done =
        downloadAnsweringLater(QStringLiteral("Copy"), QStringLiteral("ZARSCR.INI"), [&] {
            ASSERT_TRUE(QFile::remove(target));
            ASSERT_TRUE(QFile::link(secret, target));
        });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AlreadyExists) << qPrintable(Describe(*done));
    EXPECT_EQ(Contents(secret).toStdString(), "geheim\n");
    EXPECT_EQ(QFileInfo(target).symLinkTarget(), secret);
    EXPECT_EQ(QDir(local.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("ZARSCR.INI")});
}

TEST_F(LocalFileTest, AFileReplacedByAFolderDuringTheQuestionIsKept) {
    const QString target = local.filePath(QStringLiteral("ZARSCR.INI"));
    ASSERT_TRUE(Write(target, "alt"));
    change(Z::Side::ChangeLocal, local.path());

    const auto done =
        downloadAnsweringLater(QStringLiteral("Copy"), QStringLiteral("ZARSCR.INI"), [&] {
            ASSERT_TRUE(QFile::remove(target));
            ASSERT_TRUE(QDir().mkdir(target));
        });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, AlreadyExists) << qPrintable(Describe(*done));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(QDir(local.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("ZARSCR.INI")});
}

TEST_F(LocalFileTest, MoveOrCopyOntoTheStationsOwnFileIsRefusedAndTouchesNothing) {
    const QString folder = DemoStation() + QStringLiteral("/D/ARCHIV/1999");
    const QString original = folder + QStringLiteral("/BERICHT.TXT");
    const QByteArray contents = Contents(original);
    ASSERT_FALSE(contents.isEmpty());
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(original).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto before = inode();
    change(Z::Side::ChangeRemote, QStringLiteral("D:\\ARCHIV\\1999"));
    change(Z::Side::ChangeLocal, folder);

    for (const QString& method : {QStringLiteral("Move"), QStringLiteral("Copy")}) {
        SCOPED_TRACE(method.toStdString());
        const auto done =
            session.run(method, {Short(Z::Side::Download), QStringLiteral("BERICHT.TXT")});
        ASSERT_TRUE(done);
        EXPECT_EQ(done->lParam, AlreadyExists) << qPrintable(Describe(*done));
        EXPECT_EQ(Text(done->vParam),
                  Text(QStringLiteral(
                           "Datei/Ordner existiert bereits %1: Quelle und Ziel sind dieselbe Datei")
                           .arg(original)));
        EXPECT_EQ(Contents(original), contents);
        EXPECT_EQ(inode(), before);
    }
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOverwrite), 0);
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOther), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                     QDir::System),
              QStringList{QStringLiteral("BERICHT.TXT")});
}

// --- local-file failures through the bus: the code stays, the text names path and reason

bool Root() { return geteuid() == 0; }

struct Scene {
    QString localFolder;  // where the client changes to
    QString remoteFile = QStringLiteral("ZARSCR.INI");
    std::function<void()> afterChange;  // runs once the server is in localFolder
    std::function<void()> cleanUp;
};

struct FailureCase {
    const char* name;
    int errorNumber;
    // Sets the scene up in `base`; a reason to skip when this machine or user cannot.
    std::function<std::optional<QString>(const QString& base, Scene&)> prepare;
    int code;
    const char* prefix;  // the code's text
    // The path the text names, from the scene.
    std::function<QString(const Scene&)> path;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::optional<QString> MountTmpfs(const QString& at, const char* options) {
    if (!Root()) return QStringLiteral("mounting a file system needs root");
    if (!QDir().mkpath(at) ||
        mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options) != 0)
        return QStringLiteral("cannot mount a tmpfs here");
    return std::nullopt;
}

void Unmount(const QString& at) { umount2(QFile::encodeName(at).constData(), MNT_DETACH); }

QString TargetIn(const Scene& scene) { return scene.localFolder + QStringLiteral("/ZARSCR.INI"); }

const FailureCase FailureCases[] = {
    {"ReadOnlyFolder", EACCES,
     [](const QString& base, Scene& scene) -> std::optional<QString> {
         if (Root()) return QStringLiteral("root writes into any folder");
         scene.localFolder = base + QStringLiteral("/nurlesen");
         QDir().mkpath(scene.localFolder);
         QFile::setPermissions(scene.localFolder, QFile::ReadOwner | QFile::ExeOwner);
         scene.cleanUp = [folder = scene.localFolder] {
             QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         };
         return std::nullopt;
     },
     OpenFailed, "Fehler beim Öffnen der Datei", TargetIn},
    {"ReadOnlyFileSystem", EROFS,
     [](const QString& base, Scene& scene) {
         scene.localFolder = base + QStringLiteral("/ro");
         scene.cleanUp = [folder = scene.localFolder] { Unmount(folder); };
         return MountTmpfs(scene.localFolder, "ro,size=64k");
     },
     OpenFailed, "Fehler beim Öffnen der Datei", TargetIn},
    {"FullDisk", ENOSPC,
     [](const QString& base, Scene& scene) {
         scene.localFolder = base + QStringLiteral("/voll");
         scene.remoteFile = QStringLiteral("ZARSCR32.EXE");  // 40 960 bytes into 8 KiB
         scene.cleanUp = [folder = scene.localFolder] { Unmount(folder); };
         return MountTmpfs(scene.localFolder, "size=8k");
     },
     DiskError, "Diskettenfehler",
     [](const Scene& scene) { return scene.localFolder + QStringLiteral("/ZARSCR32.EXE"); }},
    {"ImmutableTarget", EPERM,
     [](const QString& base, Scene& scene) -> std::optional<QString> {
         // Agreed to overwrite, but the file may not be replaced, not even by root.
         scene.localFolder = base;
         const QString target = TargetIn(scene);
         if (!Write(target, "alt") ||
             QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), target}) != 0)
             return QStringLiteral("chattr +i is not available here");
         scene.cleanUp = [target] {
             QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), target});
         };
         return std::nullopt;
     },
     DiskError, "Diskettenfehler", TargetIn},
    {"FolderGone", ENOENT,
     [](const QString& base, Scene& scene) -> std::optional<QString> {
         scene.localFolder = base + QStringLiteral("/weg");
         QDir().mkpath(scene.localFolder);
         scene.afterChange = [folder = scene.localFolder] { QDir().rmdir(folder); };
         return std::nullopt;
     },
     PathInaccessible, "Pfad nicht zugänglich",
     [](const Scene& scene) { return scene.localFolder; }},
    {"FolderInPlaceOfTheFile", EISDIR,
     [](const QString& base, Scene& scene) -> std::optional<QString> {
         scene.localFolder = base;
         QDir().mkpath(base + QStringLiteral("/ZARSCR.INI"));
         return std::nullopt;
     },
     AlreadyExists, "Datei/Ordner existiert bereits", TargetIn},
};

class LocalFailureTest : public LocalFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LocalFailureTest, KeepsItsCodeAndNamesThePathAndTheReasonInGerman) {
    Scene scene;
    if (const std::optional<QString> skip = GetParam().prepare(local.path(), scene))
        GTEST_SKIP() << qPrintable(*skip)
                     << "; the mapping alone is covered by LocalFileErrorsTest";
    change(Z::Side::ChangeLocal, scene.localFolder);
    if (scene.afterChange) scene.afterChange();

    const auto done =
        session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), scene.remoteFile});
    if (scene.cleanUp) scene.cleanUp();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, GetParam().code) << qPrintable(Describe(*done));
    EXPECT_EQ(Text(done->vParam),
              Text(QStringLiteral("%1 %2: %3")
                       .arg(QString::fromUtf8(GetParam().prefix), GetParam().path(scene),
                            LocalFileErrors::Reason(GetParam().errorNumber,
                                                    LocalFileErrors::Access::Write))));
    EXPECT_EQ(session.info(Z::Info::Status).first.toInt(), 0);
    // No temporary file stays behind.
    EXPECT_EQ(QDir(scene.localFolder)
                  .entryList(QDir::Files | QDir::Hidden | QDir::System)
                  .filter(QStringLiteral(".zarnik-")),
              QStringList());
}

INSTANTIATE_TEST_SUITE_P(Errors, LocalFailureTest, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LocalFileTest, AStationFileThatVanishesDuringTheQuestionIsDeliveredAsItWasOpened) {
    // The file is opened when the Copy is taken on, and that descriptor is what
    // is read: removing the name meanwhile takes nothing from the download.
    const QString file = DemoStation() + QStringLiteral("/C/TOOLS/ZDATASCR/WEG.TXT");
    ASSERT_TRUE(Write(file, "bald weg"));
    ASSERT_TRUE(Write(local.filePath(QStringLiteral("WEG.TXT")), "alt"));
    change(Z::Side::ChangeLocal, local.path());

    const auto done = downloadAnsweringLater(QStringLiteral("Copy"), QStringLiteral("WEG.TXT"),
                                             [&] { ASSERT_TRUE(QFile::remove(file)); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(Contents(local.filePath(QStringLiteral("WEG.TXT"))), QByteArray("bald weg"));
}

TEST_F(LocalFileTest, ADownloadRemovesTheTemporaryFilesThatDeadServersLeftInItsFolder) {
    // A process that has ended: its pid names no process any more.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // The server's own names end in a byte no station name can hold (0xFF).
    const QByteArray ofTheDead = ".zarnik-" + QByteArray::number(dead) + "-k3x9.part\xff";
    // Whose these are cannot be told, and a file of the user's own is no business
    // of the server: the living's, one without a process, and names a station's
    // file may have (a downloaded file is named so).
    const QByteArrayList kept{".zarnik-" + QByteArray::number(::getpid()) + "-k3x9.part\xff", ".zarnik-k3x9.part\xff",
                              "zarnik-" + QByteArray::number(dead) + ".part\xff",
                              ".zarnik-" + QByteArray::number(dead) + "-k3x9.part", ".zarnik-4000000-x.part"};
    const QByteArray folder = QFile::encodeName(local.path());
    for (const QByteArray& name : kept + QByteArrayList{ofTheDead}) {
        const int fd = ::open(folder + '/' + name, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name.toStdString();
        ::close(fd);
    }
    change(Z::Side::ChangeLocal, local.path());

    const auto done = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("ZARSCR.INI")});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    QByteArrayList expected = kept + QByteArrayList{"ZARSCR.INI"};
    std::sort(expected.begin(), expected.end());
    QByteArrayList present;
    if (DIR* listing = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.' || (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")))
                present << QByteArray(entry->d_name);
        ::closedir(listing);
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present.join(", ").toStdString(), expected.join(", ").toStdString());
}

// The mapping itself, also for the reasons a test cannot always bring about:
// root passes permission checks, only root mounts a small or read-only file
// system, and a name too long never gets past the server's own checks of the
// folder (the station's names fit the local file system alike).
TEST(LocalFileErrorsTest, NamesEachReasonInGerman) {
    using LocalFileErrors::Access;
    using LocalFileErrors::Reason;
    const struct {
        int error;
        Access access;
        const char* text;
    } cases[] = {
        {EACCES, Access::Write, "keine Schreibberechtigung"},
        {EPERM, Access::Write, "keine Schreibberechtigung"},
        {EACCES, Access::Read, "keine Berechtigung"},
        {EPERM, Access::Read, "keine Berechtigung"},
        {EROFS, Access::Write, "schreibgeschütztes Dateisystem"},
        {ENOSPC, Access::Write, "Datenträger voll"},
        {EDQUOT, Access::Write, "Datenträger voll"},
        {ENOENT, Access::Read, "nicht gefunden"},
        {EISDIR, Access::Write, "ist ein Ordner"},
        {ENAMETOOLONG, Access::Write, "Name zu lang"},
        {EMFILE, Access::Read, "zu viele offene Dateien"},
        {ENFILE, Access::Write, "zu viele offene Dateien"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(Reason(c.error, c.access)), c.text) << c.error;
    // Anything else is still German, with its number for whoever looks further.
    EXPECT_EQ(Reason(EXFULL, Access::Write), QStringLiteral("Systemfehler %1").arg(EXFULL));
    EXPECT_EQ(
        LocalFileErrors::Text(OpenFailed, QStringLiteral("/home/u/x/ZARSCR32.EXE"), EACCES,
                              Access::Write),
        QStringLiteral(
            "Fehler beim Öffnen der Datei /home/u/x/ZARSCR32.EXE: keine Schreibberechtigung"));
}

}  // namespace
