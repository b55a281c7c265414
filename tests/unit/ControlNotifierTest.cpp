// The control's Qt face: its signals and the bounded wait, against the scripted server.
#include <QCoreApplication>
#include <QStringList>

#include "AutomationError.h"
#include "ControlFixture.h"
#include "ZarnikDataControlNotifier.h"

using test_support::Delivery;
using test_support::ProcessEventsUntil;
using ZarnikDataServer::MakeResult;
namespace Msg = ZarnikDataServer::Message;

// Readable failures.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Every signal of one notifier, in order, as short lines.
class SignalLog {
public:
    // Turns each signal of the notifier into one short text line, so a whole sequence of signals
    // can be compared with one EXPECT_EQ. The connections have no context object, so they last as
    // long as the notifier does.
    explicit SignalLog(TZarnikDataControlNotifier* notifier) {
        QObject::connect(notifier, &TZarnikDataControlNotifier::RequestFinished,
                         [this](bool ok, qint32 code, const QString& text) {
                             // A success is logged without its code or text, so the expected lines
                             // do not depend on what a successful completion carries.
                             lines << (ok ? QStringLiteral("finished ok")
                                          : QStringLiteral("finished %1 %2").arg(code).arg(text));
                         });
        QObject::connect(notifier, &TZarnikDataControlNotifier::RequestRefused,
                         [this](qint32 code, const QString& text) {
                             lines << QStringLiteral("refused %1 %2").arg(code).arg(text);
                         });
        // The bool goes through the integer arg overload, so the line reads "connection 1" or
        // "connection 0".
        QObject::connect(notifier, &TZarnikDataControlNotifier::ConnectionChanged,
                         [this](bool connected) { lines << QStringLiteral("connection %1").arg(connected); });
        QObject::connect(notifier, &TZarnikDataControlNotifier::EntriesQueued, [this](int dirs, int files) {
            lines << QStringLiteral("entries %1 %2").arg(dirs).arg(files);
        });
        // The reason text is dropped; only that the signal came, and where in the order, is
        // checked.
        QObject::connect(notifier, &TZarnikDataControlNotifier::ServerGone,
                         [this](const QString&) { lines << QStringLiteral("gone"); });
        QObject::connect(notifier, &TZarnikDataControlNotifier::TransferProgress, [this](qint64 done, qint64 total) {
            lines << QStringLiteral("progress %1 %2").arg(done).arg(total);
        });
    }
    // Filled only by the lambdas above, in the order the signals are emitted.
    QStringList lines;
};

// Lets every posted event and zero timer run.
void Settle() {
    // Five passes rather than one, so events that slots or zero timers post during one pass get
    // later passes of their own. The count is fixed and no condition is waited for.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

// One row of the table-driven test below.
struct SignalCase {
    const char* what;
    // Whether Prime first sends ConnectFinished, so the control starts out connected.
    bool connectedBefore;
    // Scripts the server's reactions or results for this row, then makes the one call under test.
    std::function<void(test_support::ServerScript&, TZarnikDataControl&)> act;
    // The whole log once the event loop has settled. An empty list means no signal at all.
    QStringList expected;
};

// Every row gets a fresh control. The log is checked twice: right after the call, where it must be
// empty, and after Settle, where it must match the row exactly and in order.
TEST_F(ControlTest, EachCompletionIsSignalledOnceInOrderAndNeverInsideACall) {
    // Messages scripted with this delivery arrive before the control's call returns, so the
    // control must hold back their signals until a later turn.
    const auto during = Delivery::DuringCall;
    const auto dosDenied = QStringLiteral("finished %1 DOS-Zugriff verweigert").arg(0x4001E);
    const SignalCase cases[] = {
        {"listing completed inside the call", true,
         [&](test_support::ServerScript& s, TZarnikDataControl& c) {
             // One file entry and one directory entry, then the completion, all delivered during
             // the call. The log lambda prints dirs before files, hence "entries 1 1", and the
             // batch is told before "finished ok".
             s.React(QStringLiteral("Directory"),
                     {{Msg::FileEntry, 0, QStringLiteral("F\t1\t\t")}, {Msg::DirectoryEntry, 0, QStringLiteral("D\t0\t\t")},
                      {Msg::RequestFinishedFirst, 0, {}}},
                     during);
             // Assumes the control reaches the server's "Directory" method for a remote listing,
             // which the reaction above is keyed to.
             c.ReadRemoteDirectory();
         },
         {QStringLiteral("entries 1 1"), QStringLiteral("finished ok")}},
        {"completion later with an error", false,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // Delivered through the event loop, not during the call. The expected line shows the
             // message's LParam and text becoming the RequestFinished code and text.
             s.React(QStringLiteral("ChangeDirectory"), {{6, 0x4001F, QStringLiteral("nicht da")}});
             c.ChangeLocalDirectory("/x");
         },
         {QStringLiteral("finished %1 nicht da").arg(0x4001F)}},
        {"connect inside the call", false,
         [&](test_support::ServerScript& s, TZarnikDataControl& c) {
             // When the connect completes inside the call, the connection signal must come before
             // the finish.
             s.React(QStringLiteral("Connect"), {{Msg::ConnectFinished, 0, {}}}, during);
             c.Connect("1", "", "", 5);
         },
         {QStringLiteral("connection 1"), QStringLiteral("finished ok")}},
        {"hang-up while a request runs", true,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // A hang-up reply: "connection 0" is told before the request's "finished ok".
             s.React(QStringLiteral("Disconnect"), {{Msg::ConnectionEnded, 0, {}}});
             c.Disconnect();
         },
         {QStringLiteral("connection 0"), QStringLiteral("finished ok")}},
        {"the server hangs up on its own", true,
         [](test_support::ServerScript& s, TZarnikDataControl&) { s.Send(Msg::ConnectionEnded); },
         {QStringLiteral("connection 0")}},
        {"failed result", false,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // The method's own result fails and no message follows. The outcome is still told
             // through RequestFinished, not RequestRefused, and only after the call returns.
             s.resultOf[QStringLiteral("ChangeDirectory")] = 0x4001E;
             c.ChangeLocalDirectory("/x");
         },
         {dosDenied}},
        {"failed result, completion message anyway", false,
         [&](test_support::ServerScript& s, TZarnikDataControl& c) {
             s.resultOf[QStringLiteral("ChangeDirectory")] = 0x4001E;
             // The same failing result, plus a completion message during the call. The expected
             // plain "finished ok" shows the completion message decides the outcome here.
             s.React(QStringLiteral("ChangeDirectory"), {{Msg::RequestFinishedFirst, 0, {}}}, during);
             c.ChangeLocalDirectory("/x");
         },
         {QStringLiteral("finished ok")}},
        {"result with the server's text, whose query fails too", false,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // The expected line shows 7, the second argument of MakeResult, as the reported code.
             // It is also the key the control uses to ask for the server's text.
             s.resultOf[QStringLiteral("ChangeDirectory")] = MakeResult(3, 7);
             // The text query fails as well, so the line keeps the code and ends with an empty
             // text: "finished 7 ".
             s.errorTextOf[7] = {QString(), MakeResult(3, 8)};
             c.ChangeLocalDirectory("/x");
         },
         {QStringLiteral("finished 7 ")}},
        {"result with the server's text", false,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             s.resultOf[QStringLiteral("ChangeDirectory")] = MakeResult(3, 7);
             // A zero result for the text query lets its text through into the signal.
             s.errorTextOf[7] = {QStringLiteral("Text sieben"), 0};
             c.ChangeLocalDirectory("/x");
         },
         {QStringLiteral("finished 7 Text sieben")}},
        {"refused precondition", false, [](test_support::ServerScript&, TZarnikDataControl& c) { c.Disconnect(); },
         {QStringLiteral("refused 65533 Aktion nicht durchführbar")}},
        {"a query", true,
         [](test_support::ServerScript&, TZarnikDataControl& c) {
             // A query is not a request: it emits nothing and leaves the control idle.
             std::string name;
             c.GetRemoteName(name);
         },
         {}},
    };
    // Script results, reactions and texts are cleared for each row, so what one row scripts cannot
    // leak into the next. Prime clears the recorded calls.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script.resultOf.clear();
        script.reactions.clear();
        script.errorTextOf.clear();
        control = std::make_unique<TZarnikDataControl>();
        Prime(false, c.connectedBefore);
        // Settles before the log is attached, so signals caused by priming, such as "connection
        // 1", are not counted.
        Settle();
        SignalLog log(control->Notifier());
        c.act(script, *control);
        // Any line here means the control emitted a signal from inside its own call.
        EXPECT_EQ(log.lines, QStringList()) << "a signal inside the control's call";
        Settle();
        EXPECT_EQ(log.lines, c.expected);
        // Every row ends idle, including the rows whose request never started.
        EXPECT_TRUE(control->IsIdle());
    }
}

// Seven calls on one control with no turn of the event loop between them. Each call's error state
// must be readable at once, and afterwards the log must hold exactly one line per call, in call
// order.
TEST_F(ControlTest, EveryRequestCallEndsInExactlyOneSignalInTheOrderOfTheCalls) {
    const QString busyOrNotConnected = QStringLiteral("65532 ZARNIK!Data noch beschäftigt oder keine Verbindung");
    const QString notPossible = QStringLiteral("65533 Aktion nicht durchführbar");
    struct Call {
        const char* what;
        std::function<void(TZarnikDataControl&)> call;
        QString signal;  // what follows the call, once the event loop has turned
    };
    // Prefixes "refused " to a code-and-text pair.
    const auto refused = [](const QString& codeAndText) { return QStringLiteral("refused ") + codeAndText; };
    const std::vector<Call> calls = {
        {"remote listing while not connected", [](TZarnikDataControl& c) { c.ReadRemoteDirectory(); },
         refused(busyOrNotConnected)},
        {"server refuses the empty path at the call", [](TZarnikDataControl& c) { c.ChangeLocalDirectory(""); },
         QStringLiteral("finished 65534 Falsche Parameter angegeben")},
        {"hang-up while not connected", [](TZarnikDataControl& c) { c.Disconnect(); }, refused(notPossible)},
        {"abort while nothing runs", [](TZarnikDataControl& c) { c.Abort(); }, refused(notPossible)},
        {"download while not connected", [](TZarnikDataControl& c) { c.Download("x", false); },
         refused(busyOrNotConnected)},
        {"accepted and completed inside the call", [](TZarnikDataControl& c) { c.ReadLocalDirectory(); },
         QStringLiteral("finished ok")},
        {"connect while the server reports itself busy", [](TZarnikDataControl& c) { c.Connect("1", "", "", 5); },
         refused(busyOrNotConnected)},
    };
    // MakeResult(2, 0) is scripted for every ChangeDirectory. The empty-path row expects it to be
    // told as a RequestFinished with 65534 and its text, not as a refusal.
    script.resultOf[QStringLiteral("ChangeDirectory")] = MakeResult(2, 0);
    // Completes the local listing inside its call. The remote listing row is refused before it
    // reaches the server, so this reaction is left for the local listing.
    script.React(QStringLiteral("Directory"), {{Msg::RequestFinishedFirst, 0, {}}}, Delivery::DuringCall);
    // Asked only by Connect here: the others are refused or accepted without asking.
    script.infoValue[ZarnikDataServer::Info::Status] = ZarnikDataServer::StatusBit::RequestRunning;
    // Attached before the first call, so it sees the signal of every call.
    SignalLog log(control->Notifier());
    QStringList expected;
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        // Marks where this call's recorded server calls begin in the list.
        const int callsBefore = static_cast<int>(script.calls.size());
        call.call(*control);
        // The error state reads as it always did, right after the call.
        EXPECT_TRUE(control->ErrorOccurred() == !call.signal.endsWith(QLatin1String("ok")));
        // For a refusal, the code and text read right after the call must equal what the signal
        // later carries.
        if (call.signal.startsWith(QLatin1String("refused"))) {
            EXPECT_EQ(QStringLiteral("refused %1 %2").arg(control->ErrorCode()).arg(QString::fromStdString(control->ErrorText())),
                      call.signal);
            // After a refusal only status queries may be recorded. Any other method would mean the
            // request was sent to the server.
            for (size_t i = callsBefore; i < script.calls.size(); ++i)
                EXPECT_EQ(script.calls[i].method, QLatin1String("GetInfo")) << "a refused request reached the server";
        }
        EXPECT_TRUE(control->IsIdle());
        expected << call.signal;
    }
    // All seven calls are made, and still nothing has been signalled.
    EXPECT_EQ(log.lines, QStringList()) << "a signal inside the control's call";
    Settle();
    EXPECT_EQ(log.lines, expected);
}

// Checks that a refusal made while a request runs is told on the next turn of the event loop. The
// running request keeps going and is told later, when its completion arrives.
TEST_F(ControlTest, ARefusalWhileARequestRunsIsToldAtOnceAndTheRunningOneWhenItEnds) {
    SignalLog log(control->Notifier());
    control->ChangeLocalDirectory("/");  // accepted; its completion comes later
    control->ReadLocalDirectory();       // refused: busy
    // The busy code is readable right after the refused call, while the first request still runs.
    EXPECT_EQ(control->ErrorCode(), 65532);
    Settle();
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("refused 65532 ZARNIK!Data noch beschäftigt oder keine Verbindung")});
    EXPECT_FALSE(control->IsIdle()) << "the refusal must not end the running request";
    script.Send(Msg::RequestFinishedFirst, 0, {});
    Settle();
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("refused 65532 ZARNIK!Data noch beschäftigt oder keine Verbindung"),
                                      QStringLiteral("finished ok")}));
    // A refusal's signal is delivered before a wait that finds nothing running answers.
    control->Disconnect();
    // Nothing runs, so a zero bound answers true at once. The check after it shows the pending
    // refusal was delivered inside the wait, before it returned.
    EXPECT_TRUE(control->WaitForCompletion(0));
    EXPECT_EQ(log.lines.last(), QStringLiteral("refused 65533 Aktion nicht durchführbar"));
}

TEST_F(ControlTest, ARequestTheServerAnswersBusyIsToldRefusedAndLeavesTheFlagAsItWas) {
    SignalLog log(control->Notifier());
    // With MakeResult(5, 0) as the call's result, the expected refusal with 65532 shows the
    // control treats this as the server being busy, and starts no request.
    script.resultOf[QStringLiteral("ChangeDirectory")] = MakeResult(5, 0);
    control->ChangeLocalDirectory("/");
    // The idle flag stays as it was before the call, because no completion will come for a request
    // the server did not take.
    EXPECT_TRUE(control->IsIdle()) << "no completion comes for a request the server did not take";
    EXPECT_EQ(control->ErrorCode(), 65532);
    Settle();
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("refused 65532 ZARNIK!Data noch beschäftigt oder keine Verbindung")});
}

TEST_F(ControlTest, HangingUpIsRefusedWhileARequestRunsAndItsSuccessLeavesNoErrorBehind) {
    Prime(false, true);
    Settle();
    SignalLog log(control->Notifier());
    control->ReadRemoteDirectory();  // accepted; its completion comes later
    control->Disconnect();           // refused: the listing goes on
    // A hang-up refused while a listing runs gets the same busy code as any other request.
    EXPECT_EQ(control->ErrorCode(), 65532);
    // The refused hang-up is never sent to the server.
    EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 0);
    Settle();
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("refused 65532 ZARNIK!Data noch beschäftigt oder keine Verbindung")});
    EXPECT_FALSE(control->IsIdle());
    // Still connected, because no hang-up was sent.
    EXPECT_TRUE(control->IsConnected());
    script.Send(Msg::RequestFinishedFirst, 0, {});
    Settle();
    EXPECT_EQ(log.lines.last(), QStringLiteral("finished ok"));
    // The refusal set the error state. The later successful completion clears it, so ErrorOccurred
    // matches the last signal told.
    EXPECT_FALSE(control->ErrorOccurred()) << "the error state says what the last signal said";
}

TEST_F(ControlTest, EntriesComeInBatchesAtMostOncePerTurnOfTheEventLoop) {
    Prime(false, true);
    Settle();
    // Accepted with no reaction scripted, so it keeps running until messages are sent by hand
    // below.
    control->ReadRemoteDirectory();
    SignalLog log(control->Notifier());
    // 1001 entry messages arrive before any turn of the event loop, and they are folded into a
    // single EntriesQueued with 1 dir and 1000 files.
    for (int i = 0; i < 1000; ++i) script.Send(Msg::FileEntry, 0, QStringLiteral("f%1\t1\t\t").arg(i));
    script.Send(Msg::DirectoryEntry, 0, QStringLiteral("d\t0\t\t"));
    Settle();
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("entries 1 1000")});
    // What the first batch announced can be taken while the listing goes on.
    TZarnikDataFileInfo info;
    // Counts entries taken until NoEntry. All 1001 can be taken while the listing still runs.
    int taken = 0;
    while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) ++taken;
    EXPECT_EQ(taken, 1001);
    // Two more files and the completion in one turn give a second batch, "entries 0 2", counting
    // only what came since the last batch, and it comes before "finished ok".
    script.Send(Msg::FileEntry, 0, QStringLiteral("g\t1\t\t"));
    script.Send(Msg::FileEntry, 0, QStringLiteral("h\t1\t\t"));
    script.Send(Msg::RequestFinishedFirst, 0, {});
    Settle();
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("entries 1 1000"), QStringLiteral("entries 0 2"),
                                      QStringLiteral("finished ok")}));
}

TEST_F(ControlTest, TheBoundedWaitEndsWithTheRequestOrAtItsBound) {
    // A server that never completes: the wait ends at its bound and the request goes on.
    control->ChangeLocalDirectory("/");
    ASSERT_FALSE(control->IsIdle());
    // The liveness watch is on while a request is waiting for its completion.
    EXPECT_TRUE(script.watchingLiveness);  // the server's process is watched while a request waits
    // With a 50 ms bound and no completion, the wait returns false and the request keeps running.
    EXPECT_FALSE(control->WaitForCompletion(50));
    EXPECT_FALSE(control->IsIdle());
    // With a zero bound and a request running, the wait returns false at once.
    EXPECT_FALSE(control->WaitForCompletion(0));

    // A completion through the event loop ends the wait, its signal first.
    control = std::make_unique<TZarnikDataControl>();
    SignalLog log(control->Notifier());
    // A completion message with LParam 0, delivered through the event loop, which the wait turns.
    script.React(QStringLiteral("ChangeDirectory"), {{6, 0, {}}});
    control->ChangeLocalDirectory("/");
    // The wait returns true once the completion arrives, and its "finished ok" is already in the
    // log by then.
    EXPECT_TRUE(control->WaitForCompletion(5000));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("finished ok")});
    EXPECT_TRUE(control->IsIdle());
    // The liveness watch stops when the request ends.
    EXPECT_FALSE(script.watchingLiveness);

    // Nothing runs, or it ended inside the call: true at once.
    EXPECT_TRUE(control->WaitForCompletion(0));
    // Completes inside the call, so the request has already ended when the call returns.
    script.React(QStringLiteral("ChangeDirectory"), {{6, 0, {}}}, Delivery::DuringCall);
    control->ChangeLocalDirectory("/");
    EXPECT_TRUE(control->WaitForCompletion(0));
    // Two lines without a Settle: the zero-bound wait delivered the second "finished ok" before it
    // returned.
    EXPECT_EQ(log.lines.size(), 2);
}

TEST_F(ControlTest, AServerThatLeavesEndsTheWaitWithAnErrorAndASignal) {
    SignalLog log(control->Notifier());
    control->ChangeLocalDirectory("/");
    // The server goes away before the control has heard of it through its own notice.
    script.Leave();
    // The wait finds the server gone before its own notice comes: it ends the
    // request with the cause it found, and the signals come before it raises.
    EXPECT_THROW(control->WaitForCompletion(5000), automation::AutomationError);
    // Both signals are logged before the throw reaches the caller: first the finish with 65531 and
    // the cause the wait found, then "gone".
    EXPECT_EQ(log.lines, (QStringList{
                             QStringLiteral("finished 65531 Verbindung zum ZARNIK!Data-Server verloren: scripted server gone"),
                             QStringLiteral("gone")}));
    Settle();
    // Settling adds nothing, so the later notice of the same departure is not told a second time.
    EXPECT_EQ(log.lines.size(), 2);
    // From now on, a call that needs the server throws.
    EXPECT_THROW(control->IsBusy(), automation::AutomationError);
}

TEST_F(ControlTest, AServerThatGoesDuringAnAbortLeavesTheControlIdle) {
    // Leaves a ChangeLocalDirectory running, without a connection.
    Prime(true, false);
    SignalLog log(control->Notifier());
    // Told while the call is still under way (the bus path tells it from its event loop), then the call fails.
    script.beforeAnswer = [&](const QString& method) {
        if (method != QLatin1String("Abort")) return;
        script.gone = true;
        script.unreachableHandler(QStringLiteral("scripted server left"));
        throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("scripted server gone"));
    };
    // The request has ended with the server: Abort has done what it was for, and does not raise.
    EXPECT_NO_THROW(control->Abort());
    EXPECT_TRUE(control->IsIdle());
    // The finish and "gone" are still told only after the event loop turns, not inside Abort.
    Settle();
    EXPECT_EQ(log.lines, (QStringList{
                             QStringLiteral("finished 65531 Verbindung zum ZARNIK!Data-Server verloren: scripted server left"),
                             QStringLiteral("gone")}));
}

TEST_F(ControlTest, WhenTheServerGoesTheRunningRequestEndsThenTheConnectionThenItIsSaid) {
    struct Case {
        const char* what;
        bool busy, connected;
        QStringList expected;
    };
    const QString finished = QStringLiteral("finished 65531 Verbindung zum ZARNIK!Data-Server verloren: scripted server left");
    const Case cases[] = {
        {"busy and connected", true, true, {finished, QStringLiteral("connection 0"), QStringLiteral("gone")}},
        {"busy, not connected", true, false, {finished, QStringLiteral("gone")}},
        {"connected and idle", false, true, {QStringLiteral("connection 0"), QStringLiteral("gone")}},
        {"idle", false, false, {QStringLiteral("gone")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.gone = false;
        // Resetting first destroys the old control before the new one is built. Assigning
        // make_unique directly would build the new control while the old one still holds the
        // handler slot.
        control.reset();  // the old one lets go of the scripted server's handler slot first
        control = std::make_unique<TZarnikDataControl>();
        Prime(c.busy, c.connected);
        Settle();
        SignalLog log(control->Notifier());
        script.Leave();
        Settle();
        // Per row: the running request's finish first, then the connection drop, then "gone". Rows
        // with no request or no connection leave out those lines.
        EXPECT_EQ(log.lines, c.expected);
        EXPECT_TRUE(control->IsIdle());
        EXPECT_FALSE(control->IsConnected());
        EXPECT_FALSE(script.watchingLiveness);
        // The error state is set only when a request was cut off by the departure.
        EXPECT_EQ(control->ErrorOccurred(), c.busy);
        if (c.busy) EXPECT_EQ(control->ErrorCode(), TZarnikDataControl::ServerGoneCode);
        // Every call that needs the server raises, before it touches the error state.
        const std::function<void()> needServer[] = {
            [&] { control->IsBusy(); },
            [&] { control->WaitForCompletion(0); },
            [&] { control->Connect("1", "", "", 5); },
            [&] { control->Disconnect(); },
            [&] { control->Abort(); },
            [&] { control->ReadLocalDirectory(); },
            [&] { control->ReadRemoteDirectory(); },
            [&] { control->ChangeRemoteDirectory("x"); },
            [&] { control->Download("x", true); },
            [&] { std::string text; control->GetLocalDirectory(text); },
            [&] { std::string text; control->GetRemoteName(text); },
            [&] { control->LongFileNamesSupported(); },
        };
        // Each call must throw and leave ErrorOccurred as it was. A call that recorded an error
        // before throwing would flip it in the idle rows.
        for (const auto& call : needServer) {
            EXPECT_THROW(call(), automation::AutomationError);
            EXPECT_EQ(control->ErrorOccurred(), c.busy);
        }
        Settle();
        // No call made after the departure may add a signal.
        EXPECT_EQ(log.lines, c.expected) << "a call after the server went sent a signal";
    }
}

TEST_F(ControlTest, ARequestsResultThatComesAfterTheServerWasTakenForFrozenChangesNothing) {
    // Taken for frozen while the call waits; then it answers after all, with a failure.
    script.resultOf[QStringLiteral("ChangeDirectory")] = 0x4001E;
    // The server is reported frozen before the ChangeDirectory answer is returned. The failing
    // result therefore arrives after the control already treats the server as gone.
    script.beforeAnswer = [&](const QString& method) {
        if (method == QLatin1String("ChangeDirectory")) script.unreachableHandler(QStringLiteral("scripted server frozen"));
    };
    SignalLog log(control->Notifier());
    control->ChangeLocalDirectory("/x");
    EXPECT_TRUE(control->IsIdle());
    // The error code stays the gone code, not the late failing result.
    EXPECT_EQ(control->ErrorCode(), TZarnikDataControl::ServerGoneCode) << control->ErrorText();
    Settle();
    EXPECT_EQ(log.lines, (QStringList{
                             QStringLiteral("finished 65531 Verbindung zum ZARNIK!Data-Server verloren: scripted server frozen"),
                             QStringLiteral("gone")}));
}

TEST_F(ControlTest, AServerTakenForFrozenThatWakesUpLaterChangesNothing) {
    Prime(true, false);
    Settle();
    SignalLog log(control->Notifier());
    // Frozen, not gone: it is still on the bus, and may send what it had left to send.
    script.unreachableHandler(QStringLiteral("scripted server frozen"));
    Settle();
    // A snapshot of everything told, which must end with "gone".
    const QStringList told = log.lines;
    ASSERT_EQ(told.last(), QStringLiteral("gone"));
    // Three late messages follow: an entry, a connect, and a completion with an error. None of
    // them may change the state or emit a signal.
    script.Send(Msg::FileEntry, 0, QStringLiteral("f\t1\t\t"));
    script.Send(Msg::ConnectFinished, 0);
    script.Send(6, 0x4001F, QStringLiteral("nicht da"));
    Settle();
    EXPECT_EQ(log.lines, told) << "a signal after ServerGone";
    EXPECT_FALSE(control->IsConnected());
    EXPECT_TRUE(control->IsIdle());
    EXPECT_EQ(control->ErrorCode(), TZarnikDataControl::ServerGoneCode);
    TZarnikDataFileInfo info;
    // The late entry was not queued either.
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
}

TEST_F(ControlTest, ASlotMayStartTheNextRequestOrDeleteTheControl) {
    Prime(false, true);
    // Each listing completes inside its call.
    script.React(QStringLiteral("Directory"), {{Msg::RequestFinishedFirst, 0, {}}}, Delivery::DuringCall);
    int finished = 0;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished, [&](bool, qint32, const QString&) {
        // The first finish starts a second listing from inside the slot. Its completion comes
        // during that call too, so it must be held back to a later turn, where the second slot
        // call deletes the control.
        if (++finished == 1) control->ReadRemoteDirectory();  // the next one, from the slot
        else control.reset();
    });
    control->ReadRemoteDirectory();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !control; }));
    // Exactly two finishes: the request started from the slot was told, and nothing came after the
    // deletion.
    EXPECT_EQ(finished, 2);
}

TEST_F(ControlTest, ASlotThatWaitsIsToldWhatCameBeforeItsOwnCallFirst) {
    Prime(false, true);
    Settle();
    // Entries and the completion in one turn: both are told in the same flush.
    script.React(QStringLiteral("Directory"),
                 {{Msg::FileEntry, 0, QStringLiteral("f\t1\t\t")}, {Msg::RequestFinishedFirst, 0, {}}});
    SignalLog log(control->Notifier());
    bool first = true;
    // Connected after the log, so the log has already recorded the batch when this slot runs. On
    // the first batch, Abort is refused because the listing has ended. The wait must first deliver
    // the pending "finished ok" and only then the refusal.
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::EntriesQueued, [&](int, int) {
        if (!first) return;
        first = false;
        control->Abort();  // the listing has ended already: refused
        control->WaitForCompletion(0);
    });
    control->ReadRemoteDirectory();
    Settle();
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("entries 0 1"), QStringLiteral("finished ok"),
                                      QStringLiteral("refused 65533 Aktion nicht durchführbar")}));
}

TEST_F(ControlTest, ASlotThatDeletesTheControlDuringTheWaitEndsIt) {
    // A completion delivered later, through the event loop that the wait turns.
    script.React(QStringLiteral("ChangeDirectory"), {{6, 0, {}}});
    control->ChangeLocalDirectory("/");
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool, qint32, const QString&) { control.reset(); });
    // Kept as a raw pointer because the slot resets the unique_ptr. The wait is called through it
    // on the very object that the slot deletes.
    TZarnikDataControl* waiting = control.get();
    waiting->WaitForCompletion(5000);  // must touch nothing of the deleted control afterwards
    EXPECT_FALSE(control);
}

namespace {

// The answer shape the control takes as progress: a two-element list of done and total.
QVariant Progress(qlonglong done, qlonglong total) { return QVariantList{done, total}; }

}  // namespace

struct ProgressCase {
    const char* what;
    int32_t infoResult;               // the result of GetInfo 0x700
    std::vector<QVariant> answers;    // its answers in turn; the last one repeats
    int32_t completion;               // LParam of the download's completion
    QStringList expected;
};

TEST_F(ControlTest, ADownloadReportsTheProgressTheServerTellsAndNothingElse) {
    const int32_t aborted = 0x4006F;
    // An error result for the progress query. With it the control asks only once and reports no
    // progress.
    const int32_t unknownCode = MakeResult(ZarnikDataServer::ResultClass::BadArguments, 0);
    // In the first row the repeated 100/1000 is told only once, and 1000/1000 is added before a
    // successful finish. The second row shows no such line is added before a failed one.
    const ProgressCase cases[] = {
        {"told from the start, filled up at the end", 0,
         {QVariant(), Progress(100, 1000), Progress(100, 1000), Progress(600, 1000)}, 0,
         {QStringLiteral("progress 0 1000"), QStringLiteral("progress 100 1000"), QStringLiteral("progress 600 1000"),
          QStringLiteral("progress 1000 1000"), QStringLiteral("finished ok")}},
        {"a failed download is not filled up", 0, {Progress(0, 1000), Progress(300, 1000)}, aborted,
         {QStringLiteral("progress 0 1000"), QStringLiteral("progress 300 1000"),
          QStringLiteral("finished %1 Funktion abgebrochen").arg(aborted)}},
        {"a server that does not know the code", unknownCode, {QVariant()}, 0, {QStringLiteral("finished ok")}},
        {"answers of other forms", 0,
         {QStringLiteral("50 %"), QVariant(QVariantList{1, 2, 3}), Progress(20, 10), Progress(-1, 10),
          QVariant(QVariantList{QStringLiteral("1"), QStringLiteral("2")})},
         0, {QStringLiteral("finished ok")}},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.what);
        control = std::make_unique<TZarnikDataControl>();
        Prime(false, true);
        Settle();
        // Sets what GetInfo returns for the progress code in this row.
        script.infoResult[ZarnikDataServer::Info::TransferProgress] = c.infoResult;
        size_t asked = 0;
        // Runs before each scripted answer. For a progress GetInfo it sets the next answer and
        // counts the question.
        script.beforeAnswer = [&](const QString& method) {
            if (method != QLatin1String("GetInfo") ||
                script.calls.back().args.value(0).toInt() != ZarnikDataServer::Info::TransferProgress)
                return;
            // The index is clamped to the last answer, so it repeats. With two answers, the
            // questions get 0/1000, then 300/1000, then 300/1000 again.
            script.infoValue[ZarnikDataServer::Info::TransferProgress] = c.answers[std::min(asked, c.answers.size() - 1)];
            ++asked;
        };
        SignalLog log(control->Notifier());
        control->Download("ZARSCR32.EXE", false);
        // Every answer once, and taken in: the control asks again only once it has
        // taken in the answer before, so one question more shows that the last of
        // them was told before the completion comes. A server that does not know
        // the code is asked no more (and its one answer tells nothing either way).
        const size_t wanted = c.infoResult == 0 ? c.answers.size() + 1 : 1;
        // For the first row, four answers mean waiting for five questions.
        ASSERT_TRUE(ProcessEventsUntil([&] { return asked >= wanted; }));
        // Message 7 ends the download, with the row's LParam. A text is sent only for the failing
        // row.
        script.Send(7, c.completion, c.completion == 0 ? QVariant() : QVariant(QStringLiteral("Funktion abgebrochen")));
        Settle();
        EXPECT_EQ(log.lines, c.expected);
        // The error state follows the completion alone, not the progress answers.
        EXPECT_EQ(control->ErrorOccurred(), c.completion != 0);
        // Cleared so the hook does not outlive this row's captured locals.
        script.beforeAnswer = nullptr;
        script.infoValue.clear();
        script.infoResult.clear();
    }
}
