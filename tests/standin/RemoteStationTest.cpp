// A station that is a real machine: the server dials an sshd of the test's own
// over SSH and serves its folders through the unchanged bus interface.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

const QString Number = QStringLiteral("0815-2000");
const int AccessDenied = 0x40020;
const int LoginFailed = 0x40023;
const int NoAnswer = 0x40064;
const int Aborted = 0x4006F;
// Shifts the code as unsigned so that a set top bit cannot spread through the shift. For example,
// 0x40023 >> 16 gives 4, which is why the refused-dial tests expect class 4.
int ClassOf(int code) { return static_cast<int>(static_cast<quint32>(code) >> 16); }

// Write() into a folder that is made first when missing.
bool WriteMakingFolder(const QString& path, const QByteArray& data) {
    // mkpath's result is not checked. If the folder could not be made, Write fails and its false
    // is returned.
    QDir().mkpath(QFileInfo(path).path());
    return Write(path, data);
}

// The generator has a fixed seed, so every run writes the same bytes and a failing comparison can
// be reproduced.
QByteArray RandomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(20);
    // generate() yields 32 bits, and the char cast keeps only the low 8 of them.
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(generator.generate());
    return data;
}

// A file of `size` bytes that takes no room (a hole), for downloads that must still run when the test acts.
bool WriteSparse(const QString& path, qint64 size) {
    QFile file(path);
    // The && short-circuits, so a file that cannot be opened is never resized and false comes
    // back. resize grows the empty file to `size` without writing data.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Takes the first tab-separated field of each entry's vParam. An entry with no tab gives its whole
// text.
QStringList Names(const std::vector<ReceivedMessage>& entries) {
    QStringList names;
    for (const ReceivedMessage& entry : entries) names << entry.vParam.toString().section(QLatin1Char('\t'), 0, 0);
    return names;
}

class RemoteStationTest : public ::testing::Test {
protected:
    // Skips rather than fails when SshServer reports missing tools. Builds the machine's drive
    // under `root`, the download folder `local`, the phone book, the server's HOME with .ssh, and
    // a folder outside the drive ("draussen") that the links below point into.
    void SetUp() override {
        if (const QString missing = SshServer::MissingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(temp.isValid());
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
        root = temp.path() + QStringLiteral("/maschine");
        local = temp.path() + QStringLiteral("/lokal");
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        home = temp.path() + QStringLiteral("/home");
        for (const QString& folder : {root + QStringLiteral("/TOOLS/ZDATASCR"), local, phoneBook, home + QStringLiteral("/.ssh"),
                                      temp.path() + QStringLiteral("/draussen")})
            ASSERT_TRUE(QDir().mkpath(folder));
        // GEHEIM.TXT lies outside `root` and is reachable only through the links AUSSEN and
        // TOOLS/GEHEIM.TXT. The tests use it to show that the drive's root is kept.
        ASSERT_TRUE(WriteMakingFolder(temp.path() + QStringLiteral("/draussen/GEHEIM.TXT"), "geheim"));
        ASSERT_TRUE(WriteMakingFolder(root + QStringLiteral("/AUTOEXEC.BAT"), "@ECHO OFF\r\n"));
        ASSERT_TRUE(WriteMakingFolder(root + QStringLiteral("/TOOLS/NOTIZEN.TXT"), "Notizen\r\n"));
        // Large enough to be read over several channels, and not a whole number of reads.
        ASSERT_TRUE(
            WriteMakingFolder(root + QStringLiteral("/TOOLS/ZDATASCR/ZARSCR32.EXE"), RandomBytes(9 * 1024 * 1024 + 123)));
        // Links on the machine: one out of the drive (neither listed nor entered), one within it.
        ASSERT_EQ(::symlink(qPrintable(temp.path() + QStringLiteral("/draussen")), qPrintable(root + QStringLiteral("/AUSSEN"))), 0);
        // Absolute target outside the drive, so fetching TOOLS\GEHEIM.TXT must be refused even
        // though it is listed in a folder within the drive.
        ASSERT_EQ(::symlink(qPrintable(temp.path() + QStringLiteral("/draussen/GEHEIM.TXT")),
                            qPrintable(root + QStringLiteral("/TOOLS/GEHEIM.TXT"))), 0);
        // Relative target, resolved against TOOLS, so INNEN leads to TOOLS/ZDATASCR and stays
        // inside the drive.
        ASSERT_EQ(::symlink("ZDATASCR", qPrintable(root + QStringLiteral("/TOOLS/INNEN"))), 0);
    }

    // Writes the station entry "maschine" into the test's phone book under Number, with `root` as
    // its drive. `extra` holds further station lines such as IdentityFile=, HostKey= or D=.
    void writeStation(const QString& extra) {
        ASSERT_TRUE(sshd.writeStation(phoneBook + QStringLiteral("/maschine"), Number, root, extra));
    }
    // Gives the client key and pins the sshd's host fingerprint. A station with these lines is
    // dialled without any known_hosts file.
    QString keyLines() const {
        return QStringLiteral("IdentityFile=%1\nHostKey=%2\n").arg(sshd.clientKey(), sshd.hostFingerprint());
    }

    // Starts the server on the test's phone book with this HOME, and one object.
    // `environment`: further variables of the server's.
    bool serve(const QStringList& environment = {}) {
        // Points the server at the test's phone book and HOME, and clears SSH_AUTH_SOCK for it.
        // `environment` is appended after these entries. The session is created only once the
        // process serves.
        if (!server.startServing({QStringLiteral("--activated")},
                                 QStringList{QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                             QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook,
                                             QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")} +
                                     environment))
            return false;
        return session.create();
    }
    std::optional<ReceivedMessage> dial() {
        // Connect with the station number, an empty login and an empty password (see the Param2
        // remark in ARefusedPasswordIsNamedNowhere), and mode Option0Set.
        return session.run(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
    }
    // Because it is void, it can use ASSERT_*; a failed assertion returns from this helper, not
    // from the calling test. It dials a station pinned by keyLines(), then sets the local side to
    // `local` and the remote side to `remote`.
    void connectAndChange(const QString& remote, const QStringList& environment = {}) {
        writeStation(keyLines());
        ASSERT_TRUE(serve(environment));
        const auto connected = dial();
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->lParam, 0) << qPrintable(Describe(*connected));
        change(Z::Side::ChangeLocal, local);
        change(Z::Side::ChangeRemote, remote);
    }
    // Runs ChangeDirectory to completion and requires result code 0. `side` chooses local or
    // remote.
    void change(int side, const QString& path) {
        const auto done = session.run(QStringLiteral("ChangeDirectory"), {Short(side), path});
        ASSERT_TRUE(done);
        ASSERT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    }
    QString remoteDirectory() { return session.info(Z::Info::RemoteDirectory).first.toString(); }
    QStringList localFiles() const {
        // Hidden and system entries are included, so that a leftover partial download of any name
        // makes the list non-empty.
        return QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    bool transferring() {
        // Tests the bit of value 2 in the Status word read over the session.
        return session.info(Z::Info::Status).first.toInt() & 2;
    }

    // Owns every folder the tests use and removes them when destroyed. Being declared first, it is
    // destroyed last, after the server and sshd.
    QTemporaryDir temp;
    // Destroyed after `server` and `session`, because members are destroyed in reverse order of
    // declaration.
    SshServer sshd;
    QString root, local, phoneBook, home;
    ServerProcess server;
    ServerSession session;
};

TEST_F(RemoteStationTest, ListsChangesAndDownloadsByCopyAndMove) {
    // The remote side starts at the drive's root, written in backslash form.
    connectAndChange(QStringLiteral("C:\\"));
    EXPECT_EQ(session.info(Z::Info::RemoteName).first.toString(), QStringLiteral("Testmaschine"));
    EXPECT_EQ(remoteDirectory(), QStringLiteral("C:\\"));

    auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    QStringList names = Names(session.entriesBeforeLastCompletion());
    names.sort();
    // AUSSEN is missing from the expected names because it links out of the drive.
    EXPECT_EQ(names, (QStringList{QStringLiteral("AUTOEXEC.BAT"), QStringLiteral("TOOLS")}));
    // A file (message 2) with its size, a folder (message 1).
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion()) {
        const QStringList fields = entry.vParam.toString().split(QLatin1Char('\t'));
        // Every entry carries exactly four tab-separated fields. Only the first two are checked
        // here.
        ASSERT_EQ(fields.size(), 4) << qPrintable(entry.vParam.toString());
        if (fields[0] == QLatin1String("AUTOEXEC.BAT")) {
            EXPECT_EQ(entry.message, 2);
            // "@ECHO OFF\r\n" is 1 + 4 + 1 + 3 + 2 = 11 bytes, so the size field must read 11.
            EXPECT_EQ(fields[1], QStringLiteral("11"));
        } else {
            EXPECT_EQ(entry.message, 1);
        }
    }

    // Any case, "..", and ".." above the drive's root staying there.
    change(Z::Side::ChangeRemote, QStringLiteral("tools\\zdatascr"));
    // The lower-case path is answered in the machine's own upper-case spelling.
    EXPECT_EQ(remoteDirectory(), QStringLiteral("C:\\TOOLS\\ZDATASCR"));
    // From C:\TOOLS\ZDATASCR, the first ".." goes to C:\TOOLS and the second to C:\. The third
    // stays at C:\, so "TOOLS" gives C:\TOOLS.
    change(Z::Side::ChangeRemote, QStringLiteral("..\\..\\..\\TOOLS"));
    EXPECT_EQ(remoteDirectory(), QStringLiteral("C:\\TOOLS"));
    listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    names = Names(session.entriesBeforeLastCompletion());
    names.sort();
    // The link within the drive is listed as what it leads to; the one out of it is not.
    EXPECT_EQ(names, (QStringList{QStringLiteral("INNEN"), QStringLiteral("NOTIZEN.TXT"), QStringLiteral("ZDATASCR")}));

    // A link out of the drive is neither entered nor fetched.
    auto refused = session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeRemote), QStringLiteral("\\AUSSEN")});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->lParam, AccessDenied) << qPrintable(Describe(*refused));
    // GEHEIM.TXT is in the current folder C:\TOOLS but links outside the drive, so Copy fails with
    // AccessDenied just as entering AUSSEN does.
    refused = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("GEHEIM.TXT")});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->lParam, AccessDenied) << qPrintable(Describe(*refused));
    // The refused Copy must not leave even an empty file behind.
    EXPECT_TRUE(localFiles().isEmpty()) << qPrintable(localFiles().join(QLatin1Char(' ')));

    // Byte for byte, through the link within the drive.
    change(Z::Side::ChangeRemote, QStringLiteral("INNEN"));
    // The file is 9 * 1024 * 1024 + 123 = 9,437,307 bytes. It is fetched by its name under INNEN,
    // which is the same file as TOOLS/ZDATASCR.
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("ZARSCR32.EXE")});
    ASSERT_TRUE(copied);
    // Message 7 is the completion of Copy. Move completes with 8, Disconnect with 4, Directory
    // with 5 and Connect with 3.
    EXPECT_EQ(copied->message, 7);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    EXPECT_EQ(Contents(local + QStringLiteral("/ZARSCR32.EXE")), Contents(root + QStringLiteral("/TOOLS/ZDATASCR/ZARSCR32.EXE")));

    // Move: the original goes once the copy is in place and question 264 said yes.
    change(Z::Side::ChangeRemote, QStringLiteral("C:\\TOOLS"));
    const auto moved = session.run(QStringLiteral("Move"), {Short(Z::Side::Download), QStringLiteral("NOTIZEN.TXT")});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message, 8);
    EXPECT_EQ(moved->lParam, 0) << qPrintable(Describe(*moved));
    // Exactly one question is asked for the one moved file.
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOther), 1);
    EXPECT_EQ(Contents(local + QStringLiteral("/NOTIZEN.TXT")), QByteArray("Notizen\r\n"));
    // Checked on the machine's file system directly, not over the bus.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/TOOLS/NOTIZEN.TXT")));

    const auto missing = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("FEHLT.TXT")});
    ASSERT_TRUE(missing);
    // Another class-4 code: ClassOf(0x4001F) is 4.
    EXPECT_EQ(missing->lParam, 0x4001F) << qPrintable(Describe(*missing));

    const auto hungUp = session.run(QStringLiteral("Disconnect"));
    ASSERT_TRUE(hungUp);
    EXPECT_EQ(hungUp->message, 4);
    EXPECT_EQ(hungUp->lParam, 0);
}

// Dialling that must not get through, each with a text that names the host and says what to do.
struct RefusedDial {
    // Used both as the parameter's printed name and, through the name generator below, as the
    // test's suffix.
    const char* name;
    // Builds the station's extra lines from the running sshd, so keys and fingerprints are known
    // only at run time.
    std::function<QString(const SshServer&)> stationLines;
    int code;
    // Parts that the refusal text must contain, also built from the running sshd.
    std::function<QStringList(const SshServer&)> textHolds;
};

// gtest calls this to print the parameter in failure output, instead of dumping the struct's
// bytes.
void PrintTo(const RefusedDial& dial, std::ostream* out) { *out << dial.name; }

class RefusedDialTest : public RemoteStationTest, public ::testing::WithParamInterface<RefusedDial> {};

TEST_P(RefusedDialTest, EndsWithAClassFourCodeAndAText) {
    // Only the station lines differ between the cases. The server, the number and dial() stay the
    // same.
    writeStation(GetParam().stationLines(sshd));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->message, 3);
    EXPECT_EQ(dialled->lParam, GetParam().code) << qPrintable(Describe(*dialled));
    // Checks the class apart from the exact code, since every code given in the cases lies in
    // class 4.
    EXPECT_EQ(ClassOf(dialled->lParam), 4);
    for (const QString& part : GetParam().textHolds(sshd))
        EXPECT_TRUE(dialled->vParam.toString().contains(part)) << qPrintable(part) << " not in "
                                                               << qPrintable(dialled->vParam.toString());
    // Not connected: a remote request is refused at the call.
    EXPECT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}),
              Z::MakeResult(Z::ResultClass::ServerText, 1));
    // The server learnt no key by itself.
    EXPECT_FALSE(QFileInfo(home + QStringLiteral("/.ssh/known_hosts")).size() > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dialling, RefusedDialTest,
    ::testing::Values(
        RefusedDial{"UnknownHostKey",
                    [](const SshServer& s) { return QStringLiteral("IdentityFile=%1\n").arg(s.clientKey()); },
                    AccessDenied,
                    [](const SshServer& s) {
                        // With no HostKey= line and no known_hosts entry, the text must show the
                        // offered fingerprint and the host, and name both ways to accept it.
                        return QStringList{s.hostFingerprint(), QStringLiteral("127.0.0.1"), QStringLiteral("HostKey="),
                                           QStringLiteral("known_hosts")};
                    }},
        RefusedDial{"ChangedHostKey",
                    [](const SshServer& s) {
                        // Pins a fingerprint written out literally instead of the sshd's own. The
                        // refusal text must still show the key actually offered.
                        return QStringLiteral("IdentityFile=%1\nHostKey=SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n")
                            .arg(s.clientKey());
                    },
                    AccessDenied,
                    [](const SshServer& s) { return QStringList{s.hostFingerprint(), QStringLiteral("127.0.0.1")}; }},
        RefusedDial{"KeyNotAuthorised",
                    [](const SshServer& s) {
                        // Pins the correct host fingerprint but logs in with strangerKey, so the
                        // host check passes and the login fails, giving LoginFailed.
                        return QStringLiteral("IdentityFile=%1\nHostKey=%2\n").arg(s.strangerKey(), s.hostFingerprint());
                    },
                    LoginFailed,
                    [](const SshServer&) {
                        return QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("abgelehnt"),
                                           SshServer::Login()};
                    }}),
    [](const ::testing::TestParamInfo<RefusedDial>& info) { return std::string(info.param.name); });

TEST_F(RemoteStationTest, ARefusedPasswordIsNamedNowhere) {
    const QString password = QStringLiteral("Kennwort-4711");
    // The key is not authorised, so the login fails whatever the password is. The test then looks
    // only at what the refusal text reveals.
    writeStation(QStringLiteral("IdentityFile=%1\nHostKey=%2\n").arg(sshd.strangerKey(), sshd.hostFingerprint()));
    ASSERT_TRUE(serve());
    const auto dialled =
        session.run(QStringLiteral("Connect"), {Number, QStringLiteral("gast"), password, Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->lParam, LoginFailed) << qPrintable(Describe(*dialled));
    EXPECT_FALSE(dialled->vParam.toString().contains(password)) << qPrintable(Describe(*dialled));
    // Param2, when given, is the login tried, over the station's User=.
    EXPECT_TRUE(dialled->vParam.toString().contains(QStringLiteral("„gast“"))) << qPrintable(Describe(*dialled));
}

TEST_F(RemoteStationTest, MoveKeepsAnOriginalThatChangedWhileTheQuestionWaited) {
    // Starts in C:\TOOLS, so NOTIZEN.TXT is addressed by its bare name.
    connectAndChange(QStringLiteral("C:\\TOOLS"));
    // The move's question is kept unanswered until the test changes the original.
    session.receiver.holdQuestions = true;
    ASSERT_EQ(session.request(QStringLiteral("Move"), {Short(Z::Side::Download), QStringLiteral("NOTIZEN.TXT")}), 0);
    // Waits until the question has arrived, so the rewrite below happens after the copy and before
    // the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.receiver.count(Z::Message::QuestionOther) == 1; }, test_support::kHangGuardMs));
    ASSERT_TRUE(WriteMakingFolder(root + QStringLiteral("/TOOLS/NOTIZEN.TXT"), "Notizen, seither ergänzt\r\n"));
    // Answers the held question with yes. The move still completes with 0, but the changed
    // original must survive.
    session.receiver.answerHeld(Z::QuestionAnswer);
    const auto moved = session.nextCompletion();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message, 8);
    EXPECT_EQ(moved->lParam, 0) << qPrintable(Describe(*moved));
    // The local copy holds what was fetched before the change, not the new text.
    EXPECT_EQ(Contents(local + QStringLiteral("/NOTIZEN.TXT")), QByteArray("Notizen\r\n"));
    EXPECT_EQ(Contents(root + QStringLiteral("/TOOLS/NOTIZEN.TXT")), QByteArray("Notizen, seither ergänzt\r\n"));
}

TEST_F(RemoteStationTest, KnownHostsLetsAKnownKeyThrough) {
    // A .pub line reads "type base64 [comment]". The first two fields form the key part of a
    // known_hosts entry.
    const QList<QByteArray> hostKey = Contents(sshd.folder() + QStringLiteral("/host_key.pub")).trimmed().split(' ');
    ASSERT_GE(hostKey.size(), 2);
    // OpenSSH's known_hosts writes a host on a port other than 22 as "[host]:port", so the entry
    // must match that form to be found.
    ASSERT_TRUE(WriteMakingFolder(home + QStringLiteral("/.ssh/known_hosts"),
                      QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port()).toUtf8() + hostKey[0] + ' ' + hostKey[1] + '\n'));
    // Without HostKey=, the host key can only be accepted through the known_hosts file under the
    // server's HOME.
    writeStation(QStringLiteral("IdentityFile=%1\n").arg(sshd.clientKey()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
}

TEST_F(RemoteStationTest, AKeyOtherThanKnownHostsSaysIsRefused) {
    // known_hosts holds another key for this host and port: the machine's key has changed.
    const QList<QByteArray> other = Contents(sshd.strangerKey() + QStringLiteral(".pub")).trimmed().split(' ');
    ASSERT_GE(other.size(), 2);
    ASSERT_TRUE(WriteMakingFolder(home + QStringLiteral("/.ssh/known_hosts"),
                      QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port()).toUtf8() + other[0] + ' ' + other[1] + '\n'));
    // Kept so that the test can prove the server did not rewrite or add to known_hosts after the
    // mismatch.
    const QByteArray knownBefore = Contents(home + QStringLiteral("/.ssh/known_hosts"));
    writeStation(QStringLiteral("IdentityFile=%1\n").arg(sshd.clientKey()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->lParam, AccessDenied) << qPrintable(Describe(*dialled));
    const QString text = dialled->vParam.toString();
    EXPECT_TRUE(text.contains(sshd.hostFingerprint()) && text.contains(QStringLiteral("geändert")) &&
                text.contains(QStringLiteral("127.0.0.1")))
        << qPrintable(text);
    // The file must be byte-for-byte unchanged.
    EXPECT_EQ(Contents(home + QStringLiteral("/.ssh/known_hosts")), knownBefore);
}

TEST_F(RemoteStationTest, TheUsersOwnPhoneBookIsAskedAfterTheInstalledStations) {
    const QString config = temp.path() + QStringLiteral("/config");
    // The user's phone book sits at XDG_CONFIG_HOME/zarnikdata/stations. The entry uses the same
    // Number as the other tests.
    ASSERT_TRUE(sshd.writeStation(config + QStringLiteral("/zarnikdata/stations/maschine"), Number, root, keyLines()));
    // Without --stations and ZARNIK_SERVER_STATIONS: the installed stations, then the user's.
    ASSERT_TRUE(server.startServing({QStringLiteral("--activated")},
                                    {QStringLiteral("ZARNIK_SERVER_INSTANT=1"), QStringLiteral("ZARNIK_SERVER_STATIONS="),
                                     QStringLiteral("XDG_CONFIG_HOME=") + config, QStringLiteral("HOME=") + home}));
    // startServing and create are asserted one by one here, unlike in serve(), since the
    // environment differs.
    ASSERT_TRUE(session.create());
    auto dialled = dial();
    ASSERT_TRUE(dialled);
    // Number is found in the user's phone book, because the installed stations do not answer it.
    EXPECT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
    EXPECT_EQ(session.info(Z::Info::RemoteName).first.toString(), QStringLiteral("Testmaschine"));
    ASSERT_TRUE(session.run(QStringLiteral("Disconnect")));
    // 0815-4711 is not in the user's phone book, so it must come from the installed stations.
    dialled = session.run(QStringLiteral("Connect"),
                          {QStringLiteral("0815-4711"), QString(), QString(), Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
    // The name is the installed demo station's, which shows that the installed stations are still
    // asked.
    EXPECT_EQ(session.info(Z::Info::RemoteName).first.toString(), QStringLiteral("ZARNIK!data Demo-Station"));
}

TEST_F(RemoteStationTest, AHostThatDoesNotAnswerGivesNoAnswer) {
    // Takes the connection (the kernel does, into its backlog) and never says a word.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind lets the kernel pick a free port. getsockname then reads
    // it back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Backlog of 4. The test never calls accept, so the client's connect succeeds but no SSH
    // banner ever comes.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // Closes the listening socket at the end of the test, which also drops the connection sitting
    // in the backlog.
    const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    ASSERT_TRUE(QDir().mkpath(phoneBook + QStringLiteral("/stumm")));
    // A station written by hand with Host, Port and a Timeout of 2. It has no keys, because the
    // dial never gets that far.
    ASSERT_TRUE(WriteMakingFolder(phoneBook + QStringLiteral("/stumm/station.ini"),
                      QStringLiteral("Number=%1\nHost=127.0.0.1\nPort=%2\nTimeout=2\n").arg(Number).arg(ntohs(address.sin_port)).toUtf8()));
    ASSERT_TRUE(serve());
    // request() returns once the call is accepted (0). The completion is fetched later with
    // nextCompletion.
    ASSERT_EQ(session.request(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)}), 0);
    // Dialling, also once the dialling has gone on to the machine, and the bus answers meanwhile.
    QTest::qWait(1000);
    const int status = session.info(Z::Info::Status).first.toInt();
    EXPECT_TRUE(status & Z::StatusBit::Dialling) << status;
    const auto dialled = session.nextCompletion();
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->lParam, NoAnswer) << qPrintable(Describe(*dialled));
    // After the NoAnswer completion, the Dialling bit must be cleared.
    EXPECT_FALSE(session.info(Z::Info::Status).first.toInt() & Z::StatusBit::Dialling);
    // The code's text, then the machine and the cause.
    EXPECT_TRUE(dialled->vParam.toString().startsWith(
        QStringLiteral("Gegenstelle antwortet nicht: 127.0.0.1:%1 ").arg(ntohs(address.sin_port))))
        << qPrintable(Describe(*dialled));
}

// The machine's permission bits arrive, less the umask the client told: a script
// stays executable, a private file private.
TEST_F(RemoteStationTest, ADownloadedFileGetsTheOriginalsBitsLessTheClientsUmask) {
    // Each arriving mode is the original less the umask 027, with setuid dropped. 04755 gives
    // 0750; 0600 stays 0600; 0666 gives 0640, since group write and all of others' bits are
    // cleared.
    const struct {
        const char* name;
        mode_t original;
        mode_t arrives;
    } files[] = {{"SKRIPT.SH", 04755, 0750}, {"PRIVAT.TXT", 0600, 0600}, {"OFFEN.TXT", 0666, 0640}};
    for (const auto& file : files) {
        const QString path = root + QLatin1Char('/') + QString::fromLatin1(file.name);
        ASSERT_TRUE(Write(path, "x"));
        // Set after Write, so the file's creation mode does not matter.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), file.original), 0);
    }
    connectAndChange(QStringLiteral("C:\\"));
    // Passing a value sets the client's umask. `.second` is the call's result code.
    EXPECT_EQ(session.info(Z::Info::ClientUmask, Variant(027)).second, 0);
    for (const auto& file : files) {
        const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QString::fromLatin1(file.name)});
        ASSERT_TRUE(copied);
        ASSERT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
        struct stat arrived {};
        ASSERT_EQ(::stat(QFile::encodeName(local + QLatin1Char('/') + QString::fromLatin1(file.name)).constData(), &arrived), 0);
        // Masking with 07777 leaves the permission and special bits and drops the file-type bits
        // of st_mode.
        EXPECT_EQ(arrived.st_mode & 07777, file.arrives) << file.name << ": " << std::oct << (arrived.st_mode & 07777);
    }
}

// The machine's own files whose announced size is not what they hold: procfs
// says 0 bytes, sysfs 4,096. What they hold arrives, as with sftp.
struct KernelFile {
    const char* name;
    const char* folder;
    const char* file;
};

void PrintTo(const KernelFile& row, std::ostream* out) { *out << row.name; }

class KernelFileTest : public RemoteStationTest, public ::testing::WithParamInterface<KernelFile> {};

TEST_P(KernelFileTest, ArrivesAsItReads) {
    const QString folder = QString::fromLatin1(GetParam().folder);
    const QString name = QString::fromLatin1(GetParam().file);
    QFile original(folder + QLatin1Char('/') + name);
    // Skips on systems where this kernel file is missing or unreadable.
    if (!original.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no " << qPrintable(original.fileName());
    const QByteArray holds = original.readAll();
    // Non-empty contents are required. Otherwise a download that ignored the contents would also
    // pass.
    ASSERT_FALSE(holds.isEmpty());
    // A D= line adds a second drive, D, served from the kernel folder. It is reached as "D:\\"
    // below.
    writeStation(keyLines() + QStringLiteral("D=%1\n").arg(folder));
    ASSERT_TRUE(serve());
    const auto connected = dial();
    ASSERT_TRUE(connected && connected->lParam == 0);
    change(Z::Side::ChangeLocal, local);
    change(Z::Side::ChangeRemote, QStringLiteral("D:\\"));
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), name});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    // The local file must hold what was read here, not the size the folder listing announced.
    EXPECT_EQ(Contents(local + QLatin1Char('/') + name), holds);
}

INSTANTIATE_TEST_SUITE_P(Files, KernelFileTest,
                         ::testing::Values(KernelFile{"Procfs", "/proc/sys/kernel", "osrelease"},
                                           KernelFile{"Sysfs", "/sys/devices/system/cpu", "online"}),
                         [](const ::testing::TestParamInfo<KernelFile>& info) { return std::string(info.param.name); });

TEST_F(RemoteStationTest, AbortEndsADownloadAndTheLineServesOn) {
    // qint64(4) << 30 is 4,294,967,296 bytes (4 GiB), shifted in 64 bits so that it cannot
    // overflow an int.
    ASSERT_TRUE(WriteSparse(root + QStringLiteral("/GROSS.BIN"), qint64(4) << 30));
    connectAndChange(QStringLiteral("C:\\"));
    ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("GROSS.BIN")}), 0);
    // Waits for the transfer bit, so the Abort below meets a running download.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transferring(); }, test_support::kHangGuardMs));
    // The progress of the file on the line: bytes done, and its size once the machine has said it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QVariant value = session.info(Z::Info::TransferProgress).first;
        // Read over the bus, the list may come as a QDBusArgument that needs qdbus_cast, or
        // already converted.
        const QList<qlonglong> progress = value.canConvert<QDBusArgument>()
                                              ? qdbus_cast<QList<qlonglong>>(value.value<QDBusArgument>())
                                              : value.value<QList<qlonglong>>();
        // The wait ends only when both values are present and the second equals the file's 4 GiB
        // size.
        return progress.size() == 2 && progress[1] == (qint64(4) << 30);
    }, test_support::kHangGuardMs));
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->message, 7);
    // The Copy completes as message 7 with Aborted, not as a failure of the line.
    EXPECT_EQ(aborted->lParam, Aborted) << qPrintable(Describe(*aborted));
    // Waited for, since the partial file's removal may come after the completion.
    EXPECT_TRUE(QTest::qWaitFor([&] { return localFiles().isEmpty(); }, test_support::kHangGuardMs)) << qPrintable(localFiles().join(QLatin1Char(' ')));

    // The connection stays: the next request runs on it.
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    EXPECT_TRUE(Names(session.entriesBeforeLastCompletion()).contains(QStringLiteral("GROSS.BIN")));
    // No ConnectionEnded message, so the abort left the connection standing.
    EXPECT_EQ(session.receiver.count(Z::Message::ConnectionEnded), 0);
}

TEST_F(RemoteStationTest, SshdKilledDuringADownloadEndsItAndTheConnection) {
    ASSERT_TRUE(WriteSparse(root + QStringLiteral("/GROSS.BIN"), qint64(4) << 30));
    connectAndChange(QStringLiteral("C:\\"));
    ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("GROSS.BIN")}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transferring(); }, test_support::kHangGuardMs));
    // sshd goes away while the 4 GiB download runs.
    sshd.stop();
    const auto failed = session.nextCompletion();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, 7);
    EXPECT_EQ(ClassOf(failed->lParam), 4) << qPrintable(Describe(*failed));
    // A broken line must not be reported as a user's Abort.
    EXPECT_NE(failed->lParam, Aborted);
    EXPECT_TRUE(failed->vParam.toString().contains(QStringLiteral("127.0.0.1"))) << qPrintable(Describe(*failed));
    // Then the line's end, and nothing of the file.
    const auto ended = session.nextCompletion();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return localFiles().isEmpty(); }, test_support::kHangGuardMs)) << qPrintable(localFiles().join(QLatin1Char(' ')));
    // Refused at the call with the same result as when never connected.
    EXPECT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}),
              Z::MakeResult(Z::ResultClass::ServerText, 1));
}

TEST_F(RemoteStationTest, AbortEndsALongListingAndTheLineServesOn) {
    const QString many = root + QStringLiteral("/VIELE");
    ASSERT_TRUE(QDir().mkpath(many));
    // arg(i, 5, 10, '0') pads to five digits, so the names run from D00000.TXT to D04999.TXT.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(WriteMakingFolder(many + QStringLiteral("/D%1.TXT").arg(i, 5, 10, QLatin1Char('0')), "x"));
    connectAndChange(QStringLiteral("C:\\VIELE"));
    // A client that does not take its slices: the listing waits for it, and is still running when Abort comes.
    session.receiver.holdQuestions = true;
    ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}), 0);
    // At least one entry has arrived, so the listing is known to be under way when Abort is sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.receiver.count(Z::Message::FileEntry) > 0; }, test_support::kHangGuardMs));
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->message, 5);
    EXPECT_EQ(aborted->lParam, Aborted) << qPrintable(Describe(*aborted));
    // Fewer than all 5000 entries shows that the listing was cut short.
    EXPECT_LT(session.receiver.count(Z::Message::FileEntry), 5000);
    // Releases whatever the receiver still holds, then lets later slices be taken at once.
    session.receiver.answerHeld(0);
    session.receiver.holdQuestions = false;

    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    // The second listing on the same connection delivers all 5000 entries.
    EXPECT_EQ(session.entriesBeforeLastCompletion().size(), 5000u);
}

TEST_F(RemoteStationTest, ALineThatGoesSilentEndsTheConnection) {
    ASSERT_TRUE(WriteSparse(root + QStringLiteral("/GROSS.BIN"), qint64(4) << 30));
    // The transport asked after 2 s without a word, and given up on 3 s later.
    connectAndChange(QStringLiteral("C:\\"), {QStringLiteral("ZARNIK_SERVER_SILENCE_MS=3000")});
    ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("GROSS.BIN")}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transferring(); }, test_support::kHangGuardMs));
    // The machine freezes: no answer, no end of the connection either.
    sshd.freeze();
    // Abort still ends the download at once ...
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    // Abort completes the download even though the frozen machine no longer answers.
    EXPECT_EQ(aborted->lParam, Aborted) << qPrintable(Describe(*aborted));
    EXPECT_TRUE(QTest::qWaitFor([&] { return localFiles().isEmpty(); }, test_support::kHangGuardMs));
    // ... and the silence of the transport ends the connection.
    const auto ended = session.nextCompletion();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, 4);
    EXPECT_EQ(ClassOf(ended->lParam), 4) << qPrintable(Describe(*ended));
    EXPECT_TRUE(ended->vParam.toString().contains(QStringLiteral("127.0.0.1"))) << qPrintable(Describe(*ended));
    // Lets the sshd's processes run again after the frozen spell.
    sshd.thaw();
}

// The machine's SFTP server ends (killed, or ended by its administrator) while
// sshd stays: the line is lost as when the connection breaks. The request that
// meets it fails with a German text, message 4 follows, and Connect dials anew.
struct SftpServerEnd {
    const char* name;
    // True when the SFTP server ends during the 4 GiB download; false when it ends before a
    // Directory request.
    bool duringDownload;  // else before a listing
};

void PrintTo(const SftpServerEnd& row, std::ostream* out) { *out << row.name; }

class SftpServerEndTest : public RemoteStationTest, public ::testing::WithParamInterface<SftpServerEnd> {};

TEST_P(SftpServerEndTest, LosesTheLineAndTheNextConnectDialsAnew) {
    ASSERT_TRUE(WriteSparse(root + QStringLiteral("/GROSS.BIN"), qint64(4) << 30));
    connectAndChange(QStringLiteral("C:\\"));
    // The failing request is a Copy (completion 7) in one case and a Directory (completion 5) in
    // the other.
    const int message = GetParam().duringDownload ? 7 : 5;
    if (GetParam().duringDownload) {
        ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("GROSS.BIN")}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return transferring(); }, test_support::kHangGuardMs));
        // The count must be above zero, so at least one SFTP server was really ended while the
        // transfer ran.
        ASSERT_GT(sshd.killSftpServers(), 0);
    } else {
        // Ended before the request, so the Directory is the first request to meet the lost line.
        ASSERT_GT(sshd.killSftpServers(), 0);
        ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}), 0);
    }
    const auto failed = session.nextCompletion();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, message);
    EXPECT_EQ(ClassOf(failed->lParam), 4) << qPrintable(Describe(*failed));
    EXPECT_NE(failed->lParam, Aborted);
    const QString text = failed->vParam.toString();
    EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1")) && text.contains(QStringLiteral("SFTP-Dienst")))
        << qPrintable(text);
    // The text must not carry the transport's English wording through.
    for (const char* english : {"EOF", "channel", "sftp"}) EXPECT_FALSE(text.contains(QLatin1String(english))) << qPrintable(text);
    const auto ended = session.nextCompletion();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, 4);
    // Message 4 carries the same code as the failed request.
    EXPECT_EQ(ended->lParam, failed->lParam);
    EXPECT_TRUE(QTest::qWaitFor([&] { return localFiles().isEmpty(); }, test_support::kHangGuardMs))
        << qPrintable(localFiles().join(QLatin1Char(' ')));

    // The sshd still runs, so dialling again opens a new line with a new SFTP server.
    const auto again = dial();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->lParam, 0) << qPrintable(Describe(*again));
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    EXPECT_TRUE(Names(session.entriesBeforeLastCompletion()).contains(QStringLiteral("GROSS.BIN")));
}

INSTANTIATE_TEST_SUITE_P(Line, SftpServerEndTest,
                         ::testing::Values(SftpServerEnd{"BeforeAListing", false}, SftpServerEnd{"DuringADownload", true}),
                         [](const ::testing::TestParamInfo<SftpServerEnd>& info) { return std::string(info.param.name); });

#if defined(ZARNIK_DEMO_PROGRAM) && defined(ZARNIK_DEMO2_PROGRAM)
// The demo station's tree served by the machine under the demo's number: both
// demos run their script unattended against it and reach "Fertig!".
TEST_F(RemoteStationTest, BothDemosRunTheirScriptAgainstTheMachine) {
    // The demo station's tree is copied into the temporary folder so that the demos can change it
    // freely.
    const QString tree = temp.path() + QStringLiteral("/demobaum");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(ZARNIK_DEMO_STATION), tree}), 0);
    QFile::remove(tree + QStringLiteral("/station.ini"));
    // Served under 0815-4711 from the test's phone book. The tree's C folder is drive C and its D
    // folder is drive D.
    ASSERT_TRUE(sshd.writeStation(phoneBook + QStringLiteral("/demo"), QStringLiteral("0815-4711"), tree + QStringLiteral("/C"),
                                  keyLines() + QStringLiteral("D=") + tree + QStringLiteral("/D\n")));
    ASSERT_TRUE(serve());
    // Each demo gets a fresh temporary HOME and XDG folders so that no user settings leak in. It
    // runs offscreen with --unattended and must exit 0 and print "Fertig!".
    for (const char* program : {ZARNIK_DEMO_PROGRAM, ZARNIK_DEMO2_PROGRAM}) {
        QTemporaryDir user;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), user.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), user.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), user.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.setWorkingDirectory(user.path());
        demo.start(QString::fromUtf8(program), {QStringLiteral("--unattended")});
        // Bounded by the hang guard, so a demo that stalls fails the test instead of blocking it.
        ASSERT_TRUE(demo.waitForFinished(test_support::kHangGuardMs)) << program;
        const QString out = QString::fromUtf8(demo.readAllStandardOutput());
        EXPECT_EQ(demo.exitCode(), 0) << program << "\n" << qPrintable(out) << qPrintable(QString::fromUtf8(demo.readAllStandardError()));
        EXPECT_TRUE(out.contains(QStringLiteral("Fertig!"))) << program << "\n" << qPrintable(out);
    }
}
#endif

}  // namespace
