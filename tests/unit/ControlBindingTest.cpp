// Binding to the server, the callback object's messages, and the state queries.
#include <climits>

#include "AutomationError.h"
#include "ControlFixture.h"
#include "ZarnikDataMessageHandler.h"

using test_support::Delivery;
using test_support::ScriptedMessage;
namespace Msg = ZarnikDataServer::Message;

TEST_F(ControlTest, CreateHandsTheCallbackObjectToTheServerAndStartsClean) {
    // The fixture's control is released first, so the reaction below is in place before the new
    // control's SetClientId.
    control.reset();
    // The server talks during the binding: an error, a connection, an entry.
    script.React(QStringLiteral("SetClientId"),
                 {{Msg::ConnectFinished, 0x40064, QStringLiteral("vorher")}, {Msg::ConnectFinished, 0, {}},
                  {Msg::FileEntry, 0, QStringLiteral("früh\t1\t\t")}},
                 Delivery::DuringCall);
    // The three messages arrive inside SetClientId, while the control is still being constructed;
    // the checks below show none of them left a trace.
    control = std::make_unique<TZarnikDataControl>();
    ASSERT_EQ(script.calls.size(), 4u);  // then the questions for batches, many files and the umask (EntryBatchTest)
    EXPECT_EQ(script.calls[0].method, QStringLiteral("SetClientId"));
    auto* handler = dynamic_cast<TZarnikDataMessageHandler*>(script.handler.get());
    ASSERT_NE(handler, nullptr);
    // The callback object is bound to the finished control.
    EXPECT_EQ(handler->Control(), control.get());
    script.calls.clear();                // the recorded call held one
    EXPECT_EQ(handler->RefCount(), 2u);  // the scripted server's two; Create's own is gone
    EXPECT_TRUE(control->IsIdle());
    EXPECT_FALSE(control->IsConnected());
    EXPECT_FALSE(control->ErrorOccurred());
    EXPECT_EQ(control->ErrorCode(), 0);
    EXPECT_EQ(control->ErrorText(), "");
    TZarnikDataFileInfo info;
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);  // the early entry was dropped
}

TEST_F(ControlTest, AnEntryDuringTheBindingIsAnsweredAsAFailure) {
    control.reset();
    std::vector<automation::InvokeResult> answers;
    script.beforeAnswer = [&](const QString& method) {
        // beforeAnswer runs after the handler was stored, so this Send reaches it while the
        // control is still being constructed.
        if (method == QLatin1String("SetClientId")) answers.push_back(script.Send(Msg::DirectoryEntry, 0, QStringLiteral("x")));
    };
    control = std::make_unique<TZarnikDataControl>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].succeeded);
    EXPECT_FALSE(answers[0].errorText.isEmpty());
}

TEST_F(ControlTest, CreateRaisesAndLeavesNothingWhenTheServerFails) {
    control.reset();
    script.failCreation = true;
    // The factory throws before any server object exists.
    EXPECT_THROW(TZarnikDataControl(), automation::AutomationError);

    script.failCreation = false;
    automation::ExportedRef keptHandler;
    // Here the server exists and SetClientId fails after the handler was captured.
    script.beforeAnswer = [&](const QString&) {
        keptHandler = script.handler;
        throw automation::AutomationError(automation::ErrorName::CallFailed, QStringLiteral("binding refused"));
    };
    EXPECT_THROW(TZarnikDataControl(), automation::AutomationError);
    // The half-built control released the server it had obtained.
    EXPECT_EQ(script.created, script.released);
    ASSERT_TRUE(keptHandler);
    // The callback object was detached from the control that never finished.
    EXPECT_EQ(static_cast<TZarnikDataMessageHandler*>(keptHandler.get())->Control(), nullptr);
}

TEST_F(ControlTest, DestroyReleasesTheServerButNotTheCallbackObject) {
    const automation::ExportedRef handler = script.handler;
    control.reset();
    // Our copy keeps the callback object alive; the server's destructor cleared script.handler.
    EXPECT_EQ(script.released, 1);
    EXPECT_EQ(handler->RefCount(), 1u);  // ours alone; the control never frees it
}

TEST_F(ControlTest, MessagesWhileAndAfterTheControlIsDestroyedTouchNothing) {
    const automation::ExportedRef handler = script.handler;
    std::vector<automation::InvokeResult> duringRelease;
    script.onRelease = [&] {
        duringRelease.push_back(script.Send(Msg::DirectoryEntry, 0, QStringLiteral("late\t1\t\t")));
        duringRelease.push_back(script.Send(Msg::RequestFinishedFirst, 5, QStringLiteral("late")));
    };
    control.reset();
    // Sends during the release succeed but must not reach the control being destroyed.
    for (const auto& result : duringRelease) EXPECT_TRUE(result.succeeded);
    // The destructor cleared the handler; restoring it plays a server that still holds a
    // reference.
    script.handler = handler;  // the server still holds it and talks on
    for (int16_t message : {Msg::DirectoryEntry, Msg::FileEntry, Msg::ConnectFinished, Msg::ConnectionEnded,
                            Msg::RequestFinishedNoReport})
        EXPECT_TRUE(script.Send(message, 9, QStringLiteral("a\t1\t\t")).succeeded);
    const auto question = script.Send(Msg::QuestionOverwrite, 0, {}, 77);
    EXPECT_EQ(question.outArgs.value(0).toInt(), 77);  // no control: pResult untouched
}

struct MessageCase {
    const char* what;
    int16_t message;
    int32_t lParam;
    bool busyBefore, connectedBefore;
    bool busyAfter, connectedAfter;
    bool errorAfter;  // an error recorded from this message (LParam, VParam)
    int32_t pResultAfter;
};

// Each row starts from its before-state, sends the message with LParam, VParam "Servertext" and
// pResult 77, then checks state, error and pResult. For example, "connect failed keeps connection"
// starts busy and connected: the error is recorded, busy clears and the connection stays. Both
// questions answer pResult 4 and change no state; unknown numbers change nothing and leave pResult
// 77.
TEST_F(ControlTest, EachMessageChangesWhatItsRowSays) {
    const MessageCase cases[] = {
        {"connected", Msg::ConnectFinished, 0, true, false, false, true, false, 77},
        {"connect failed", Msg::ConnectFinished, 0x40064, true, false, false, false, true, 77},
        {"connect failed keeps connection", Msg::ConnectFinished, 0x40064, true, true, false, true, true, 77},
        {"connection ended while busy", Msg::ConnectionEnded, 0, true, true, false, false, false, 77},
        {"connection ended idle", Msg::ConnectionEnded, 5, false, true, false, false, false, 77},
        {"finished 5 ok", 5, 0, true, true, false, true, false, 77},
        {"finished 7 error", 7, -3, true, false, false, false, true, 77},
        {"finished 9 error", 9, INT_MIN, true, true, false, true, true, 77},
        {"finished 10 ignores LParam", Msg::RequestFinishedNoReport, 5, true, true, false, true, false, 77},
        {"question 263", Msg::QuestionOverwrite, 0, true, true, true, true, false, 4},
        {"question 264", Msg::QuestionOther, 1, false, false, false, false, false, 4},
        {"unknown 0", 0, 5, true, true, true, true, false, 77},
        {"unknown -1", -1, 5, true, false, true, false, false, 77},
        {"unknown 11", 11, 5, true, true, true, true, false, 77},
        {"unknown 262", 262, 5, false, true, false, true, false, 77},
        {"unknown 265", 265, 5, true, true, true, true, false, 77},
        {"unknown 32767", 32767, 5, true, true, true, true, false, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh control per row, so no error or state carries over from the previous row.
        control = std::make_unique<TZarnikDataControl>();
        // Sets the row's busy and connected state before the message.
        Prime(c.busyBefore, c.connectedBefore);
        const auto answer = script.Send(c.message, c.lParam, QStringLiteral("Servertext"), 77);
        ASSERT_TRUE(answer.succeeded) << answer.errorText.toStdString();
        EXPECT_EQ(answer.outArgs.value(0).toInt(), c.pResultAfter);
        EXPECT_EQ(!control->IsIdle(), c.busyAfter);
        EXPECT_EQ(control->IsConnected(), c.connectedAfter);
        EXPECT_EQ(control->ErrorOccurred(), c.errorAfter);
        // An error takes the message's LParam as its code; rows without an error expect 0.
        EXPECT_EQ(control->ErrorCode(), c.errorAfter ? c.lParam : 0);
        EXPECT_EQ(control->ErrorText(), c.errorAfter ? "Servertext" : "");
    }
}

TEST_F(ControlTest, ASuccessMessageKeepsAnEarlierErrorAndASecondErrorOverwrites) {
    // Message 5 with LParam 11 records the first error; messages 6 (LParam 0) and ConnectionEnded
    // leave it in place.
    script.Send(5, 11, QStringLiteral("erster"));
    script.Send(6, 0, {});
    script.Send(Msg::ConnectionEnded, 0, {});
    EXPECT_EQ(control->ErrorCode(), 11);
    // A second error replaces both code and text.
    script.Send(8, 12, QStringLiteral("zweiter"));
    EXPECT_EQ(control->ErrorCode(), 12);
    EXPECT_EQ(control->ErrorText(), "zweiter");
    script.Send(5, 13, 4711);  // a number converts to text
    EXPECT_EQ(control->ErrorText(), "4711");
}

TEST_F(ControlTest, AVParamThatIsNoTextFailsTheCallButKeepsEarlierChanges) {
    script.Send(5, 3, QStringLiteral("älterer Fehler"));
    Prime(true, false);
    // A map cannot become text, so the call fails partway.
    const auto answer = script.Send(5, 7, QVariantMap{{QStringLiteral("a"), 1}});
    EXPECT_FALSE(answer.succeeded);
    EXPECT_FALSE(answer.errorText.isEmpty());
    EXPECT_TRUE(control->IsIdle());  // cleared before the conversion failed
    EXPECT_TRUE(control->ErrorOccurred());
    EXPECT_EQ(control->ErrorCode(), 7);
    EXPECT_EQ(control->ErrorText(), "");  // never the older error's text beside the new code
    // A FileEntry whose VParam is a list is refused and queues no entry.
    EXPECT_FALSE(script.Send(Msg::FileEntry, 0, QVariantList{1, 2}).succeeded);
    TZarnikDataFileInfo info;
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
}

TEST_F(ControlTest, BadlyShapedCallsToTheCallbackObjectAreRefusedWithAText) {
    auto* handler = script.handler.get();
    // In turn: too few arguments, an unknown method name, a call by number 2, and a text where the
    // number belongs.
    EXPECT_FALSE(handler->InvokeByName(QStringLiteral("PutMessage"), {1, 2}).succeeded);
    EXPECT_FALSE(handler->InvokeByName(QStringLiteral("Other"), {}).succeeded);
    EXPECT_FALSE(handler->Invoke(2, {}).succeeded);
    EXPECT_FALSE(handler->InvokeByName(QStringLiteral("PutMessage"), {QStringLiteral("x"), 0, QVariant(), 0}).succeeded);
    // A 32-bit message number is read as 16 bits: 65536 + 10 is message 10.
    Prime(true, false);
    // Method names match case-insensitively, and message 10 ends the busy state.
    EXPECT_TRUE(handler->InvokeByName(QStringLiteral("putmessage"), {65546, 0, QVariant(), 0}).succeeded);
    EXPECT_TRUE(control->IsIdle());
}

TEST_F(ControlTest, IsBusyAsksTheServerOnlyWhenTheFlagIsClear) {
    Prime(true, false);
    // With the busy flag set, the answer comes without asking the server.
    EXPECT_TRUE(control->IsBusy());
    EXPECT_EQ(script.calls.size(), 0u);

    control = std::make_unique<TZarnikDataControl>();
    const std::pair<int, bool> statuses[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true},
                                             {5, true},  {8, false}, {-1, true}, {0x7FFFFFFA, false}};
    // Statuses 1, 3, 4, 5 and -1 count as busy; 0, 2, 8 and 0x7FFFFFFA do not.
    for (const auto& [status, busy] : statuses) {
        script.calls.clear();
        script.infoValue[ZarnikDataServer::Info::Status] = status;
        script.infoResult[ZarnikDataServer::Info::Status] = 0x40000;  // the result is not examined
        EXPECT_EQ(control->IsBusy(), busy) << status;
        ASSERT_EQ(script.calls.size(), 1u);
        const auto& args = script.calls[0].args;
        // The query is one GetInfo with a 16-bit code and an empty second argument.
        EXPECT_EQ(args[0].typeId(), QMetaType::Short);
        EXPECT_EQ(args[0].toInt(), 0x100);
        EXPECT_FALSE(args[1].isValid());  // goes in empty
        // A nonzero result records no error.
        EXPECT_FALSE(control->ErrorOccurred());
    }
}

TEST_F(ControlTest, IsBusyRaisesWhenTheServerIsGoneOrAnswersNonsense) {
    script.infoValue[ZarnikDataServer::Info::Status] = QStringLiteral("kaputt");
    // A status that is not a number raises instead of guessing.
    EXPECT_THROW(control->IsBusy(), automation::AutomationError);
    script.beforeAnswer = [](const QString&) {
        throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("gone"));
    };
    EXPECT_THROW(control->IsBusy(), automation::AutomationError);
    // Neither failure is recorded as a control error.
    EXPECT_FALSE(control->ErrorOccurred());
}

TEST_F(ControlTest, IsConnectedAndIdleAsksNothingWhileNotConnected) {
    script.infoValue[ZarnikDataServer::Info::Status] = 1;
    // Not connected: false without any call.
    EXPECT_FALSE(control->IsConnectedAndIdle());
    EXPECT_EQ(script.calls.size(), 0u);
    Prime(false, true);
    // Connected and not flagged busy, so the server is asked; status 1 means busy.
    EXPECT_FALSE(control->IsConnectedAndIdle());  // the server reports busy
    script.infoValue[ZarnikDataServer::Info::Status] = 0;
    EXPECT_TRUE(control->IsConnectedAndIdle());
}

TEST_F(ControlTest, ACompletionDeliveredInsideTheRequestCallIsNotLost) {
    Prime(false, true);
    script.React(QStringLiteral("Directory"),
                 {{Msg::DirectoryEntry, 0, QStringLiteral("D\t0\t\t")}, {Msg::FileEntry, 0, QStringLiteral("F\t1\t\t")},
                  {5, 0, {}}},
                 Delivery::DuringCall);
    // The completion arrives before ReadRemoteDirectory returns; the control must still end idle,
    // with both entries queued in order.
    control->ReadRemoteDirectory();
    EXPECT_TRUE(control->IsIdle());
    TZarnikDataFileInfo info;
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::Directory);
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::File);
}

TEST_F(ControlTest, ACompletionDeliveredLaterThroughTheEventLoopEndsTheRequest) {
    // Default Later delivery: message 6 with an error code and text arrives only through the event
    // loop.
    script.React(QStringLiteral("ChangeDirectory"), {{6, 0x4001F, QStringLiteral("Datei/Ordner nicht gefunden")}});
    control->ChangeLocalDirectory("/nirgends");
    // Busy until the timer delivers the completion.
    EXPECT_FALSE(control->IsIdle());
    // Pumps events until the completion clears the busy state, within the hang guard.
    EXPECT_TRUE(test_support::ProcessEventsUntil([&] { return control->IsIdle(); }));
    EXPECT_EQ(control->ErrorCode(), 0x4001F);
    EXPECT_EQ(control->ErrorText(), "Datei/Ordner nicht gefunden");
}
