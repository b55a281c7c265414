// The requests and queries: what reaches the server, and when they are refused.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AutomationError.h"
#include "ControlFixture.h"

namespace {

// Wraps an int as a qint16 variant so the type check in ExpectArgs sees a 16-bit value, e.g.
// I16(0x0900) for the Connect mode word.
QVariant I16(int v) { return QVariant::fromValue<qint16>(static_cast<qint16>(v)); }
// Builds the QString variant from UTF-8, so names such as "/home/ä" compare against what the
// server receives.
QVariant Str(const char* s) { return QVariant(QString::fromUtf8(s)); }

// Compares values and exact types: 16-bit must stay 16-bit.
void ExpectArgs(const QVariantList& actual, const QVariantList& expected) {
    // A size mismatch stops here, before the loop could index past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        // Checked apart from the value, because value equality alone need not tell a qint16 from
        // an int of the same number.
        EXPECT_EQ(actual[i].typeId(), expected[i].typeId()) << "argument " << i;
        EXPECT_EQ(actual[i], expected[i]) << "argument " << i;
    }
}

// One accepted request: the lambda that issues it, the server method it must reach, and the exact
// arguments that call must carry.
struct RequestCase {
    const char* name;
    std::function<void(TZarnikDataControl&)> run;
    const char* method;
    QVariantList args;
};

// Listings pass 5 for local and 6 for remote, directory changes pass 1 and 2, and both Download
// variants pass 6; Connect's option 5 becomes the mode word 0x0900, as the table in
// ConnectTurnsTheOptionsIntoTheModeWord shows.
const RequestCase kRequests[] = {
    {"Connect", [](auto& c) { c.Connect("0815-4711", "p2", "p3", 5); }, "Connect",
     {Str("0815-4711"), Str("p2"), Str("p3"), I16(0x0900)}},
    {"Disconnect", [](auto& c) { c.Disconnect(); }, "Disconnect", {}},
    {"ReadLocalDirectory", [](auto& c) { c.ReadLocalDirectory(); }, "Directory", {I16(5)}},
    {"ReadRemoteDirectory", [](auto& c) { c.ReadRemoteDirectory(); }, "Directory", {I16(6)}},
    {"ChangeLocalDirectory", [](auto& c) { c.ChangeLocalDirectory("/home/ä"); }, "ChangeDirectory",
     {I16(1), Str("/home/ä")}},
    {"ChangeRemoteDirectory", [](auto& c) { c.ChangeRemoteDirectory("TOOLS\\ZDATASCR"); }, "ChangeDirectory",
     {I16(2), Str("TOOLS\\ZDATASCR")}},
    {"Download copy", [](auto& c) { c.Download("ZARSCR32.EXE", false); }, "Copy", {I16(6), Str("ZARSCR32.EXE")}},
    {"Download move", [](auto& c) { c.Download("ZARSCR32.EXE", true); }, "Move", {I16(6), Str("ZARSCR32.EXE")}},
};

}  // namespace

// Every row must produce exactly one call of its method with its arguments, and leave the control
// busy and without an error while it waits for the server's completion.
TEST_F(ControlTest, AcceptedRequestsCallTheServerOnceAndStayBusy) {
    for (const auto& request : kRequests) {
        SCOPED_TRACE(request.name);
        // A fresh control per row, so one row's busy flag or recorded error cannot refuse the next
        // row.
        control = std::make_unique<TZarnikDataControl>();
        // Connected with no request running: the one state in which every request in kRequests is
        // accepted, as the precondition table confirms.
        Prime(false, true);
        request.run(*control);
        // Only calls of this request's method are counted, so calls of other methods made along
        // the way do not disturb the check.
        const auto calls = script.CallsOf(QString::fromLatin1(request.method));
        ASSERT_EQ(calls.size(), 1u);
        ExpectArgs(calls[0].args, request.args);
        // Accepting a request sets the busy flag; it stays set until the completion arrives.
        EXPECT_FALSE(control->IsIdle());
        EXPECT_FALSE(control->ErrorOccurred());
    }
}

// A nonzero immediate result from the server ends the request at once: the control goes back to
// idle and records that result as its error code.
TEST_F(ControlTest, AFailedResultEndsTheRequestWithItsError) {
    Prime(false, true);
    script.resultOf[QStringLiteral("Copy")] = 0x40109;  // class 4, detail 265
    control->Download("X", false);
    EXPECT_TRUE(control->IsIdle());
    EXPECT_EQ(control->ErrorCode(), 0x40109);
}

// Whether Abort reaches the server depends on the control's own busy flag, not on the status the
// server reports.
TEST_F(ControlTest, AbortGoesToTheServerOnlyWhileARequestRuns) {
    script.infoValue[ZarnikDataServer::Info::Status] = 1;  // the server says busy, the flag is clear
    control->Abort();
    EXPECT_EQ(script.calls.size(), 0u);
    // The refusal records 65533 with its text and makes no server call at all.
    EXPECT_EQ(control->ErrorCode(), 65533);
    EXPECT_EQ(control->ErrorText(), "Aktion nicht durchführbar");

    // Busy flag set but not connected: Abort still goes through, so it needs no connection.
    Prime(true, false);
    control->Abort();
    ASSERT_EQ(script.CountOf(QStringLiteral("Abort")), 1);
    // Abort carries no arguments.
    ExpectArgs(script.calls.back().args, {});
    EXPECT_FALSE(control->IsIdle());  // until the completion message
    EXPECT_FALSE(control->ErrorOccurred());
}

// The states of the precondition table, and which operations each refuses.
enum State { NotConnected, ConnectedIdle, ConnectedServerBusy, RequestRunning, RunningNotConnected };

// One operation with the code it must record in each of the five states; the array index follows
// the order of the State enum.
struct PreconditionCase {
    const char* name;
    std::function<void(TZarnikDataControl&)> run;
    const char* method;
    int32_t refusedIn[5];  // per state: 0 accepted, else the recorded code
};

// Each operation is run once in each of the five states; it must call the server exactly where its
// row says 0 and record exactly the listed code everywhere else.
TEST_F(ControlTest, EachOperationIsRefusedExactlyWhereItsPreconditionFails) {
    // Shared output for the Get queries; its content is not checked in this test.
    std::string out;
    const PreconditionCase cases[] = {
        {"Connect", [](auto& c) { c.Connect("1", "", "", 0); }, "Connect", {0, 0, 65532, 65532, 65532}},
        {"Disconnect", [](auto& c) { c.Disconnect(); }, "Disconnect", {65533, 0, 0, 65532, 65533}},
        {"Abort", [](auto& c) { c.Abort(); }, "Abort", {65533, 65533, 65533, 0, 0}},
        {"ReadLocalDirectory", [](auto& c) { c.ReadLocalDirectory(); }, "Directory", {0, 0, 0, 65532, 65532}},
        {"ChangeLocalDirectory", [](auto& c) { c.ChangeLocalDirectory("/"); }, "ChangeDirectory",
         {0, 0, 0, 65532, 65532}},
        {"GetLocalDirectory", [&](auto& c) { c.GetLocalDirectory(out); }, "GetInfo", {0, 0, 0, 65532, 65532}},
        {"GetLocalDrives", [&](auto& c) { c.GetLocalDrives(out); }, "GetInfo", {0, 0, 0, 65532, 65532}},
        {"ReadRemoteDirectory", [](auto& c) { c.ReadRemoteDirectory(); }, "Directory",
         {65532, 0, 65532, 65532, 65532}},
        {"ChangeRemoteDirectory", [](auto& c) { c.ChangeRemoteDirectory("A"); }, "ChangeDirectory",
         {65532, 0, 65532, 65532, 65532}},
        {"Download", [](auto& c) { c.Download("A", false); }, "Copy", {65532, 0, 65532, 65532, 65532}},
        {"GetRemoteDirectory", [&](auto& c) { c.GetRemoteDirectory(out); }, "GetInfo",
         {65532, 0, 65532, 65532, 65532}},
        {"GetRemoteDrives", [&](auto& c) { c.GetRemoteDrives(out); }, "GetInfo", {65532, 0, 65532, 65532, 65532}},
        {"GetRemoteName", [&](auto& c) { c.GetRemoteName(out); }, "GetInfo", {65532, 0, 65532, 65532, 65532}},
        {"LongFileNamesSupported", [](auto& c) { c.LongFileNamesSupported(); }, "GetInfo",
         {65532, 0, 65532, 65532, 65532}},
        {"GetLeftOutEntries", [](auto& c) { TZarnikDataLeftOut leftOut; c.GetLeftOutEntries(leftOut); }, "GetInfo",
         {0, 0, 0, 65532, 65532}},
    };
    // A well-formed empty answer, so GetLeftOutEntries, where accepted, has a value to convert and
    // does not raise.
    script.infoValue[ZarnikDataServer::Info::LeftOutEntries] = QVariantList{qlonglong(0), QStringList(), QStringList()};
    for (const auto& c : cases) {
        for (int state = NotConnected; state <= RunningNotConnected; ++state) {
            SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(state));
            control = std::make_unique<TZarnikDataControl>();
            // The first argument is set for the two running states, the second for the two
            // connected ones; e.g. ConnectedServerBusy primes (false, true) and differs from
            // ConnectedIdle only in the status set below.
            Prime(state == RequestRunning || state == RunningNotConnected, state != NotConnected && state != RunningNotConnected);
            // Status 1 makes the server report busy; every other state answers 0.
            script.infoValue[ZarnikDataServer::Info::Status] = state == ConnectedServerBusy ? 1 : 0;
            // Taken before the call, so a refusal can be shown to leave the busy flag as it found
            // it.
            const bool busyBefore = !control->IsIdle();
            c.run(*control);
            // The operation's own call; IsBusy's status queries do not count.
            int ownCalls = 0;
            for (const auto& call : script.calls)
                if (call.method == QLatin1String(c.method) &&
                    !(call.method == QLatin1String("GetInfo") && call.args[0].toInt() == 0x100))
                    ++ownCalls;
            // Zero means accepted; e.g. Download in RequestRunning looks up 65532, so it must make
            // no Copy call and record 65532.
            const int32_t refusedWith = c.refusedIn[state];
            EXPECT_EQ(ownCalls, refusedWith ? 0 : 1);
            EXPECT_EQ(control->ErrorOccurred(), refusedWith != 0);
            EXPECT_EQ(control->ErrorCode(), refusedWith);
            if (refusedWith) {
                // A refusal must neither set nor clear the busy flag.
                EXPECT_EQ(!control->IsIdle(), busyBefore);
            }
        }
    }
}

// Going by the table, bit 0 picks 0x0100 when set and 0x0200 when clear; bits 1 and 2 add 0x0400
// and 0x0800 only when bit 0 is set; bit 3 adds 0x1000; bits 4 to 7 change nothing. E.g. 13 has
// bits 0, 2 and 3: 0x0100 + 0x0800 + 0x1000 = 0x1900.
TEST_F(ControlTest, ConnectTurnsTheOptionsIntoTheModeWord) {
    const std::pair<int, int> table[] = {
        {0, 0x0200}, {2, 0x0200}, {4, 0x0200}, {6, 0x0200}, {1, 0x0100}, {3, 0x0500}, {5, 0x0900},
        {7, 0x0D00}, {8, 0x1200}, {10, 0x1200}, {12, 0x1200}, {14, 0x1200}, {9, 0x1100}, {11, 0x1500},
        {13, 0x1900}, {15, 0x1D00}, {0xF0, 0x0200}, {0xFF, 0x1D00},
    };
    for (const auto& [options, mode] : table) {
        // A new control for each row; Connect is accepted when not connected, so every row reaches
        // the server.
        control = std::make_unique<TZarnikDataControl>();
        control->Connect("1", "", "", static_cast<uint8_t>(options));
        // back() takes this row's call, since the script keeps the Connect calls of the earlier
        // rows.
        const auto calls = script.CallsOf(QStringLiteral("Connect"));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().args[3], I16(mode)) << "options " << options;
        // The mode word must arrive as a 16-bit Short, not widened to int.
        EXPECT_EQ(calls.back().args[3].typeId(), QMetaType::Short);
    }
}

// Each query hands back the server's GetInfo answer as text; drive answers are masks that come out
// as letters.
TEST_F(ControlTest, QueriesDeliverTheServersAnswerConverted) {
    Prime(false, true);
    namespace Info = ZarnikDataServer::Info;
    script.infoValue[Info::LocalDirectory] = QStringLiteral("/home/jürgen");
    script.infoValue[Info::RemoteDirectory] = QStringLiteral("C:\\TOOLS");
    script.infoValue[Info::RemoteName] = QStringLiteral("Station Süd");
    // Mask 4 is bit 2 alone, so the local drives read "C".
    script.infoValue[Info::LocalDrives] = 4;
    script.infoValue[Info::RemoteDrives] = QStringLiteral("12");  // converted like any variant
    std::string text;
    control->GetLocalDirectory(text);
    EXPECT_EQ(text, "/home/jürgen");
    control->GetRemoteDirectory(text);
    EXPECT_EQ(text, "C:\\TOOLS");
    control->GetRemoteName(text);
    EXPECT_EQ(text, "Station Süd");
    control->GetLocalDrives(text);
    EXPECT_EQ(text, "C");
    // The string "12" converts to the mask 12, bits 2 and 3, which gives "CD".
    control->GetRemoteDrives(text);
    EXPECT_EQ(text, "CD");
    // Any nonzero number counts as supported, -1 and 2 included; false, 0 and an empty variant
    // count as not supported.
    for (const auto& [answer, expected] : std::vector<std::pair<QVariant, bool>>{
             {true, true}, {false, false}, {-1, true}, {0, false}, {2, true}, {QVariant(), false}}) {
        script.infoValue[Info::LongFileNames] = answer;
        EXPECT_EQ(control->LongFileNamesSupported(), expected) << answer.toString().toStdString();
    }
    for (const auto& call : script.CallsOf(QStringLiteral("GetInfo")))
        EXPECT_FALSE(call.args[1].isValid());  // the value always goes in empty
    EXPECT_TRUE(control->IsIdle());  // queries never set the busy flag
}

// Whether a query is refused or its GetInfo result fails, the caller's string ends empty rather
// than keeping its earlier content.
TEST_F(ControlTest, RefusedOrFailedQueriesLeaveTheirOutputEmpty) {
    namespace Info = ZarnikDataServer::Info;
    std::string name = "vorher";
    control->GetRemoteName(name);  // refused: not connected
    EXPECT_EQ(name, "");
    Prime(false, true);
    script.infoValue[Info::RemoteName] = QStringLiteral("Station");
    // A failing result means the value sent along with it is not used.
    script.infoResult[Info::RemoteName] = 0x40064;
    name = "vorher";
    control->GetRemoteName(name);
    EXPECT_EQ(name, "");
    // The failing result becomes the recorded error code.
    EXPECT_EQ(control->ErrorCode(), 0x40064);
    std::string drives = "XYZ";
    script.infoValue[Info::LocalDrives] = 7;
    // A result built from class 2 and detail 0 also counts as failing, although the mask 7 is
    // present.
    script.infoResult[Info::LocalDrives] = ZarnikDataServer::MakeResult(2, 0);
    control->GetLocalDrives(drives);
    EXPECT_EQ(drives, "");
    script.infoValue[Info::LongFileNames] = true;
    // The failing result makes the query return false and record an error, although the value says
    // true.
    script.infoResult[Info::LongFileNames] = ZarnikDataServer::MakeResult(5, 0);
    EXPECT_FALSE(control->LongFileNamesSupported());
    EXPECT_TRUE(control->ErrorOccurred());
}

// A text where a drive mask is expected cannot be converted: the query throws AutomationError and
// still leaves the output cleared.
TEST_F(ControlTest, AnAnswerOfTheWrongKindRaisesAndLeavesTheOutputEmpty) {
    script.infoValue[ZarnikDataServer::Info::LocalDrives] = QStringLiteral("C und D");
    std::string drives = "alt";
    EXPECT_THROW(control->GetLocalDrives(drives), automation::AutomationError);
    EXPECT_EQ(drives, "");
}

// GetInfo 0x704: the number left out, then the names and the reasons of the first of them.
struct LeftOutAnswer {
    const char* name;
    QVariant value;
    int32_t result;
    // Told returns true, Refused returns false with an error recorded, Raises throws
    // AutomationError.
    enum { Told, Refused, Raises } outcome;
    // The Count and Entries the record must hold after the call, whatever the outcome.
    int64_t count;
    std::vector<std::pair<std::string, std::string>> entries;
};

// Each answer meets a record primed with stale content, which must be replaced or cleared in every
// outcome.
TEST_F(ControlTest, WhatAListingLeftOutIsToldAsTheServerAnswersIt) {
    const QStringList names{QStringLiteral("a:b.txt"), QStringLiteral("x\\xE8.txt")};
    const QStringList reasons{QStringLiteral("Name mit einem Zeichen …"), QStringLiteral("kein gültiges UTF-8")};
    // Count may exceed the names given, as in "Some" with 1003 and two names, but more names than
    // the count, or fewer reasons than names, is rejected.
    const LeftOutAnswer answers[] = {
        {"Some", QVariantList{qlonglong(1003), names, reasons}, 0, LeftOutAnswer::Told, 1003,
         {{"a:b.txt", "Name mit einem Zeichen …"}, {"x\\xE8.txt", "kein gültiges UTF-8"}}},
        {"None", QVariantList{qlonglong(0), QStringList(), QStringList()}, 0, LeftOutAnswer::Told, 0, {}},
        // A server that does not know the question answers as for any unknown code.
        {"UnknownQuestion", QVariant(), ZarnikDataServer::MakeResult(2, 0), LeftOutAnswer::Refused, 0, {}},
        {"NoNumber", QVariantList{QStringLiteral("viele"), names, reasons}, 0, LeftOutAnswer::Raises, 0, {}},
        {"FewerReasons", QVariantList{qlonglong(2), names, QStringList{reasons[0]}}, 0, LeftOutAnswer::Raises, 0, {}},
        {"MoreNamesThanLeftOut", QVariantList{qlonglong(1), names, reasons}, 0, LeftOutAnswer::Raises, 0, {}},
        {"Empty", QVariant(), 0, LeftOutAnswer::Raises, 0, {}},
    };
    for (const LeftOutAnswer& answer : answers) {
        SCOPED_TRACE(answer.name);
        script.infoValue[ZarnikDataServer::Info::LeftOutEntries] = answer.value;
        script.infoResult[ZarnikDataServer::Info::LeftOutEntries] = answer.result;
        TZarnikDataLeftOut leftOut;
        // Stale values, so the checks below show that the call overwrote or cleared them.
        leftOut.Count = 7;
        leftOut.Entries.push_back({"alt", "alt"});
        if (answer.outcome == LeftOutAnswer::Raises) {
            EXPECT_THROW(control->GetLeftOutEntries(leftOut), automation::AutomationError);
        } else {
            EXPECT_EQ(control->GetLeftOutEntries(leftOut), answer.outcome == LeftOutAnswer::Told);
            EXPECT_EQ(control->ErrorOccurred(), answer.outcome == LeftOutAnswer::Refused);
        }
        // In the Refused and Raises rows Count must end at 0 and Entries empty, not at the stale 7
        // and "alt".
        EXPECT_EQ(leftOut.Count, answer.count);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const TZarnikDataLeftOutEntry& entry : leftOut.Entries) entries.emplace_back(entry.Name, entry.Reason);
        EXPECT_EQ(entries, answer.entries);
        // Every row, the raising ones included, ends with one GetInfo call asking for 0x704.
        EXPECT_EQ(script.calls.back().args[0], I16(0x704));
    }
}

// An AutomationError thrown by the server call itself passes out of requests and queries alike.
TEST_F(ControlTest, AFailingAutomationCallRaisesFromEveryOperation) {
    Prime(false, true);
    script.beforeAnswer = [](const QString&) {
        throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("gone"));
    };
    std::string out = "alt";
    EXPECT_THROW(control->ReadLocalDirectory(), automation::AutomationError);
    EXPECT_TRUE(control->IsIdle());  // no completion will come for a request that did not get through
    // The failure is thrown rather than recorded in the error state.
    EXPECT_FALSE(control->ErrorOccurred());
    EXPECT_THROW(control->GetLocalDirectory(out), automation::AutomationError);
    // The output is still cleared when the server call throws.
    EXPECT_EQ(out, "");
    EXPECT_THROW(control->Connect("1", "", "", 5), automation::AutomationError);
    EXPECT_THROW(control->Download("A", true), automation::AutomationError);
}

// Two entries are queued before the refused call, to show the queues are emptied even though the
// request itself is refused.
TEST_F(ControlTest, ARefusedDirectoryReadStillEmptiesBothQueues) {
    script.Send(ZarnikDataServer::Message::DirectoryEntry, 0, QStringLiteral("D\t\t\t"));
    script.Send(ZarnikDataServer::Message::FileEntry, 0, QStringLiteral("F\t1\t\t"));
    control->ReadRemoteDirectory();  // not connected
    EXPECT_EQ(control->ErrorCode(), 65532);
    EXPECT_TRUE(control->IsIdle());
    TZarnikDataFileInfo info;
    // Neither the directory entry nor the file entry remains.
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
}

// Bit i of the mask gives the letter 'A' + i, lowest bit first; bits 26 to 31 have no letter and
// are skipped, so 0xFC000000 gives nothing and 1 << 25 gives "Z".
TEST(DriveMask, GivesOneLetterPerDriveInOrder) {
    const std::pair<uint32_t, const char*> table[] = {
        {0, ""}, {5, "AC"}, {12, "CD"}, {(1u << 26) - 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {0xFC000000u, ""}, {0xFFFFFFFFu, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, {1u << 25, "Z"},
    };
    for (const auto& [mask, letters] : table) {
        // Starts non-empty to show the function replaces the string rather than appending to it.
        std::string drives = "alt";
        DriveMaskToString(mask, drives);
        EXPECT_EQ(drives, letters) << mask;
    }
}

// The 8-bit texts handed to Connect, UTF-8 here, must arrive as QStrings with the same characters.
TEST_F(ControlTest, EightBitTextsReachTheServerAsWideStrings) {
    control->Connect("Zürich 0815", "ß", "", 5);
    const auto args = script.CallsOf(QStringLiteral("Connect")).at(0).args;
    EXPECT_EQ(args[0].toString(), QStringLiteral("Zürich 0815"));
    EXPECT_EQ(args[1].toString(), QStringLiteral("ß"));
}
