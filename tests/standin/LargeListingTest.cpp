// Listings of large folders: the server stays answerable while it sends one,
// Abort ends it early, and a listing that runs to its end brings every entry once.
#include <fcntl.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ListingJob.h"
#include "ServerClient.h"
#include "StandinEnvironment.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

const int Aborted = 0x4006F;
// More than the server sends before the client has answered any of it.
constexpr int Files = 20000;
static_assert(Files > ListingJob::SliceEntries * ListingJob::WindowSlices);

QString LocalFolder() {
    static QTemporaryDir folder;
    return folder.path();
}
QString StationFolderName() { return QStringLiteral("VIELE"); }
QString StationFolder() { return DemoStation() + QStringLiteral("/C/") + StationFolderName(); }

bool FillFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    for (int i = 0; i < Files; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/DATEI%1.DAT").arg(i, 5, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

struct Side {
    const char* name;
    bool remote;
    bool batches;  // the client asks for entries in batches
};
void PrintTo(const Side& side, std::ostream* os) { *os << side.name; }

class LargeListingTest : public ::testing::TestWithParam<Side> {
protected:
    static void TearDownTestSuite() { QDir(StationFolder()).removeRecursively(); }

    void SetUp() override {
        // Each folder once, when a test first needs it.
        static bool filled[2] = {false, false};
        bool& done = filled[GetParam().remote ? 1 : 0];
        if (!done) ASSERT_TRUE(done = FillFolder(GetParam().remote ? StationFolder() : LocalFolder()));
        ASSERT_TRUE(session.create());
        if (GetParam().batches) ASSERT_EQ(session.info(Z::Info::EntryBatches, Variant(true)).second, 0);
        if (GetParam().remote) {
            const auto connected = session.run(QStringLiteral("Connect"),
                                               {DemoNumber(), QString(), QString(), Short(Z::Mode::Option0Set)});
            ASSERT_TRUE(connected && connected->lParam == 0);
            ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeRemote), StationFolderName()}));
        } else {
            ASSERT_TRUE(session.run(QStringLiteral("ChangeDirectory"), {Short(Z::Side::ChangeLocal), LocalFolder()}));
        }
    }
    short listSide() const { return GetParam().remote ? Z::Side::ListRemote : Z::Side::ListLocal; }

    ServerSession session;
};

TEST_P(LargeListingTest, AbortEndsTheListingEarlyWithAborted) {
    ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(listSide())}), 0);
    // Asked at once, while the test takes none of the entries.
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, 5);
    EXPECT_EQ(done->lParam, Aborted) << qPrintable(Describe(*done));
    EXPECT_LT(session.entriesBeforeLastCompletion().size(), size_t(Files));
    // The listing is over: the object is idle and takes the next request.
    EXPECT_EQ(session.info(Z::Info::Status), std::make_pair(QVariant(0), 0));
    const auto again = session.run(QStringLiteral("Directory"), {Short(listSide())});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lParam, 0) << qPrintable(Describe(*again));
}

TEST_P(LargeListingTest, AnotherClientIsAnsweredWhileTheListingRunsAndEveryEntryComesOnce) {
    ServerSession other(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bystander")));
    ASSERT_TRUE(other.create());
    ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(listSide())}), 0);
    // The bystander's question is answered, and only then is the listing's own
    // object asked: it is still listing, so the answer came during the listing.
    const auto [value, result] = other.info(Z::Info::Status);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value.toInt(), 0);
    EXPECT_EQ(session.info(Z::Info::Status).first.toInt() & Z::StatusBit::RequestRunning,
              Z::StatusBit::RequestRunning);

    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    std::set<QString> names;
    for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion()) {
        EXPECT_EQ(entry.message, Z::Message::FileEntry);
        names.insert(entry.vParam.toString().section(QLatin1Char('\t'), 0, 0));
    }
    EXPECT_EQ(session.entriesBeforeLastCompletion().size(), size_t(Files));
    EXPECT_EQ(names.size(), size_t(Files));
    // Asked for, every entry came in a batch of at most one slice; else each in a message of its own.
    if (GetParam().batches) {
        EXPECT_EQ(session.receiver.singleEntries, 0);
        EXPECT_GE(session.receiver.batches, Files / ListingJob::SliceEntries);
    } else {
        EXPECT_EQ(session.receiver.batches, 0);
        EXPECT_EQ(session.receiver.singleEntries, Files);
    }
}

// An error answer to a batch counts as one to each of its entries: as one to a
// slice's last message, it lets the listing go on to its end.
TEST_P(LargeListingTest, AClientThatAnswersEveryEntryWithAFailureStillGetsTheWholeListing) {
    // One error answer per message for every entry would take a sanitizer build
    // of this client minutes; a client that answers with errors is served on
    // (ServerRequestTest) either way.
    if (!GetParam().batches) GTEST_SKIP() << "only batches are answered here";
    session.receiver.failEverything = true;
    ASSERT_EQ(session.request(QStringLiteral("Directory"), {Short(listSide())}), 0);
    const auto done = session.nextCompletion();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lParam, 0) << qPrintable(Describe(*done));
    EXPECT_EQ(session.entriesBeforeLastCompletion().size(), size_t(Files));
}

INSTANTIATE_TEST_SUITE_P(Sides, LargeListingTest,
                         ::testing::Values(Side{"Local", false, false}, Side{"Station", true, false},
                                           Side{"LocalBatches", false, true}, Side{"StationBatches", true, true}),
                         [](const ::testing::TestParamInfo<Side>& info) { return std::string(info.param.name); });

}  // namespace
