// Queued entry lines coming out as records, directories first.
#include <QLocale>

#include <algorithm>

#include "ControlFixture.h"
#include "DirEntryLine.h"
#include "LocaleDateTime.h"
#include "ScopedEnvironment.h"
#include "ZarnikDataControlNotifier.h"

namespace Msg = ZarnikDataServer::Message;
using platform::EncodeDate;
using platform::EncodeTime;

namespace {

// The user's locale for the control's reading of dates and times.
class ScopedDefaultLocale {
public:
    // Sets the default locale for the object's lifetime; the destructor restores the system
    // locale, not whatever default was set before.
    explicit ScopedDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedDefaultLocale() { QLocale::setDefault(QLocale::system()); }
};

// One line sent to the control, and the record that GetNextDirEntry must make of it.
struct LineCase {
    const char* what;
    int16_t message;
    const char* line;
    // 0 for a directory, 1 for a file, the same value GetNextDirEntry returns.
    uint8_t kind;
    const char* name;
    // Size holds only sizes that fit a signed 32-bit number and is 0 otherwise; fullSize holds any
    // size that fits 64 bits.
    int32_t size;
    // The encoded date plus the encoded time, as the sums of EncodeDate and EncodeTime in the
    // cases show; 0 when neither can be read.
    double dateTime;
    int64_t fullSize;
};

}  // namespace

class DirEntryTest : public ControlTest {
protected:
    // German, so "1.024" reads as 1024, with dots as group separators, and dates come as
    // dd.MM.yyyy.
    ScopedDefaultLocale german{QLocale(QLocale::German, QLocale::Germany)};

    std::shared_ptr<std::vector<std::pair<bool, qint32>>> RecreateHoldingAtMostFiveEntries();
};

// Each line is queued through the script, then taken back with GetNextDirEntry and compared field
// by field.
TEST_F(DirEntryTest, EachLineIsReadAsItsRowSays) {
    const double day = EncodeDate(QDate(2024, 3, 5));
    const double noon = EncodeTime(QTime(12, 0, 0));
    const LineCase cases[] = {
        {"file", Msg::FileEntry, "BRIEF.TXT\t1.024\t05.03.2024\t12:00:00", 1, "BRIEF.TXT", 1024, day + noon, 1024},
        {"directory ignores its size", Msg::DirectoryEntry, "TOOLS\t4.096\t05.03.2024\t12:00:00", 0, "TOOLS", 0,
         day + noon, 0},
        {"size with a comma", Msg::FileEntry, "A\t1,5\t\t", 1, "A", 0, 0, 0},
        {"size with letters", Msg::FileEntry, "A\t12kB\t\t", 1, "A", 0, 0, 0},
        {"size beyond 32 bits", Msg::FileEntry, "A\t2.147.483.648\t\t", 1, "A", 0, 0, 2147483648},
        {"largest size", Msg::FileEntry, "A\t2.147.483.647\t\t", 1, "A", 2147483647, 0, 2147483647},
        {"negative size", Msg::FileEntry, "A\t-5\t\t", 1, "A", -5, 0, -5},
        {"huge size", Msg::FileEntry, "A\t99999999999999999999999999999999999999999\t\t", 1, "A", 0, 0, 0},
        {"size with blanks", Msg::FileEntry, "A\t 5\t\t", 1, "A", 0, 0, 0},
        {"no tab at all, a time", Msg::FileEntry, "12:00:00", 1, "", 0, noon, 0},
        {"no tab at all, garbage", Msg::FileEntry, "just a name", 1, "", 0, 0, 0},
        {"empty line", Msg::FileEntry, "", 1, "", 0, 0, 0},
        {"extra tabs stay in the time", Msg::FileEntry, "A\t1\t05.03.2024\t12:00:00\tX", 1, "A", 1, day, 1},
        {"time alone", Msg::FileEntry, "A\t1\t\t12:00:00", 1, "A", 1, noon, 1},
        {"date alone", Msg::FileEntry, "A\t1\t05.03.2024\t", 1, "A", 1, day, 1},
        {"garbage date", Msg::FileEntry, "A\t1\t99.99.9999\t12:00:00", 1, "A", 1, noon, 1},
        {"blanks are kept in the name", Msg::FileEntry, " A B \t1\t\t", 1, " A B ", 1, 0, 1},
        {"UTF-8 name", Msg::FileEntry, "Grüße.txt\t3\t\t", 1, "Grüße.txt", 3, 0, 3},
        {"one tab", Msg::DirectoryEntry, "NAME\t", 0, "NAME", 0, 0, 0},
        {"size with two signs", Msg::FileEntry, "A\t+-5\t\t", 1, "A", 0, 0, 0},
        {"date before day zero keeps its day", Msg::FileEntry, "A\t1\t25.12.1899\t18:00:00", 1, "A", 1,
         platform::EncodeDateTime(QDate(1899, 12, 25), QTime(18, 0, 0)), 1},
        {"3 GiB: beyond 32 bits, in full beside", Msg::FileEntry, "BIG.ISO\t3.221.225.472\t\t", 1, "BIG.ISO", 0, 0,
         int64_t{3} << 30},
        {"largest 64-bit size", Msg::FileEntry, "A\t9223372036854775807\t\t", 1, "A", 0, 0, INT64_MAX},
        {"smallest 64-bit size", Msg::FileEntry, "A\t-9.223.372.036.854.775.808\t\t", 1, "A", 0, 0, INT64_MIN},
        {"beyond 64 bits", Msg::FileEntry, "A\t9.223.372.036.854.775.808\t\t", 1, "A", 0, 0, 0},
        {"a directory of 3 GiB", Msg::DirectoryEntry, "D\t3.221.225.472\t\t", 0, "D", 0, 0, 0},
        {"leading zeros, more than 64 bits hold", Msg::FileEntry,
         "A\t0000000000000000000000000000000000000000.000.320\t\t", 1, "A", 320, 0, 320},
        {"a zero, then a sign", Msg::FileEntry, "A\t0-5\t\t", 1, "A", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the case if the script could not deliver the message.
        ASSERT_TRUE(script.Send(c.message, 0, QString::fromUtf8(c.line)).succeeded);
        TZarnikDataFileInfo info;
        // A kind that is never valid, so a call that failed to write Kind would fail the check.
        info.Kind = 9;
        EXPECT_EQ(control->GetNextDirEntry(info), c.kind);
        EXPECT_EQ(info.Kind, c.kind);
        EXPECT_EQ(info.Name, c.name);
        EXPECT_EQ(info.Size, c.size);
        EXPECT_EQ(info.FullSize, c.fullSize);
        EXPECT_DOUBLE_EQ(info.DateTime, c.dateTime);
    }
}

// "d2" is sent twice: duplicates are kept as separate entries.
TEST_F(DirEntryTest, DirectoriesComeFirstEachKindInArrivalOrder) {
    for (const char* line : {"f1\t1\t\t", "d1\t\t\t", "f2\t2\t\t", "d2\t\t\t", "d2\t\t\t"})
        script.Send(line[0] == 'd' ? Msg::DirectoryEntry : Msg::FileEntry, 0, QString::fromLatin1(line));
    TZarnikDataFileInfo info;
    std::vector<std::pair<int, std::string>> taken;
    uint8_t result;
    while ((result = control->GetNextDirEntry(info)) != DirEntryResult::NoEntry) taken.emplace_back(result, info.Name);
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "d1"}, {0, "d2"}, {0, "d2"}, {1, "f1"}, {1, "f2"}};
    EXPECT_EQ(taken, expected);
    // Once empty it stays empty, clears the record and keeps its Kind.
    info.Name = "x";
    info.Size = 5;
    info.FullSize = 5;
    info.DateTime = 3;
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
    EXPECT_EQ(info.Kind, 1);
    EXPECT_EQ(info.Name, "");
    EXPECT_EQ(info.Size, 0);
    EXPECT_EQ(info.FullSize, 0);
    EXPECT_EQ(info.DateTime, 0);
}

// Taking entries reads only the control's own queues; a later listing request throws away what is
// left.
TEST_F(DirEntryTest, TakingEntriesTouchesNeitherServerNorStateAndANewReadDiscardsTheRest) {
    Prime(true, false);
    // Message 5 carrying code 31 sets the error state that taking entries must leave alone.
    script.Send(5, 31, QStringLiteral("Fehler"));
    script.Send(Msg::FileEntry, 0, QStringLiteral("f\t1\t\t"));
    script.Send(Msg::FileEntry, 0, QStringLiteral("g\t1\t\t"));
    script.calls.clear();
    TZarnikDataFileInfo info;
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::File);
    EXPECT_EQ(script.calls.size(), 0u);
    // The error recorded before the entry was taken is unchanged.
    EXPECT_EQ(control->ErrorCode(), 31);
    // Refused because a request is running, yet the queued "g" entry is discarded all the same.
    control->ReadLocalDirectory();
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
}

// The reader's locale decides the parsing: English reads "3/5/2024" as 5 March and "2:07 PM" as
// 14:07, while a German-style date with an empty time gives 0.
TEST(DirEntryLineReading, FollowsTheLocaleOfTheReader) {
    const platform::LocaleDateTimeReader english(QLocale(QLocale::English, QLocale::UnitedStates));
    const double expected = EncodeDate(QDate(2024, 3, 5)) + EncodeTime(QTime(14, 7, 0));
    EXPECT_DOUBLE_EQ(ReadDirEntryDateTime("3/5/2024", "2:07 PM", english), expected);
    EXPECT_DOUBLE_EQ(ReadDirEntryDateTime("05.03.2024", "", english), 0.0);
    // Only the first three tabs split fields; the rest of the line, tabs included, stays in the
    // time field.
    const DirEntryFields fields = SplitDirEntryLine("a\tb\tc\td\te");
    EXPECT_EQ(fields.name, "a");
    EXPECT_EQ(fields.size, "b");
    EXPECT_EQ(fields.date, "c");
    EXPECT_EQ(fields.time, "d\te");
}

namespace {

using test_support::ScopedEnvironment;

}  // namespace

// The control made again with room for five entries; its RequestFinished signals, as they come.
std::shared_ptr<std::vector<std::pair<bool, qint32>>> DirEntryTest::RecreateHoldingAtMostFiveEntries() {
    {
        // Held only around construction: the control reads the bound when it is made, and the
        // variable is restored before the test goes on.
        const ScopedEnvironment bound("ZARNIK_CONTROL_ENTRY_LIMIT", "5");
        control.reset();
        control = std::make_unique<TZarnikDataControl>();
    }
    // Shared, so the connected lambda keeps the list alive and the caller reads the same list.
    auto finished = std::make_shared<std::vector<std::pair<bool, qint32>>>();
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [finished](bool ok, qint32 code, const QString&) { finished->emplace_back(ok, code); });
    return finished;
}

// A second listing call refused while the first runs leaves the first's lost
// entries on record: that listing still ends as failed.
TEST_F(DirEntryTest, ARefusedListingCallKeepsTheRunningListingsDroppedEntriesOnRecord) {
    const auto finished = RecreateHoldingAtMostFiveEntries();
    // Eight lines against a bound of five: three are dropped while this listing runs.
    control->ReadLocalDirectory();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(script.Send(Msg::FileEntry, 0, QStringLiteral("e%1\t1\t\t").arg(i)).succeeded);
    control->ReadLocalDirectory();  // refused: a request runs
    script.Send(Msg::RequestFinishedNoReport);
    ASSERT_TRUE(control->WaitForCompletion(5000));
    ASSERT_EQ(finished->size(), 1u);
    // The listing ends failed with 65530, although the server ended it without a report and a
    // refused call came in between.
    EXPECT_EQ((*finished)[0], std::make_pair(false, qint32{65530})) << "a listing that lost entries ended as a success";
}

// Either bound covers both queues together: five entries, or 29 bytes, where six-byte lines such
// as "e0\t1\t\t" fit four times (24 bytes) but not five (30).
TEST_F(DirEntryTest, PastTheBoundFurtherEntriesAreDroppedAndTheErrorStateSaysWhy) {
    struct Case {
        const char* what;
        const char* variable;
        const char* bound;
        int kept;  // of eight lines of six bytes each
    };
    const Case cases[] = {
        {"entries", "ZARNIK_CONTROL_ENTRY_LIMIT", "5", 5},
        {"bytes", "ZARNIK_CONTROL_ENTRY_BYTES", "29", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const ScopedEnvironment bound(c.variable, c.bound);
            control.reset();
            control = std::make_unique<TZarnikDataControl>();
        }
        bool finishedOk = true;
        int32_t finishedCode = 0;
        QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                         [&](bool ok, qint32 code, const QString&) { finishedOk = ok, finishedCode = code; });
        control->ReadLocalDirectory();
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(script.Send(i % 2 ? Msg::DirectoryEntry : Msg::FileEntry, 0,
                                    QStringLiteral("e%1\t1\t\t").arg(i)).succeeded);
        EXPECT_TRUE(control->ErrorOccurred());
        // Recorded when the first line is dropped, before the listing ends.
        EXPECT_EQ(control->ErrorCode(), 65530);
        EXPECT_EQ(control->ErrorText(), "Zu viele Verzeichniseinträge warten auf Abholung; weitere wurden verworfen");
        script.Send(Msg::RequestFinishedNoReport);
        ASSERT_TRUE(control->WaitForCompletion(5000));
        EXPECT_FALSE(finishedOk) << "a listing that lost entries ended as a success";
        EXPECT_EQ(finishedCode, 65530);
        EXPECT_EQ(control->ErrorCode(), 65530);
        // The first lines to arrive are the ones kept.
        TZarnikDataFileInfo info;
        std::vector<std::string> names;
        while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) names.push_back(info.Name);
        // Sorted because directories come out before files and arrival order is lost; the kept
        // names are e0 up to e(kept - 1).
        std::sort(names.begin(), names.end());
        std::vector<std::string> first;
        for (int i = 0; i < c.kept; ++i) first.push_back("e" + std::to_string(i));
        EXPECT_EQ(names, first);
        // Taken out, they make room again; the next listing starts clean.
        control->ReadLocalDirectory();
        script.Send(Msg::FileEntry, 0, QStringLiteral("neu\t1\t\t"));
        script.Send(Msg::RequestFinishedNoReport);
        ASSERT_TRUE(control->WaitForCompletion(5000));
        EXPECT_TRUE(finishedOk);
        EXPECT_FALSE(control->ErrorOccurred());
        EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::File);
        EXPECT_EQ(info.Name, "neu");
    }
}

// Lines that no longer fit are lost, so a listing is stopped at the first of
// them (one Abort, however many follow), and ends with that loss whatever the
// server's end says.
TEST_F(DirEntryTest, AListingThatLosesLinesIsStoppedOnceAndEndsWithTheLoss) {
    // Room for five entries, with every RequestFinished recorded.
    const auto finished = RecreateHoldingAtMostFiveEntries();
    // Counts the Abort calls among all calls recorded so far.
    const auto aborts = [&] {
        return std::count_if(script.calls.begin(), script.calls.end(),
                             [](const test_support::RecordedCall& call) { return call.method == "Abort"; });
    };
    namespace Z = ZarnikDataServer;
    // Lines sent during another request are the server's fault: there is no listing
    // to stop, and that request's own failure is what it reports.
    control->ChangeLocalDirectory("/");
    // Eight lines during a directory change overflow the bound of five but cause no Abort.
    for (int i = 0; i < 8; ++i) script.Send(Msg::FileEntry, 0, QStringLiteral("x%1\t1\t\t").arg(i));
    EXPECT_EQ(aborts(), 0) << "a request that is no listing was stopped";
    const qint32 notFound = Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::NotFound);
    script.Send(Msg::RequestFinishedFirst, notFound, QStringLiteral("nicht gefunden"));
    ASSERT_TRUE(control->WaitForCompletion(5000));
    ASSERT_EQ(finished->size(), 1u);
    // The request ends with the server's NotFound result, not with the overflow code.
    EXPECT_EQ((*finished)[0], std::make_pair(false, notFound));
    TZarnikDataFileInfo info;
    // Drained so the listing below starts with empty queues.
    while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) {}
    finished->clear();

    control->ReadLocalDirectory();
    for (int i = 0; i < 5; ++i) script.Send(Msg::FileEntry, 0, QStringLiteral("e%1\t1\t\t").arg(i));
    EXPECT_EQ(aborts(), 0) << "stopped while every line still fitted";
    for (int i = 5; i < 9; ++i) script.Send(Msg::FileEntry, 0, QStringLiteral("e%1\t1\t\t").arg(i));
    // The sixth entry causes the one Abort; the entries after it add none.
    EXPECT_EQ(aborts(), 1);
    EXPECT_FALSE(control->IsIdle()) << "the listing's end is the server's to send";
    script.Send(Msg::RequestFinishedFirst, Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::Aborted),
                QStringLiteral("Funktion abgebrochen"));
    ASSERT_TRUE(control->WaitForCompletion(5000));
    ASSERT_EQ(finished->size(), 1u);
    // The loss code 65530 replaces the server's Aborted result.
    EXPECT_EQ((*finished)[0], std::make_pair(false, qint32{65530}));
    EXPECT_EQ(control->ErrorCode(), 65530);
    int kept = 0;
    while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) ++kept;
    // The five entries that fitted are all still there to take.
    EXPECT_EQ(kept, 5);
}
