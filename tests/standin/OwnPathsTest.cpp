// The machine's own paths on a station reached over SSH (an sshd of the test's
// own): a path that begins with "/" is the machine's, one with a drive that
// drive's, a relative one follows the current folder's notation; names a DOS
// path cannot carry are listed and fetched byte for byte there, and a
// phone-book station keeps to its drives unless its station.ini says otherwise.
#include <gtest/gtest.h>

#include <map>

#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

// Named: the unity build puts other tests' file-local constants beside these.
namespace own_paths_test {

const QString Number = QStringLiteral("0815-4000");
const int BadArguments = 0x20000;
const int NotFound = 0x4001F;
const int AccessDenied = 0x40020;

// Names a DOS path cannot carry, and other bytes a Linux name may hold.
const QStringList AwkwardNames{QStringLiteral("a:b.txt"), QStringLiteral("x\\y"), QStringLiteral("*?\"<>|"),
                               QStringLiteral("2026-12-18T03:49:00.log"), QStringLiteral("steuer\x01zeichen"),
                               QStringLiteral("Grüße C:\\ .txt")};

class RemoteOwnPathsTest : public ::testing::Test {
protected:
    // The station, its drive C: at `root`; LongFileNames=false so that GetInfo 0x400 tells the notations apart.
    void open(const QString& extraLines = QString()) {
        if (const QString missing = SshServer::MissingTools(); !missing.isEmpty()) GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(temp.isValid());
        const QString base = QDir(temp.path()).canonicalPath();
        root = base + QStringLiteral("/maschine");
        outside = base + QStringLiteral("/draussen");
        local = base + QStringLiteral("/lokal");
        phoneBook = base + QStringLiteral("/telefonbuch");
        home = base + QStringLiteral("/home");
        for (const QString& folder : {root, outside, local, phoneBook, home + QStringLiteral("/.ssh")})
            ASSERT_TRUE(QDir().mkpath(folder));
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
        ASSERT_TRUE(sshd.writeStation(phoneBook + QStringLiteral("/maschine"), Number, root,
                                      QStringLiteral("IdentityFile=%1\nHostKey=%2\nLongFileNames=false\n")
                                              .arg(sshd.clientKey(), sshd.hostFingerprint()) +
                                          extraLines));
        ASSERT_TRUE(server.startServing({QStringLiteral("--activated")},
                                        {QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                         QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook,
                                         QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")}));
        ASSERT_TRUE(session.create());
        const auto connected =
            session.run(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->lParam, 0) << qPrintable(Describe(*connected));
        ASSERT_EQ(change(Z::Side::ChangeLocal, local), 0);
    }

    // ChangeDirectory's result: the code it was refused with, else its completion's.
    int change(int side, const QString& path) {
        const int accepted = session.request(QStringLiteral("ChangeDirectory"), {Short(side), path});
        if (accepted != 0) return accepted;
        const auto done = session.nextCompletion();
        return done ? done->lParam : INT_MIN;
    }
    QString remoteDirectory() { return session.info(Z::Info::RemoteDirectory).first.toString(); }
    bool longFileNames() { return session.info(Z::Info::LongFileNames).first.toBool(); }
    QStringList remoteNames() {
        const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
        EXPECT_TRUE(listed && listed->lParam == 0) << (listed ? qPrintable(Describe(*listed)) : "never ended");
        QStringList names;
        for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
            names << entry.vParam.toString().section(QLatin1Char('\t'), 0, 0);
        names.sort();
        return names;
    }
    // GetInfo 0x704: the number left out and their names.
    std::pair<qlonglong, QStringList> leftOut() {
        QVariantList parts;
        session.info(Z::Info::LeftOutEntries).first.value<QDBusArgument>() >> parts;
        if (parts.size() != 3) return {-1, {}};
        return {parts[0].toLongLong(), parts[1].toStringList()};
    }
    void plant(const QString& relative, const QByteArray& data) {
        const QString path = root + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(path.section(QLatin1Char('/'), 0, -2)));
        ASSERT_TRUE(Write(path, data));
    }

    QTemporaryDir temp;
    SshServer sshd;
    QString root, outside, local, phoneBook, home;
    ServerProcess server;
    ServerSession session;
};

// Every awkward name is listed and fetched byte for byte in "/" notation, alone
// and in a tree; a name with a tab, which no entry line carries, is left out and named.
TEST_F(RemoteOwnPathsTest, NamesADosPathCannotCarryAreListedAndFetchedByteForByte) {
    open();
    std::map<QString, QByteArray> contents;
    for (const QString& name : AwkwardNames) {
        contents[name] = QByteArray("Inhalt von ") + name.toUtf8();
        plant(QStringLiteral("seltsam/") + name, contents[name]);
    }
    plant(QStringLiteral("seltsam/mit\ttab"), "Tab");

    ASSERT_EQ(change(Z::Side::ChangeRemote, root + QStringLiteral("/seltsam")), 0);
    EXPECT_EQ(remoteDirectory(), root + QStringLiteral("/seltsam"));
    QStringList expected = AwkwardNames;
    expected.sort();
    EXPECT_EQ(remoteNames(), expected);
    EXPECT_EQ(leftOut(), (std::pair<qlonglong, QStringList>{1, {QStringLiteral("mit\\ttab")}}));

    for (const QString& name : AwkwardNames) {
        const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), name});
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->lParam, 0) << qPrintable(name) << ": " << qPrintable(Describe(*copied));
        EXPECT_EQ(Contents(local + QLatin1Char('/') + name), contents[name]) << qPrintable(name);
        ASSERT_TRUE(QFile::remove(local + QLatin1Char('/') + name));
    }

    // The whole folder, named relative to a "/" folder, and told in "/" notation.
    ASSERT_EQ(change(Z::Side::ChangeRemote, QStringLiteral("..")), 0);
    EXPECT_EQ(remoteDirectory(), root);
    const QDBusMessage reply = session.call(QString::fromLatin1(Z::Method::CopyFiles),
                                            {Short(Z::Side::Download), QStringList{QStringLiteral("seltsam")},
                                             QVariant::fromValue<uint>(Z::FilesFlag::Tree)},
                                            QString::fromLatin1(Z::DocumentFilesInterface));
    ASSERT_EQ(reply.arguments().value(0).toInt(), 0) << qPrintable(reply.errorMessage());
    const auto ended = session.nextCompletion();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->lParam, 0) << qPrintable(Describe(*ended));
    QStringList told;
    for (const FileEnded& file : session.receiver.files) {
        EXPECT_EQ(file.result, 0) << qPrintable(file.path) << ": " << qPrintable(file.text);
        told << file.path;
    }
    told.sort();
    QStringList expectedTold;
    for (const QString& name : expected) expectedTold << QStringLiteral("seltsam/") + name;
    EXPECT_EQ(told, expectedTold);
    for (const QString& name : AwkwardNames)
        EXPECT_EQ(Contents(local + QStringLiteral("/seltsam/") + name), contents[name]) << qPrintable(name);
    EXPECT_EQ(leftOut(), (std::pair<qlonglong, QStringList>{1, {QStringLiteral("seltsam/mit\\ttab")}}));

    // And back: each sent into a "/" folder under its own name, byte for byte.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/zurueck")));
    ASSERT_EQ(change(Z::Side::ChangeRemote, root + QStringLiteral("/zurueck")), 0);
    ASSERT_EQ(change(Z::Side::ChangeLocal, local + QStringLiteral("/seltsam")), 0);
    for (const QString& name : AwkwardNames) {
        const auto sent = session.run(QStringLiteral("Copy"), {Short(Z::Side::Upload), name});
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->lParam, 0) << qPrintable(name) << ": " << qPrintable(Describe(*sent));
        EXPECT_EQ(Contents(root + QStringLiteral("/zurueck/") + name), contents[name]) << qPrintable(name);
    }
    EXPECT_EQ(QDir(root + QStringLiteral("/zurueck")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              AwkwardNames.size());
}

// One ChangeDirectory from a current folder: where it leads, as GetInfo 0x302
// gives it, whether 0x400 holds there, and a file of that folder fetched.
struct PathCase {
    const char* name;
    const char* from;  // "{root}" and "{outside}" stand for the folders
    const char* path;
    int code;
    const char* lands;  // 0x302 after it (the folder it started from when refused)
    bool longNames;
    const char* extraLines = "";
};

void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

class OwnPathTest : public RemoteOwnPathsTest, public ::testing::WithParamInterface<PathCase> {
protected:
    QString filled(const char* text) const {
        return QString::fromUtf8(text).replace(QStringLiteral("{root}"), root).replace(QStringLiteral("{outside}"), outside);
    }
};

TEST_P(OwnPathTest, LeadsWhereItsNotationSays) {
    const PathCase& c = GetParam();
    open(QString::fromUtf8(c.extraLines));
    for (const QString& folder : {root + QStringLiteral("/SUB/INNEN"), root + QStringLiteral("/x\\y"), outside}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(Write(folder + QStringLiteral("/DA.TXT"), folder.toUtf8()));
    }
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/hinaus")));
    ASSERT_EQ(change(Z::Side::ChangeRemote, filled(c.from)), 0) << c.from;
    EXPECT_EQ(change(Z::Side::ChangeRemote, filled(c.path)), c.code);
    EXPECT_EQ(remoteDirectory(), filled(c.lands));
    EXPECT_EQ(longFileNames(), c.longNames);
    if (c.code != 0) return;
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("DA.TXT")});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    EXPECT_FALSE(Contents(local + QStringLiteral("/DA.TXT")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    RemoteOwnPaths, OwnPathTest,
    ::testing::Values(
        PathCase{"AbsoluteFromADrive", "C:\\", "{root}/SUB/INNEN", 0, "{root}/SUB/INNEN", true},
        PathCase{"RelativeInTheOwnNotation", "{root}/SUB", "INNEN/../INNEN/.", 0, "{root}/SUB/INNEN", true},
        PathCase{"ABackslashIsAPartOfANameThere", "{root}", "x\\y", 0, "{root}/x\\y", true},
        PathCase{"ADriveFromAnOwnFolder", "{root}/SUB", "C:\\SUB\\INNEN", 0, "C:\\SUB\\INNEN", false},
        PathCase{"RelativeInADrive", "C:\\SUB", "inneN", 0, "C:\\SUB\\INNEN", false},
        PathCase{"TheOwnNotationTakesTheExactCase", "{root}", "sub/innen", NotFound, "{root}", true},
        PathCase{"OutsideEveryDrive", "{root}", "{outside}", AccessDenied, "{root}", true},
        PathCase{"AboveTheDrivesFolder", "{root}", "..", AccessDenied, "{root}", true},
        PathCase{"ALinkOutOfTheDrive", "{root}", "hinaus", AccessDenied, "{root}", true},
        PathCase{"ATabCannotBeInAName", "{root}", "mit\ttab", BadArguments, "{root}", true},
        PathCase{"OwnPathsSeesWhatTheLoginMay", "{root}", "{outside}", 0, "{outside}", true, "OwnPaths=1\n"},
        PathCase{"OwnPathsFollowsALinkOut", "{root}", "hinaus", 0, "{root}/hinaus", true, "OwnPaths=1\n"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace own_paths_test
