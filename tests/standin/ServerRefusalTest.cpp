// What the server refuses, and how: result codes for bad arguments, paths that
// leave the station and requests while busy; bus errors for callers that are
// not the object's creator and for malformed calls.
#include <climits>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "PrivateSessionBus.h"
#include "ServerClient.h"
#include "StandinEnvironment.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

// BadArguments and Busy are built with detail 0. AccessDenied and Aborted are literal codes,
// compared exactly with request results and completion lParams.
const int BadArguments = Z::MakeResult(Z::ResultClass::BadArguments, 0);
const int AccessDenied = 0x40020;
const int Busy = Z::MakeResult(Z::ResultClass::Busy, 0);
const int Aborted = 0x4006F;

// Each test starts with a created object already connected to the demo number. SetUp asserts a
// completion with lParam 0, so a failed connect stops the test before its body runs.
class ServerRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.create());
        const auto done = session.run(QStringLiteral("Connect"),
                                      {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
        // `done` is empty when no completion arrived in time.
        ASSERT_TRUE(done && done->lParam == 0);
    }
    // The next request's completion is its own: nothing stray came before it.
    void expectNextCompletionIsAListing() {
        // request returns the immediate result code, and 0 means accepted. If a refused call had
        // still queued a completion, nextCompletion would return that one here instead of the
        // listing's message 5, and the check would fail.
        ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}), 0);
        const auto done = session.nextCompletion();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->message, 5);
        EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    }

    ServerSession session;
};

// `name` becomes the test's name. `result` is the code the call must answer at once, without
// starting anything.
struct RefusedCall {
    const char* name;
    const char* method;
    QVariantList args;
    int result;
};

// Lets gtest print a case by its name rather than dumping the QVariantList.
void PrintTo(const RefusedCall& c, std::ostream* os) { *os << c.name; }

// The fixture's SetUp has already connected before each case runs.
class RefusedCallTest : public ServerRefusalTest, public ::testing::WithParamInterface<RefusedCall> {};

// The remote directory is read first, so a refused call that moved it anyway shows up in the
// comparison.
TEST_P(RefusedCallTest, AnswersTheResultCodeAndChangesNothing) {
    const QString before = session.info(Z::Info::RemoteDirectory).first.toString();
    // GetInfo answers its result code as the second reply argument, while the other methods go
    // through request(), which returns the code itself.
    if (QString::fromUtf8(GetParam().method) == QLatin1String("GetInfo"))
        EXPECT_EQ(session.call(QStringLiteral("GetInfo"), GetParam().args).arguments().value(1).toInt(),
                  GetParam().result);
    else
        EXPECT_EQ(session.request(QString::fromUtf8(GetParam().method), GetParam().args), GetParam().result);
    EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), before);
    // A refused request must leave no completion behind, so the next one received belongs to the
    // listing.
    expectNextCompletionIsAListing();
}

// Covers out-of-range sides, names with separators or "..", wrongly typed or out-of-range GetInfo
// arguments, overlong paths, and paths that leave the station's root or go through links. The
// lambda turns each case's `name` into its test name.
INSTANTIATE_TEST_SUITE_P(
    BadArgumentsAndConfinement, RefusedCallTest,
    ::testing::Values(
        RefusedCall{"ListSideOutOfRange", "Directory", {Short(7)}, BadArguments},
        RefusedCall{"ChangeSideOutOfRange", "ChangeDirectory", {Short(5), QStringLiteral("TOOLS")}, BadArguments},
        RefusedCall{"EmptyPath", "ChangeDirectory", {Short(2), QString()}, BadArguments},
        RefusedCall{"CopySideOutOfRange", "Copy", {Short(7), QStringLiteral("AUTOEXEC.BAT")}, BadArguments},
        RefusedCall{"FileNameWithBackslash", "Copy", {Short(6), QStringLiteral("TOOLS\\NOTIZEN.TXT")},
                    BadArguments},
        RefusedCall{"FileNameWithSlash", "Move", {Short(6), QStringLiteral("../station.ini")}, BadArguments},
        RefusedCall{"FileNameDotDot", "Copy", {Short(6), QStringLiteral("..")}, BadArguments},
        RefusedCall{"UnknownInfoCode", "GetInfo", {Short(0x800), EmptyVariant()}, BadArguments},
        RefusedCall{"EntryBatchesAskedWithText", "GetInfo", {Short(0x701), Variant(QStringLiteral("true"))},
                    BadArguments},
        RefusedCall{"EntryBatchesAskedWithANumber", "GetInfo", {Short(0x701), Variant(1)}, BadArguments},
        RefusedCall{"ErrorTextOfText", "GetInfo", {Short(0x600), Variant(QStringLiteral("1"))}, BadArguments},
        RefusedCall{"ErrorTextOfUnknownDetail", "GetInfo", {Short(0x600), Variant(Short(999))}, BadArguments},
        // 65537 is not detail 1 in disguise, nor -65535.
        RefusedCall{"ErrorTextAboveTheDetailRange", "GetInfo", {Short(0x600), Variant(65537)}, BadArguments},
        RefusedCall{"ErrorTextOfAWideNumber", "GetInfo", {Short(0x600), Variant(Q_INT64_C(0x100000001))}, BadArguments},
        RefusedCall{"ErrorTextBelowTheDetailRange", "GetInfo", {Short(0x600), Variant(-65535)}, BadArguments},
        // Longer than any path: refused before it is split into parts.
        RefusedCall{"PathLongerThanAnyPath", "ChangeDirectory", {Short(2), QStringLiteral("a\\").repeated(16385)},
                    BadArguments},
        RefusedCall{"LocalPathLongerThanAnyPath", "ChangeDirectory", {Short(1), QStringLiteral("a/").repeated(16385)},
                    BadArguments},
        RefusedCall{"FileNameLongerThanAnyName", "Copy", {Short(6), QString(256, QLatin1Char('A'))}, BadArguments},
        RefusedCall{"AboveTheDriveRoot", "ChangeDirectory", {Short(2), QStringLiteral("..\\..\\..")}, AccessDenied},
        RefusedCall{"AboveTheRootAbsolute", "ChangeDirectory", {Short(2), QStringLiteral("\\..\\D")}, AccessDenied},
        RefusedCall{"HostPath", "ChangeDirectory", {Short(2), QStringLiteral("/etc")}, BadArguments},
        RefusedCall{"HostPathOfTheStation", "ChangeDirectory", {Short(2), DemoStation() + QStringLiteral("/C")},
                    BadArguments},
        RefusedCall{"LinkOutOfTheStation", "ChangeDirectory", {Short(2), QStringLiteral("C:\\TOOLS\\AUSSEN")},
                    AccessDenied},
        RefusedCall{"ThroughALinkOut", "ChangeDirectory", {Short(2), QStringLiteral("TOOLS\\aussen\\x")},
                    AccessDenied},
        // Links are not followed at all, not even where they stay inside.
        RefusedCall{"LinkInsideTheStation", "ChangeDirectory", {Short(2), QStringLiteral("TOOLS\\INNEN")},
                    AccessDenied}),
    [](const ::testing::TestParamInfo<RefusedCall>& info) { return std::string(info.param.name); });

// The TOOLS folder of the demo station holds a file link, GEHEIM.TXT, that leads out of the
// station. It must be missing from the listing, and copying it must be refused with AccessDenied,
// with nothing written to the local folder.
TEST_F(ServerRefusalTest, AFileLinkOutOfTheStationIsNeitherListedNorCopied) {
    QTemporaryDir local;
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), local.path()}));
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(2), QStringLiteral("TOOLS")}));
    ASSERT_TRUE(session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}));
    QStringList names;
    // The first TAB-separated field of each entry line is the name.
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
        names << entry.vParam.toString().section(QLatin1Char('\t'), 0, 0);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("NOTIZEN.TXT"), QStringLiteral("ZDATASCR")}));

    // Refused by the request itself, so no completion follows.
    EXPECT_EQ(session.request(QStringLiteral("Copy"), {Short(6), QStringLiteral("GEHEIM.TXT")}), AccessDenied);
    EXPECT_TRUE(QDir(local.path()).isEmpty());
}

// Creates every hostile name plus GUT.TXT both in a new station folder and in a local temporary
// folder, then lists both sides. The remote listing keeps only GUT.TXT, and the local one keeps
// the "*" and "?" names.
TEST_F(ServerRefusalTest, NamesALineCannotCarryOrCopyCannotTakeAreLeftOutOfListings) {
    // Such a name would reach the client as another file ("EVIL" of 99,999,999
    // bytes), or as a file it could never download.
    const QStringList hostile{QStringLiteral("EVIL\t99.999.999\t01.01.2000\t00:00:00"),
                              QStringLiteral("ZEILEN\nUMBRUCH"), QStringLiteral("STERN*"), QStringLiteral("FRAGE?")};
    const QString stationFolder = DemoStation() + QStringLiteral("/C/NAMEN");
    ASSERT_TRUE(QDir().mkpath(stationFolder));
    QTemporaryDir local;
    // The files are created empty. Opening for writing is enough to create each one.
    for (const QString& folder : {stationFolder, local.path()})
        for (const QString& name : hostile + QStringList{QStringLiteral("GUT.TXT")})
            ASSERT_TRUE(QFile(folder + QLatin1Char('/') + name).open(QIODevice::WriteOnly)) << qPrintable(name);
    // Runs Directory for `side` and returns the sorted names. A failed listing is recorded as a
    // test failure, but the lambda still returns what it collected.
    const auto listedNames = [&](short side) {
        QStringList names;
        const auto done = session.run(QStringLiteral("Directory"), {Short(side)});
        if (!done || done->lParam != 0) ADD_FAILURE() << "listing failed";
        for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
            names << entry.vParam.toString().section(QLatin1Char('\t'), 0, 0);
        names.sort();  // listings come in the folder's own order
        return names;
    };
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(2), QStringLiteral("NAMEN")}));
    EXPECT_EQ(listedNames(Z::Side::ListRemote), QStringList{QStringLiteral("GUT.TXT")});
    // Locally a "*" or "?" is an ordinary character; TABs and line breaks are not.
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), local.path()}));
    EXPECT_EQ(listedNames(Z::Side::ListLocal),
              (QStringList{QStringLiteral("FRAGE?"), QStringLiteral("GUT.TXT"), QStringLiteral("STERN*")}));
    // Removes NAMEN from the shared demo station, since other tests expect the root of C to list
    // exactly TOOLS, DATEN, AUTOEXEC.BAT and CONFIG.SYS.
    QDir(stationFolder).removeRecursively();
}

TEST_F(ServerRefusalTest, ServerDetailsComeWithTheirTextsThroughInfo600) {
    // Abort with nothing running, and Connect while connected: class 3.
    for (const int result :
         {session.request(QStringLiteral("Abort")),
          session.request(QStringLiteral("Connect"), {DemoNumber(), QString(), QString(), Short(0x100)})}) {
        // The bits above the low 16 give the result's class, and the low 16 bits the detail. That
        // detail is what Info ErrorText takes to return its text.
        ASSERT_EQ(result >> 16, Z::ResultClass::ServerText);
        const auto [text, code] = session.info(Z::Info::ErrorText, Variant(Short(result & 0xFFFF)));
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(text.toString().isEmpty());
    }
    // Detail 1 is also the code a RemoteName query answers once the connection is gone.
    EXPECT_EQ(session.info(Z::Info::ErrorText, Variant(Short(1))).first.toString(),
              QStringLiteral("Keine Verbindung zur Gegenstelle"));
    expectNextCompletionIsAListing();
}

// Creating AUTOEXEC.BAT locally makes the download stop at the overwrite question 263. The client
// holds that question back, so the copy stays running while the test sends other requests and then
// aborts it.
TEST_F(ServerRefusalTest, ARequestWhileOneRunsIsBusyAndAbortEndsTheRunningOneOnce) {
    QTemporaryDir local;
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), local.path()}));
    QFile(local.filePath(QStringLiteral("AUTOEXEC.BAT"))).open(QIODevice::WriteOnly);
    // The download waits for the answer to 263, which the client holds back.
    session.receiver.holdQuestions = true;
    ASSERT_EQ(session.request(QStringLiteral("Copy"), {Short(6), QStringLiteral("AUTOEXEC.BAT")}), 0);
    // The question has arrived exactly once, so the copy is now waiting for its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.receiver.count(263) == 1; }, test_support::kHangGuardMs));

    EXPECT_EQ(session.info(Z::Info::Status).first.toInt() & Z::StatusBit::RequestRunning,
              Z::StatusBit::RequestRunning);
    // While one request runs, every other request, Disconnect included, is answered Busy at once
    // and starts nothing.
    EXPECT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListLocal)}), Busy);
    EXPECT_EQ(session.request(QStringLiteral("Copy"), {Short(6), QStringLiteral("CONFIG.SYS")}), Busy);
    EXPECT_EQ(session.request(QStringLiteral("Disconnect")), Busy);

    // Abort is accepted with 0. The running copy then ends with exactly one completion, message 7
    // with the Aborted code and its text, and the status returns to 0.
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto aborted = session.nextCompletion();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->message, 7);
    EXPECT_EQ(aborted->lParam, Aborted);
    EXPECT_EQ(aborted->vParam.toString(), QStringLiteral("Funktion abgebrochen"));
    EXPECT_EQ(session.info(Z::Info::Status).first.toInt(), 0);

    // A late answer to the aborted question changes nothing.
    session.receiver.answerHeld(4);
    session.receiver.holdQuestions = false;
    expectNextCompletionIsAListing();
    // Only the existing local file remains, with no partial or temporary file beside it.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("AUTOEXEC.BAT")});
}

// A second bus connection, with its own connection name, calls the object's methods. Each call
// must get an AccessDenied bus error, including SetClientId and Release, and afterwards the
// session's own connection must still work.
TEST_F(ServerRefusalTest, AnotherConnectionCannotUseTheObject) {
    QDBusConnection other = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                          QStringLiteral("other"));
    ASSERT_TRUE(other.isConnected());
    for (const auto& [interface, method, args] :
         std::vector<std::tuple<QString, QString, QVariantList>>{
             {QStringLiteral("ZarnikData.Document"), QStringLiteral("GetInfo"), {Short(0x200), EmptyVariant()}},
             {QStringLiteral("ZarnikData.Document"), QStringLiteral("Disconnect"), {}},
             {QStringLiteral("ZarnikData.Document"), QStringLiteral("SetClientId"),
              {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/Spion")))}},
             {QStringLiteral("Automation.Object"), QStringLiteral("Release"), {}}}) {
        QDBusMessage call = QDBusMessage::createMethodCall(session.service, session.path, interface, method);
        call.setArguments(args);
        const QDBusMessage reply = other.call(call);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << qPrintable(method);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    }
    // Closes the named connection so it does not outlive the test.
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    // Code 0 means the RemoteName query still succeeds, so none of the refused calls disconnected
    // the session.
    EXPECT_EQ(session.info(Z::Info::RemoteName).second, 0);  // still connected, still ours
    expectNextCompletionIsAListing();
}

// Each huge argument must either be refused with a result code or be accepted with a completion
// that reports a nonzero lParam. Afterwards nothing has reached the local folder and the remote
// directory is still the root.
TEST_F(ServerRefusalTest, HugeNamesAreRefusedOrNotFoundAndNothingEscapes) {
    QTemporaryDir local;
    ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(1), local.path()}));
    // 65,536 characters, far above the file-name and path lengths that the parameterized cases
    // refuse.
    const QString huge(64 * 1024, QLatin1Char('A'));
    // 16,384 "..\" steps, that is 49,152 characters, followed by "etc".
    const QString hugeUp = QStringLiteral("..\\").repeated(16 * 1024) + QStringLiteral("etc");
    for (const auto& [method, args] : std::vector<std::pair<QString, QVariantList>>{
             {QStringLiteral("ChangeDirectory"), {Short(2), huge}},
             {QStringLiteral("ChangeDirectory"), {Short(2), hugeUp}},
             {QStringLiteral("Copy"), {Short(6), huge}},
             {QStringLiteral("Connect"), {huge, huge, huge, Short(0x100)}}}) {
        const int result = session.request(method, args);
        // An accepted request must be followed by its completion, consumed here so the final
        // listing check sees its own.
        if (result == 0) {
            const auto done = session.nextCompletion();
            ASSERT_TRUE(done) << qPrintable(method);
            EXPECT_NE(done->lParam, 0) << qPrintable(Describe(*done));
        } else {
            EXPECT_NE(result, INT_MIN) << qPrintable(method);  // a result code, not a bus error
        }
    }
    EXPECT_TRUE(QDir(local.path()).isEmpty());
    EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), QStringLiteral("C:\\"));
    expectNextCompletionIsAListing();
}

// Sends a 64 Mi-character path and expects BadArguments. The Status query that follows must then
// answer with code 0, showing the server still reads its connection.
TEST_F(ServerRefusalTest, AMessageAboveTheBusLibrarysReceiveLimitIsRefusedAndTheServerServesOn) {
    // Above about 63 MiB the bus library stops reading a connection while the
    // message is held; the server must go on reading it all the same. Sizes up
    // to the bus's maximum are tried by bench/zarnik_hostile_peer_stress.
    const QString huge(64 * 1024 * 1024, QLatin1Char('a'));
    // The reply comes only once the message has been carried: converted, copied and
    // checked several times over on its way through the bus, which takes far longer
    // than an ordinary call on a loaded machine (2.5 s quiet, 8.6 s with eight busy
    // loops, more on a sanitizer build). Its own hang guard, under the test's timeout
    // (tests/standin/CMakeLists.txt).
    constexpr int kCarryingGuardMs = 100000;
    // The extra argument replaces request()'s usual wait with kCarryingGuardMs.
    EXPECT_EQ(session.request(QStringLiteral("ChangeDirectory"), {Short(2), huge}, kCarryingGuardMs), BadArguments);
    ASSERT_EQ(session.info(Z::Info::Status).second, 0) << "no answer after the large message";
    expectNextCompletionIsAListing();
}

TEST_F(ServerRefusalTest, TextsWithNulBytesNeverReachTheServerWhole) {
    // The bus carries no NUL bytes: the text ends there (or the call fails), so
    // what follows the NUL never takes effect.
    const QString withNul = QStringLiteral("TOOLS") + QChar(0) + QStringLiteral("\\..\\..\\..");
    const QDBusMessage reply = session.call(QStringLiteral("ChangeDirectory"), {Short(2), withNul});
    // A completion follows only when the call was accepted with 0. It is consumed here so the
    // final check sees the listing's own completion.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toInt() == 0) {
        ASSERT_TRUE(session.nextCompletion());
    }
    const QString current = session.info(Z::Info::RemoteDirectory).first.toString();
    // "C:\TOOLS" is what a text cut at the NUL leads to, and "C:\" is what a refused call leaves.
    // Neither goes above the root.
    EXPECT_TRUE(current == QStringLiteral("C:\\") || current == QStringLiteral("C:\\TOOLS")) << qPrintable(current);
    EXPECT_FALSE(current.contains(QChar(0)));
    expectNextCompletionIsAListing();
}

// After Release, calls to the object's former path must fail with a bus error that carries a
// message.
TEST_F(ServerRefusalTest, AReleasedObjectAnswersNoMore) {
    // Kept because `session.path` is cleared at the end of the test.
    const QString path = session.path;
    session.call(QStringLiteral("Release"), {}, QStringLiteral("Automation.Object"));
    for (const QString& method : {QStringLiteral("GetInfo"), QStringLiteral("Disconnect")}) {
        QDBusMessage call = QDBusMessage::createMethodCall(session.service, path, QStringLiteral("ZarnikData.Document"), method);
        if (method == QLatin1String("GetInfo")) call.setArguments({Short(0x200), EmptyVariant()});
        const QDBusMessage reply = session.bus.call(call);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << qPrintable(method);
        EXPECT_FALSE(reply.errorMessage().isEmpty());
    }
    session.path.clear();  // nothing left to release
}

// `interface` is sent along with the method, so cases can also target other interfaces or unknown
// ones.
struct MalformedCall {
    const char* name;
    const char* interface;
    const char* method;
    QVariantList args;
};

// Lets gtest print a case by its name only.
void PrintTo(const MalformedCall& c, std::ostream* os) { *os << c.name; }

class MalformedCallTest : public ServerRefusalTest, public ::testing::WithParamInterface<MalformedCall> {};

// A malformed call must get a bus error with a message, not a result code. A Status query with
// code 0 and a normal listing afterwards show the server still serves.
TEST_P(MalformedCallTest, GetsAnErrorReplyAndTheServerServesOn) {
    const QDBusMessage reply =
        session.call(QString::fromUtf8(GetParam().method), GetParam().args, QString::fromUtf8(GetParam().interface));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_FALSE(reply.errorMessage().isEmpty());
    EXPECT_EQ(session.info(Z::Info::Status).second, 0);
    expectNextCompletionIsAListing();
}

const char* const Doc = "ZarnikData.Document";

// Covers wrong argument types (a 32-bit side, an integer number, a bare int instead of a variant,
// text instead of an object path), wrong argument counts, and an unknown method or interface.
INSTANTIATE_TEST_SUITE_P(
    Hostile, MalformedCallTest,
    ::testing::Values(MalformedCall{"SideAsInt32", Doc, "Directory", {QVariant::fromValue<qint32>(6)}},
                      MalformedCall{"NoArguments", Doc, "ChangeDirectory", {}},
                      MalformedCall{"TooMany", Doc, "Directory", {Short(6), Short(6)}},
                      MalformedCall{"NumberAsInteger", Doc, "Connect",
                                    {815, QString(), QString(), Short(0x100)}},
                      MalformedCall{"InfoWithoutVariant", Doc, "GetInfo", {Short(0x100), 5}},
                      MalformedCall{"ClientIdAsText", Doc, "SetClientId", {QStringLiteral("/Handler")}},
                      MalformedCall{"UnknownMethod", Doc, "Format", {QStringLiteral("C:")}},
                      MalformedCall{"UnknownInterface", "ZarnikData.Other", "Directory", {Short(6)}},
                      MalformedCall{"ReleaseWithArgument", "Automation.Object", "Release", {1}}),
    [](const ::testing::TestParamInfo<MalformedCall>& info) { return std::string(info.param.name); });

}  // namespace
