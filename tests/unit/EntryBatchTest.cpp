// A listing's entries in batches (PutEntries): asked for once after the binding,
// taken in exactly as that many PutMessage calls would be, within the same bounds.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QStringList>

#include "AutomationError.h"
#include "ControlFixture.h"
#include "HangGuard.h"
#include "ScopedEnvironment.h"
#include "ZarnikDataControlNotifier.h"

using test_support::Batch;
using test_support::Delivery;
using test_support::EntryRow;
using test_support::ScriptedMessage;
namespace Msg = ZarnikDataServer::Message;
namespace Info = ZarnikDataServer::Info;

namespace {

// A listing of six entries, folders and files mixed.
const std::vector<std::pair<int16_t, QString>> kListing = {
    {Msg::FileEntry, QStringLiteral("f1\t1\t\t")},      {Msg::DirectoryEntry, QStringLiteral("d1\t0\t\t")},
    {Msg::FileEntry, QStringLiteral("f2\t2\t\t")},      {Msg::FileEntry, QStringLiteral("f3\t3\t\t")},
    {Msg::DirectoryEntry, QStringLiteral("d2\t0\t\t")}, {Msg::FileEntry, QStringLiteral("Grüße\t4\t\t")},
};

// The listing in pieces: a run of `n` entries as one batch (n > 0) or as `-n` single messages.
std::vector<ScriptedMessage> Listing(const std::vector<int>& pieces) {
    // Builds the messages the scripted server sends for one listing. `next` walks kListing across
    // all pieces, so the pieces' sizes together must stay within its six entries. For {-1, 4, -1}
    // this gives f1 as a single message, then one batch of d1, f2, f3 and d2, then Grüße as a
    // single message.
    std::vector<ScriptedMessage> messages;
    size_t next = 0;
    for (const int piece : pieces) {
        if (piece > 0) {
            QVariantList rows;
            // Each row carries the entry's message code and its tab-separated line, as EntryRow
            // builds it. `next` advances together with `i`, so the following piece goes on where
            // this one stopped.
            for (int i = 0; i < piece; ++i, ++next) rows << EntryRow(kListing[next].first, kListing[next].second);
            messages.push_back(Batch(rows));
        } else {
            // A negative piece sends its entries one by one, each with LParam 0, in the form
            // PutMessage takes them.
            for (int i = 0; i < -piece; ++i, ++next)
                messages.push_back({kListing[next].first, 0, kListing[next].second});
        }
    }
    // Every listing ends with RequestFinishedFirst and LParam 0, which ends the request and lets
    // List's WaitForCompletion return.
    messages.push_back({Msg::RequestFinishedFirst, 0, {}});
    return messages;
}

// What a program sees of a listing: its signals and the entries it takes.
struct Seen {
    QStringList told;  // the signals, as short lines
    // Each entry as GetNextDirEntry returned it: its kind, then its name.
    std::vector<std::pair<int, std::string>> entries;
    // Equality lets EXPECT_EQ compare a whole listing at once, with signals and entries in their
    // order.
    bool operator==(const Seen& other) const { return told == other.told && entries == other.entries; }
};

// GoogleTest finds this through Seen's namespace, so a failed comparison prints the signals joined
// by "; ", then each entry as kind:name.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.told.join(QStringLiteral("; ")).toStdString() << " |";
    for (const auto& [kind, name] : seen.entries) *out << ' ' << kind << ':' << name;
}

}  // namespace

class EntryBatchTest : public ControlTest {
protected:
    // Runs ReadRemoteDirectory with the scripted messages and takes every entry.
    Seen List(std::vector<ScriptedMessage> messages, Delivery delivery) {
        Seen seen;
        // Both slots capture `seen` by reference. They are disconnected before List returns, so
        // they never write into a Seen that no longer exists.
        const auto a = QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::EntriesQueued,
                                        [&](int dirs, int files) {
                                            seen.told << QStringLiteral("entries %1 %2").arg(dirs).arg(files);
                                        });
        const auto b = QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                                        [&](bool ok, qint32 code, const QString&) {
                                            seen.told << QStringLiteral("finished %1 %2").arg(ok).arg(code);
                                        });
        // The fixture's Bind passes (busy, connected) to Prime, so this sets up a connected
        // control with no request running.
        Prime(false, true);
        // The messages go out in reply to the control's Directory call, either later or inside the
        // call itself, as `delivery` says.
        script.React(QStringLiteral("Directory"), std::move(messages), delivery);
        control->ReadRemoteDirectory();
        EXPECT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
        // Signals may still be posted after the completion. A few turns of the event loop let them
        // reach the slots before the queue is read.
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        TZarnikDataFileInfo info;
        uint8_t kind;
        while ((kind = control->GetNextDirEntry(info)) != DirEntryResult::NoEntry) seen.entries.emplace_back(kind, info.Name);
        QObject::disconnect(a);
        QObject::disconnect(b);
        return seen;
    }
};

TEST_F(EntryBatchTest, TheControlAsksForBatchesAndManyFilesAndTellsItsUmaskOnceRightAfterTheBinding) {
    // The control is rebuilt here so that script.calls holds its construction and nothing else.
    control.reset();
    script.calls.clear();
    // The umask is changed only around construction, and ::umask returns the previous mask so it
    // can be put back at once. The third GetInfo must carry 027, which shows the control reads the
    // mask when it is made.
    const mode_t before = ::umask(027);
    control = std::make_unique<TZarnikDataControl>();
    ::umask(before);
    // Exactly four calls are made: SetClientId first, then three GetInfo questions, 0x701, 0x702
    // and 0x703 in that order.
    ASSERT_EQ(script.calls.size(), 4u);
    EXPECT_EQ(script.calls[0].method, QStringLiteral("SetClientId"));
    EXPECT_EQ(script.calls[1].method, QStringLiteral("GetInfo"));
    const QVariantList& args = script.calls[1].args;
    // The types are checked as well as the values: the code goes out as a Short, and 0x701's
    // second argument as a Bool true.
    EXPECT_EQ(args.value(0).typeId(), QMetaType::Short);
    EXPECT_EQ(args.value(0).toInt(), 0x701);
    EXPECT_EQ(args.value(1).typeId(), QMetaType::Bool);
    EXPECT_EQ(args.value(1), QVariant(true));
    EXPECT_EQ(script.calls[2].method, QStringLiteral("GetInfo"));
    EXPECT_EQ(script.calls[2].args.value(0).toInt(), 0x702);
    EXPECT_FALSE(script.calls[2].args.value(1).isValid());  // the empty value
    EXPECT_EQ(script.calls[3].method, QStringLiteral("GetInfo"));
    EXPECT_EQ(script.calls[3].args.value(0).toInt(), 0x703);
    // QVariant(027) is the octal int set as the umask above.
    EXPECT_EQ(script.calls[3].args.value(1), QVariant(027));
    // Never again: requests and queries do not ask.
    script.calls.clear();
    // A later request must not repeat the questions. The loop also passes when ReadLocalDirectory
    // makes no GetInfo call at all.
    control->ReadLocalDirectory();
    for (const auto& call : script.CallsOf(QStringLiteral("GetInfo"))) {
        EXPECT_NE(call.args.value(0).toInt(), 0x701);
        EXPECT_NE(call.args.value(0).toInt(), 0x702);
        EXPECT_NE(call.args.value(0).toInt(), 0x703);
    }
}

TEST_F(EntryBatchTest, BatchesAndSingleMessagesInAnyMixGiveTheSameEntriesAndSignals) {
    // Each mix splits the six entries differently. A positive number is a batch of that many
    // entries, and a negative one is that many single messages, as Listing reads them.
    const std::vector<std::pair<const char*, std::vector<int>>> mixes = {
        {"one batch", {6}},
        {"batches of two", {2, 2, 2}},
        {"a batch between single messages", {-1, 4, -1}},
        {"single messages between batches", {2, -2, 2}},
        {"batches of one", {1, 1, 1, 1, 1, 1}},
    };
    // Both deliveries are checked, since entries sent inside the Directory call arrive while the
    // control is still inside it.
    for (const Delivery delivery : {Delivery::Later, Delivery::DuringCall}) {
        // The reference is the listing sent as six single messages. Every mix must give the very
        // same Seen, signals included.
        const Seen singles = List(Listing({-6}), delivery);
        ASSERT_EQ(singles.entries.size(), kListing.size());
        // Folders are queued before files, so d1 comes out first although f1 was sent first.
        EXPECT_EQ(singles.entries.front(), std::make_pair(0, std::string("d1")));  // folders first
        for (const auto& [what, pieces] : mixes) {
            SCOPED_TRACE(std::string(what) + (delivery == Delivery::Later ? ", later" : ", during the call"));
            EXPECT_EQ(List(Listing(pieces), delivery), singles);
            EXPECT_FALSE(control->ErrorOccurred());
        }
    }
}

TEST_F(EntryBatchTest, AServerThatRefusesBatchesIsUsedAsBefore) {
    // However the server answers the question, the control is made and lists as before.
    struct Case {
        const char* what;
        std::function<void(Script&)> answer;
    };
    // Three answers to the first question are tried: a class-2 result, a class-4 result, and a
    // call that fails with AutomationError.
    const Case cases[] = {
        {"unknown code (class 2)", [](Script& s) { s.infoResult[Info::EntryBatches] = 0x20000; }},
        {"class 4", [](Script& s) { s.infoResult[Info::EntryBatches] = 0x4001F; }},
        {"a failure status", [](Script& s) {
             // The hook throws only for GetInfo 0x701. calls.back() is the call being answered, so
             // its first argument is the code being asked.
             s.beforeAnswer = [&s](const QString& method) {
                 if (method == QLatin1String("GetInfo") && s.calls.back().args.value(0).toInt() == 0x701)
                     throw automation::AutomationError(automation::ErrorName::Failed, QStringLiteral("unbekannt"));
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old control is destroyed and the script is cleared before the answer is set. Each
        // case therefore starts with no hook and no stored results.
        control.reset();
        script.beforeAnswer = nullptr;
        script.infoResult.clear();
        c.answer(script);
        control = std::make_unique<TZarnikDataControl>();
        // The hook is cleared once the control exists, so the listing that follows is answered
        // normally.
        script.beforeAnswer = nullptr;
        EXPECT_FALSE(control->ErrorOccurred());
        EXPECT_TRUE(control->IsIdle());
        // Only single messages are used, so the listing does not depend on batches.
        const Seen seen = List(Listing({-6}), Delivery::Later);
        EXPECT_EQ(seen.entries.size(), kListing.size());
        // The last signal must be "finished 1 0", a success with code 0.
        EXPECT_EQ(seen.told.last(), QStringLiteral("finished 1 0"));
    }
}

TEST_F(EntryBatchTest, AServerGoneWhenAskedForBatchesFailsTheCreation) {
    control.reset();
    // Here every GetInfo fails with ObjectGone rather than with a failure status, and construction
    // itself must throw.
    script.beforeAnswer = [](const QString& method) {
        if (method == QLatin1String("GetInfo"))
            throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("weg"));
    };
    EXPECT_THROW(TZarnikDataControl(), automation::AutomationError);
    // Equal counts show that every object the script handed out during the failed construction was
    // released again.
    EXPECT_EQ(script.created, script.released);
}

TEST_F(EntryBatchTest, RowsThatAreNoEntryFailTheBatchAndTheOthersAreQueuedInOrder) {
    struct Case {
        const char* what;
        QVariant badRow;
    };
    const Case cases[] = {
        {"a completion inside a batch", EntryRow(Msg::RequestFinishedFirst, QStringLiteral("x\t1\t\t"))},
        {"a question inside a batch", EntryRow(Msg::QuestionOverwrite, QStringLiteral("x\t1\t\t"))},
        {"a line that is no text", EntryRow(Msg::FileEntry, QVariant(QVariantList{1, 2}))},
        {"a row of three fields", QVariant(QVariantList{QVariant::fromValue<qint16>(Msg::FileEntry),
                                                        QStringLiteral("x\t1\t\t"), 3})},
        {"a row that is no list", QVariant(QStringLiteral("x\t1\t\t"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The batch has four rows with the bad row second. The call fails with a text, yet the
        // three good rows are still queued.
        const automation::InvokeResult answer = script.SendEntries(
            {EntryRow(Msg::FileEntry, QStringLiteral("a\t1\t\t")), c.badRow,
             EntryRow(Msg::DirectoryEntry, QStringLiteral("b\t0\t\t")), EntryRow(Msg::FileEntry, QStringLiteral("c\t1\t\t"))});
        EXPECT_FALSE(answer.succeeded);
        EXPECT_FALSE(answer.errorText.isEmpty());
        TZarnikDataFileInfo info;
        std::vector<std::string> names;
        while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) names.push_back(info.Name);
        // Folders come out first, so b comes before a and c, and a and c keep their order of
        // arrival.
        EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
    }
    // Neither a list of rows nor the empty variant: the call fails, nothing is queued.
    EXPECT_FALSE(script.handler->InvokeByName(QStringLiteral("PutEntries"), {QStringLiteral("a\t1\t\t")}).succeeded);
    EXPECT_TRUE(script.SendEntries({}).succeeded);  // an empty batch
    TZarnikDataFileInfo info;
    // After both calls the queue is still empty: the failed call queued nothing.
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
}

TEST_F(EntryBatchTest, ABatchDuringTheBindingIsAnsweredAsAFailureAndLeavesNothing) {
    control.reset();
    std::vector<automation::InvokeResult> answers;
    // The batch is sent from inside SetClientId, while the control is still being built and no
    // listing can be running.
    script.beforeAnswer = [&](const QString& method) {
        if (method == QLatin1String("SetClientId"))
            answers.push_back(script.SendEntries({EntryRow(Msg::FileEntry, QStringLiteral("früh\t1\t\t"))}));
    };
    control = std::make_unique<TZarnikDataControl>();
    ASSERT_EQ(answers.size(), 1u);
    // The call made during the binding is answered as a failure, and its entry is not queued.
    EXPECT_FALSE(answers[0].succeeded);
    TZarnikDataFileInfo info;
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
}

TEST_F(EntryBatchTest, TheBoundsOnQueuedEntriesApplyToEachEntryOfABatch) {
    struct Case {
        const char* what;
        const char* variable;
        const char* bound;
        // Each line "eN\t1\t\t" is six bytes for N below ten. A byte bound of 29 therefore takes
        // four lines (24 bytes) and drops the fifth, which would make 30.
        std::vector<int> pieces;  // of eight lines of six bytes each
        int kept;
    };
    const Case cases[] = {
        {"entries, one batch", "ZARNIK_CONTROL_ENTRY_LIMIT", "5", {8}, 5},
        {"entries, the bound inside the second batch", "ZARNIK_CONTROL_ENTRY_LIMIT", "5", {3, 5}, 5},
        {"entries, a single message after a full batch", "ZARNIK_CONTROL_ENTRY_LIMIT", "5", {5, -3}, 5},
        {"bytes, one batch", "ZARNIK_CONTROL_ENTRY_BYTES", "29", {8}, 4},
        {"bytes, batches of two", "ZARNIK_CONTROL_ENTRY_BYTES", "29", {2, 2, 2, 2}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The variable is set only while the control is made, and the bound still applies to
            // the listing afterwards, so the control takes it at construction.
            const test_support::ScopedEnvironment bound(c.variable, c.bound);
            control.reset();
            control = std::make_unique<TZarnikDataControl>();
        }
        std::vector<std::pair<bool, qint32>> finished;
        QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                         [&](bool ok, qint32 code, const QString&) { finished.emplace_back(ok, code); });
        // A local listing is started, then the entries are pushed straight in through Send and
        // SendEntries.
        control->ReadLocalDirectory();
        int next = 0;
        for (const int piece : c.pieces) {
            // Both lambdas read `next` by reference, so they run before the loop's ++next. The
            // names go e0, e1 and on, and odd numbers are sent as folders.
            const auto line = [&] { return QStringLiteral("e%1\t1\t\t").arg(next); };
            const auto message = [&] { return next % 2 ? Msg::DirectoryEntry : Msg::FileEntry; };
            if (piece < 0) {
                for (int i = 0; i < -piece; ++i, ++next) ASSERT_TRUE(script.Send(message(), 0, line()).succeeded);
                continue;
            }
            QVariantList rows;
            for (int i = 0; i < piece; ++i, ++next) rows << EntryRow(message(), line());
            ASSERT_TRUE(script.SendEntries(rows).succeeded);  // dropped entries are no failure of the call
        }
        // ErrorCode is already 65530 while the listing still runs, once an entry has been dropped.
        EXPECT_EQ(control->ErrorCode(), 65530);
        // RequestFinishedNoReport ends the request, and the single RequestFinished still reports
        // failure with 65530.
        script.Send(Msg::RequestFinishedNoReport);
        ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0], std::make_pair(false, qint32{65530})) << "a listing that lost entries ended as a success";
        // The first entries to arrive are the ones kept.
        TZarnikDataFileInfo info;
        std::vector<std::string> names;
        while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) names.push_back(info.Name);
        // Sorting is needed because folders come out before files, so the queue's order is not the
        // order of arrival. What remains must be e0 up to the kept count.
        std::sort(names.begin(), names.end());
        std::vector<std::string> first;
        for (int i = 0; i < c.kept; ++i) first.push_back("e" + std::to_string(i));
        EXPECT_EQ(names, first);
    }
}
