// What a station that is a machine delivers, against an SFTP server that is not
// OpenSSH's (sftp_fixture.py): every byte or a failure that leaves nothing, names
// that lead to the file listed, and a server that keeps no descriptor it no longer needs.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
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

namespace {

const QString Number = QStringLiteral("0815-2000");
const int TransferFailed = 0x40001;
const int AccessDenied = 0x40020;

QByteArray RandomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(25);
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(generator.generate());
    return data;
}

// The fixture's own files hold bytes 0, 1, …, 255 over and over.
QByteArray Pattern(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(i % 256);
    return data;
}

QStringList Fields(const ReceivedMessage& entry) { return entry.vParam.toString().split(QLatin1Char('\t')); }

class RemoteDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString missing = SftpFixture::MissingTools(); !missing.isEmpty()) GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(temp.isValid());
        root = temp.path() + QStringLiteral("/maschine");
        local = temp.path() + QStringLiteral("/lokal");
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        home = temp.path() + QStringLiteral("/home");
        for (const QString& folder : {root, local, phoneBook, home + QStringLiteral("/.ssh")}) ASSERT_TRUE(QDir().mkpath(folder));
    }

    void startFixture(int cap, bool swap = false) {
        QString error;
        ASSERT_TRUE(fixture.start(root, cap, &error, QString(), 0, swap)) << qPrintable(error);
        ASSERT_TRUE(fixture.writeStation(phoneBook + QStringLiteral("/maschine"), Number));
    }
    bool serve(const QStringList& environment = {}) {
        return server.startServing({QStringLiteral("--activated")},
                                   QStringList{QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                               QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook,
                                               QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")} +
                                       environment) &&
               session.create();
    }
    void connect(const QStringList& environment = {}) {
        ASSERT_TRUE(serve(environment));
        const auto connected =
            session.run(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->lParam, 0) << qPrintable(Describe(*connected));
        const auto changed = session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), local});
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
    }
    QStringList localFiles() const {
        return QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir temp;
    SftpFixture fixture;
    QString root, local, phoneBook, home;
    ServerProcess server;
    ServerSession session;
};

// A server that answers reads short or out of order: every byte still arrives,
// in its place.
struct ShortReplies {
    const char* name;
    int cap;          // the most bytes a reply holds
    qsizetype size;   // of the file fetched
    bool swap = false;  // each answer sent after the next one
};

void PrintTo(const ShortReplies& row, std::ostream* out) { *out << row.name; }

class ShortReplyTest : public RemoteDataTest, public ::testing::WithParamInterface<ShortReplies> {};

TEST_P(ShortReplyTest, EveryByteArrivesInItsPlace) {
    const QByteArray data = RandomBytes(GetParam().size);
    ASSERT_TRUE(Write(root + QStringLiteral("/DATEI.BIN"), data));
    startFixture(GetParam().cap, GetParam().swap);
    connect();
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("DATEI.BIN")});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    const QByteArray arrived = Contents(local + QStringLiteral("/DATEI.BIN"));
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the file arrived changed";
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ShortReplyTest,
    ::testing::Values(ShortReplies{"Replies16KiB", 16 * 1024, 1000000}, ShortReplies{"Replies32KiB", 32 * 1024, 300000},
                      ShortReplies{"OneByteEach", 1, 100},
                      ShortReplies{"Large32KiB", 32 * 1024, 9 * 1024 * 1024 + 123},
                      ShortReplies{"OutOfOrder", 0, 3 * 1024 * 1024 + 77, true},
                      ShortReplies{"OutOfOrder16KiB", 16 * 1024, 1000000, true}),
    [](const ::testing::TestParamInfo<ShortReplies>& info) { return std::string(info.param.name); });

// Sizes lie: a file is read to its real end, whatever size it announced at open.
// It is the file only if its size at the end is the one it announced at open; a
// file that changed meanwhile fails and leaves nothing, and a Move keeps its original.
struct ChangingSource {
    const char* name;
    const char* file;
    const char* request;
    int code;
    const char* text;      // part of the failure's text
    qsizetype arrives;     // bytes of the local file after success
};

void PrintTo(const ChangingSource& row, std::ostream* out) { *out << row.name; }

class ChangingSourceTest : public RemoteDataTest, public ::testing::WithParamInterface<ChangingSource> {};

TEST_P(ChangingSourceTest, IsReadToItsRealEndAndOnlyAFileThatStayedTheSameArrives) {
    startFixture(16 * 1024);
    connect();
    const bool move = QLatin1String(GetParam().request) == QLatin1String("Move");
    const auto done = session.run(QString::fromLatin1(GetParam().request),
                                  {Short(Z::Side::Download), QString::fromLatin1(GetParam().file)});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, GetParam().code) << qPrintable(Describe(*done));
    if (GetParam().code != 0) {
        EXPECT_TRUE(done->vParam.toString().contains(QString::fromUtf8(GetParam().text))) << qPrintable(Describe(*done));
        EXPECT_TRUE(localFiles().isEmpty()) << qPrintable(localFiles().join(QLatin1Char(' ')));
        // The original of a copy that did not arrive is never offered for removal.
        EXPECT_EQ(session.receiver.count(Z::Message::QuestionOther), 0);
        return;
    }
    EXPECT_EQ(Contents(local + QLatin1Char('/') + QString::fromLatin1(GetParam().file)), Pattern(GetParam().arrives));
    // Offered for removal only once the whole file has arrived.
    EXPECT_EQ(session.receiver.count(Z::Message::QuestionOther), move ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ChangingSourceTest,
    ::testing::Values(
        ChangingSource{"TruncatedWhileRead", "KUERZER.BIN", "Copy", TransferFailed,
                       "C:\\KUERZER.BIN: die Datei hat sich während der Übertragung geändert (1.000 statt 10.240 Bytes)", 0},
        ChangingSource{"TruncatedWhileMoved", "KUERZER.BIN", "Move", TransferFailed, "(1.000 statt 10.240 Bytes)", 0},
        ChangingSource{"GrowsWhileRead", "WAECHST.BIN", "Copy", TransferFailed, "(3.000 statt 1.000 Bytes)", 0},
        ChangingSource{"GrowsWhileMoved", "WAECHST.BIN", "Move", TransferFailed, "(3.000 statt 1.000 Bytes)", 0},
        ChangingSource{"AnnouncedTheLargestSize", "RIESIG2.BIN", "Copy", TransferFailed,
                       "(6 statt 18.446.744.073.709.551.615 Bytes)", 0},
        ChangingSource{"HoldsMoreThanItSays", "MEHR.BIN", "Copy", 0, "", 5000},
        ChangingSource{"HoldsMoreThanItSaysMoved", "MEHR.BIN", "Move", 0, "", 5000},
        ChangingSource{"SaysNothingHoldsSomething", "NULL.BIN", "Move", 0, "", 2000},
        ChangingSource{"HoldsLessThanItSays", "SYSFS.BIN", "Copy", 0, "", 23}),
    [](const ::testing::TestParamInfo<ChangingSource>& info) { return std::string(info.param.name); });

// A file that never ends is read until Abort, its progress beyond the size it
// announced, and leaves nothing behind.
TEST_F(RemoteDataTest, AFileThatNeverEndsRunsUntilAbortAndLeavesNothing) {
    startFixture(0);
    connect();
    ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("ENDLOS.BIN")}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QVariant value = session.info(Z::Info::TransferProgress).first;
        const QList<qlonglong> progress = value.canConvert<QDBusArgument>()
                                              ? qdbus_cast<QList<qlonglong>>(value.value<QDBusArgument>())
                                              : value.value<QList<qlonglong>>();
        return progress.size() == 2 && progress[0] > 1000 * 1000 && progress[1] >= progress[0];
    }, test_support::kHangGuardMs)) << "the progress did not pass the announced size";
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->lParam, 0x4006F) << qPrintable(Describe(*aborted));
    EXPECT_TRUE(QTest::qWaitFor([&] { return localFiles().isEmpty(); }, test_support::kHangGuardMs))
        << qPrintable(localFiles().join(QLatin1Char(' ')));
}

// A large file is read through the one handle it was opened with: its name,
// opened anew, would lead to another file (given the name by a rename), and
// the file that arrives is wholly the one opened, never a mix of both.
TEST_F(RemoteDataTest, ALargeFileArrivesWhollyAsTheFileOpened) {
    startFixture(0);
    connect();
    const auto copied = session.run(QStringLiteral("Copy"), {Short(Z::Side::Download), QStringLiteral("ERSETZT.BIN")});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->lParam, 0) << qPrintable(Describe(*copied));
    const QByteArray arrived = Contents(local + QStringLiteral("/ERSETZT.BIN"));
    EXPECT_EQ(arrived.size(), 9 * 1024 * 1024);
    EXPECT_TRUE(arrived == Pattern(9 * 1024 * 1024)) << "the file arrived mixed with another one";
}

// A server slow to answer one request while its SSH transport answers at once
// (busy reading a huge folder, say): the request waits for the answer, however
// far beyond the line's silence bound, and the line stays.
struct SlowAnswer {
    const char* name;
    const char* folder;  // changed to first
    const char* method;
    QVariantList arguments;
    int message;
};

void PrintTo(const SlowAnswer& row, std::ostream* out) { *out << row.name; }

class SlowAnswerTest : public RemoteDataTest, public ::testing::WithParamInterface<SlowAnswer> {};

TEST_P(SlowAnswerTest, IsWaitedForWhileTheTransportAnswers) {
    startFixture(0);
    // The fixture answers after 5 s; 3 s of silence of the transport would break the line.
    connect({QStringLiteral("ZARNIK_SERVER_SILENCE_MS=3000")});
    const auto changed = session.run(QStringLiteral("ChangeDirectory"),
                                     {Short(Z::Side::ChangeRemote), QString::fromLatin1(GetParam().folder)});
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
    const auto done = session.run(QString::fromLatin1(GetParam().method), GetParam().arguments);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, GetParam().message);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(session.receiver.count(Z::Message::ConnectionEnded), 0);
    if (GetParam().message == 5) {
        ASSERT_EQ(session.entriesBeforeLastCompletion().size(), 1u);
        EXPECT_EQ(Fields(session.entriesBeforeLastCompletion().front()).value(0), QStringLiteral("EINS.TXT"));
    } else {
        EXPECT_EQ(Contents(local + QStringLiteral("/TRAEGE.BIN")), Pattern(5000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Line, SlowAnswerTest,
    ::testing::Values(SlowAnswer{"Open", "C:\\", "Copy", {Short(Z::Side::Download), QStringLiteral("TRAEGE.BIN")}, 7},
                      SlowAnswer{"OpenDir", "TRAEGE", "Directory", {Short(Z::Side::ListRemote)}, 5}),
    [](const ::testing::TestParamInfo<SlowAnswer>& info) { return std::string(info.param.name); });

TEST_F(RemoteDataTest, AListedNameLeadsToTheFileListed) {
    startFixture(0);
    connect();
    const auto changed = session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeRemote), QStringLiteral("NAMEN")});
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, 0) << qPrintable(Describe(*listed));
    QMap<QString, QString> sizes;
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion()) {
        const QStringList fields = Fields(entry);
        ASSERT_EQ(fields.size(), 4) << qPrintable(entry.vParam.toString());
        EXPECT_FALSE(sizes.contains(fields[0])) << "listed twice: " << qPrintable(fields[0]);
        sizes[fields[0]] = fields[1];
    }
    // The two names that differ only in a byte that is no UTF-8 are left out, not
    // listed as one name that leads to one of them.
    EXPECT_FALSE(sizes.contains(QStringLiteral("x\uFFFD.txt"))) << qPrintable(sizes.keys().join(QLatin1Char(' ')));
    // A name with a NUL byte is left out whole and told, never listed cut as the
    // plain a.txt its start names.
    EXPECT_EQ(sizes.value(QStringLiteral("a.txt")), QStringLiteral("6"));
    QVariantList leftOut;
    session.info(Z::Info::LeftOutEntries).first.value<QDBusArgument>() >> leftOut;
    ASSERT_EQ(leftOut.size(), 3);
    EXPECT_TRUE(leftOut[1].toStringList().contains(QStringLiteral("a.txt\\x00b")))
        << qPrintable(leftOut[1].toStringList().join(u' '));
    // Sizes beyond a signed 64-bit number: both shown as the largest, never as -1 or 0.
    ASSERT_TRUE(sizes.contains(QStringLiteral("RIESIG.BIN")) && sizes.contains(QStringLiteral("GROSS.BIN")));
    EXPECT_EQ(sizes[QStringLiteral("RIESIG.BIN")], sizes[QStringLiteral("GROSS.BIN")]);
    EXPECT_FALSE(sizes[QStringLiteral("RIESIG.BIN")].startsWith(QLatin1Char('-')));
    EXPECT_NE(sizes[QStringLiteral("GROSS.BIN")], QStringLiteral("0"));
}

TEST_F(RemoteDataTest, ALongSearchForANameInAnotherCaseKeepsTheLine) {
    // The fixture answers the folder's listing slowly, longer in all than the line's silence bound.
    startFixture(0);
    connect();
    ASSERT_EQ(session.request(QStringLiteral("ChangeDirectory"),
                              {Short(Z::Side::ChangeRemote), QStringLiteral("LANGSAM\\ziel")}),
              0);
    const auto changed = session.nextCompletion();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->lParam, 0) << qPrintable(Describe(*changed));
    EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), QStringLiteral("C:\\LANGSAM\\ZIEL"));
    EXPECT_EQ(session.receiver.count(Z::Message::ConnectionEnded), 0);
}

// The server's open descriptors: what a connection held goes with it.
int OpenDescriptors(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

TEST_F(RemoteDataTest, ConnectionsLeaveNoDescriptorBehind) {
    startFixture(0);
    connect();
    const qint64 pid = server.process.processId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(session.run(QStringLiteral("Disconnect")));
    const int before = OpenDescriptors(pid);
    // A station whose host key is not the machine's: the dialling fails after the TCP connection is made.
    ASSERT_TRUE(QDir().mkpath(phoneBook + QStringLiteral("/falsch")));
    ASSERT_TRUE(Write(phoneBook + QStringLiteral("/falsch/station.ini"),
                      QStringLiteral("Number=0815-3000\nHost=127.0.0.1\nPort=%1\nIdentityFile=%2\n"
                                     "HostKey=SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n")
                          .arg(fixture.port())
                          .arg(fixture.clientKey())
                          .toUtf8()));
    for (int round = 0; round < 12; ++round) {
        const auto connected =
            session.run(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->lParam, 0) << qPrintable(Describe(*connected));
        ASSERT_TRUE(session.run(QStringLiteral("Disconnect")));
        const auto refused = session.run(QStringLiteral("Connect"),
                                         {QStringLiteral("0815-3000"), QString(), QString(), Short(Z::Mode::Option0Set)});
        ASSERT_TRUE(refused);
        ASSERT_EQ(refused->lParam, AccessDenied) << qPrintable(Describe(*refused));
    }
    // The line's thread closes its session once the line is gone: waited for, not timed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenDescriptors(pid) <= before; }, test_support::kHangGuardMs))
        << OpenDescriptors(pid) << " descriptors open, " << before << " before";
}

}  // namespace
