// The control is used on the application's thread only: a call from any other
// thread raises before it touches anything.
#include <QCoreApplication>
#include <QThread>

#include "AutomationError.h"
#include "ControlFixture.h"
#include "ZarnikDataControlNotifier.h"

namespace {

// Runs `call` on a thread of its own; the AutomationError it raised, if any.
std::optional<automation::AutomationError> RaisedOnAnotherThread(const std::function<void()>& call) {
    // Written by the thread's catch block and read only after wait() has returned, so the two
    // threads never use it at the same time.
    std::optional<automation::AutomationError> raised;
    // Only AutomationError is caught; a call that returns normally leaves raised empty.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            call();
        } catch (const automation::AutomationError& error) {
            raised = error;
        }
    }));
    thread->start();
    // Blocks until the call has finished, so raised and everything the call captured by reference
    // are no longer in use.
    thread->wait();
    return raised;
}

}  // namespace

// Every public member, the constructor included, must throw WrongThread naming itself when called
// from another thread, and leave the control exactly as the setup left it.
TEST_F(ControlTest, EveryCallFromAnotherThreadRaisesBeforeItTouchesAnything) {
    // Busy, connected, a file entry queued and a refusal's error recorded: each is state that a
    // call which got further would visibly change.
    Prime(true, true);
    script.Send(ZarnikDataServer::Message::FileEntry, 0, QStringLiteral("f\t1\t\t"));
    control->Download("x", false);  // refused: busy; the error state to keep
    ASSERT_EQ(control->ErrorCode(), 65532);
    // Delivers the refusal's notification now, so any RequestRefused counted later can only come
    // from the calls on the other thread.
    QCoreApplication::processEvents();  // its refusal is told
    // Emptied so that any server call made by the calls below would show.
    script.calls.clear();
    int signalled = 0;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestRefused, [&] { ++signalled; });

    std::string text;
    TZarnikDataFileInfo info;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"IsBusy", [&] { control->IsBusy(); }},
        {"IsIdle", [&] { control->IsIdle(); }},
        {"IsConnectedAndIdle", [&] { control->IsConnectedAndIdle(); }},
        {"IsConnected", [&] { control->IsConnected(); }},
        {"ClearError", [&] { control->ClearError(); }},
        {"ErrorOccurred", [&] { control->ErrorOccurred(); }},
        {"ErrorCode", [&] { control->ErrorCode(); }},
        {"ErrorText", [&] { control->ErrorText(); }},
        {"CheckConnected", [&] { control->CheckConnected(); }},
        {"CheckIdle", [&] { control->CheckIdle(); }},
        {"EvaluateResult", [&] { control->EvaluateResult(ZarnikDataServer::MakeResult(2, 0)); }},
        {"GetErrorText", [&] { control->GetErrorText(7, text); }},
        {"Connect", [&] { control->Connect("1", "", "", 5); }},
        {"Disconnect", [&] { control->Disconnect(); }},
        {"Abort", [&] { control->Abort(); }},
        {"ReadLocalDirectory", [&] { control->ReadLocalDirectory(); }},
        {"ReadRemoteDirectory", [&] { control->ReadRemoteDirectory(); }},
        {"ChangeLocalDirectory", [&] { control->ChangeLocalDirectory("/"); }},
        {"ChangeRemoteDirectory", [&] { control->ChangeRemoteDirectory("/"); }},
        {"Download", [&] { control->Download("x", true); }},
        {"GetLocalDirectory", [&] { control->GetLocalDirectory(text); }},
        {"GetRemoteDirectory", [&] { control->GetRemoteDirectory(text); }},
        {"GetLocalDrives", [&] { control->GetLocalDrives(text); }},
        {"GetRemoteDrives", [&] { control->GetRemoteDrives(text); }},
        {"GetRemoteName", [&] { control->GetRemoteName(text); }},
        {"LongFileNamesSupported", [&] { control->LongFileNamesSupported(); }},
        {"GetNextDirEntry", [&] { control->GetNextDirEntry(info); }},
        {"Notifier", [&] { control->Notifier(); }},
        {"WaitForCompletion", [&] { control->WaitForCompletion(0); }},
        {"TZarnikDataControl", [&] { TZarnikDataControl another; }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Reset before each call, so an output call that wrote its string before raising would be
        // caught.
        text = "unverändert";
        const auto raised = RaisedOnAnotherThread(call);
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->name(), automation::ErrorName::WrongThread);
        // The message names the member, e.g. "Download", and says the calling thread was a foreign
        // one.
        EXPECT_TRUE(raised->message().contains(QLatin1String(name))) << raised->what();
        EXPECT_TRUE(raised->message().contains(QStringLiteral("fremden Thread"))) << raised->what();
        EXPECT_EQ(text, "unverändert");
    }
    // Nothing was touched: no server call, the same state, no signal, the entry still queued.
    EXPECT_TRUE(script.calls.empty());
    // Still one: the construction attempted on the other thread created no second server object.
    EXPECT_EQ(script.created, 1);
    EXPECT_FALSE(control->IsIdle());
    EXPECT_TRUE(control->IsConnected());
    EXPECT_EQ(control->ErrorCode(), 65532);
    // Lets any notification queued by the foreign calls arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(signalled, 0);
    // The file entry queued during setup is still there to take.
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::File);
}

// Deleting the control on a worker thread must leave the release of its server object to the
// application's thread, which happens only once that thread processes its events.
TEST_F(ControlTest, AControlDestroyedOnAnotherThreadIsReleasedOnTheApplicationsThread) {
    TZarnikDataControl* raw = control.release();
    std::unique_ptr<QThread> thread(QThread::create([raw] { delete raw; }));
    thread->start();
    thread->wait();
    // Right after the delete on the other thread, nothing has been released yet.
    EXPECT_EQ(script.released, 0) << "released on the wrong thread";
    EXPECT_TRUE(test_support::ProcessEventsUntil([&] { return script.released == 1; }));
}
