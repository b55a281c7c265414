// SftpClient when the line fails: a server that ends the line mid-request, one
// that answers what SFTP does not allow, and the start of SFTP. Every request in
// flight is answered once, as lost, with the reason; the client is dead.
#include <gtest/gtest.h>

#include <QtEndian>

#include "ScriptedSftpServer.h"
#include "remote/SftpTexts.h"

using namespace standin_test;

namespace {

// SFTP lengths and ids are big-endian. For example, 300 * 1024 = 307200 gives the bytes 00 04 B0
// 00.
QByteArray U32(uint32_t value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Counts each request's answers.
struct Tally {
    std::vector<int> calls;
    std::vector<SftpClient::Answer> answers;
    SftpClient::Callback at(size_t index) {
        if (calls.size() <= index) {
            calls.resize(index + 1);
            answers.resize(index + 1);
        }
        return [this, index](SftpClient::Answer a) {
            ++calls[index];
            answers[index] = std::move(a);
        };
    }
    // An index that was never handed out still counts 0 and blocks this check; an empty tally
    // passes it.
    bool allCalled() const {
        return std::all_of(calls.begin(), calls.end(), [](int c) { return c > 0; });
    }
};

// ---- The line ends mid-request ----

struct EndCase {
    const char* name;
    // With halfPacket this must stay below the six requests, because requests[answered] is
    // indexed.
    size_t answered;  // requests answered before the line ends
    bool halfPacket;  // half of the next answer comes before the end
};

class SftpLineEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(SftpLineEndTest, EveryRequestInFlightIsAnsweredOnceAsLost) {
    constexpr size_t Requests = 6;
    // The server waits until all six requests are in, answers the first `answered` of them with
    // NoSuchFile, and then ends the line.
    ScriptedSftpServer server(VersionPacket(), [&](ScriptedSftpServer& s) {
        const auto requests = s.gather(Requests);
        for (size_t i = 0; i < GetParam().answered; ++i)
            s.send(StatusPacket(requests[i].id, sftpwire::NoSuchFile));
        // Only the first 50 bytes of a DATA answer to the next request are sent, so the line ends
        // inside a packet.
        if (GetParam().halfPacket)
            s.send(DataPacket(requests[GetParam().answered].id, QByteArray(100, 'x')).left(50));
        s.hangUp();
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    Tally tally;
    for (size_t i = 0; i < Requests; ++i) {
        // Odd indices stat and even ones read at offset i * 100, so both kinds of request are in
        // flight together.
        if (i % 2)
            client->stat("x", tally.at(i));
        else
            client->read("h", i * 100, 100, tally.at(i));
    }
    ASSERT_TRUE(PumpUntil(*client, [&] { return tally.allCalled(); }));
    // One more pump after every request has been answered gives a second, wrong answer the chance
    // to show up in the counts checked below.
    client->pump(0);
    EXPECT_TRUE(client->isDead());
    EXPECT_EQ(client->failure(), SftpTexts::ChannelClosed());
    for (size_t i = 0; i < Requests; ++i) {
        EXPECT_EQ(tally.calls[i], 1) << "request " << i;
        if (i < GetParam().answered) {
            EXPECT_FALSE(tally.answers[i].lost);
            EXPECT_EQ(tally.answers[i].status, uint32_t(sftpwire::NoSuchFile));
        } else {
            EXPECT_TRUE(tally.answers[i].lost) << "request " << i;
            EXPECT_EQ(tally.answers[i].failure, SftpTexts::ChannelClosed());
            EXPECT_FALSE(tally.answers[i].ok());
        }
    }
    EXPECT_EQ(client->inFlight(), 0u);
    // A request on the dead client is answered at the next pump, once, as lost.
    client->open("y", sftpwire::OpenRead, {}, tally.at(Requests));
    EXPECT_EQ(tally.calls[Requests], 0);  // never from within the request
    client->pump(0);
    client->pump(0);
    EXPECT_EQ(tally.calls[Requests], 1);
    EXPECT_TRUE(tally.answers[Requests].lost);
}

INSTANTIATE_TEST_SUITE_P(Ends, SftpLineEndTest,
                         ::testing::Values(EndCase{"BeforeAnyAnswer", 0, false},
                                           EndCase{"MidPacket", 0, true},
                                           EndCase{"AfterTwoAnswers", 2, false},
                                           EndCase{"MidPacketAfterTwoAnswers", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies SFTP does not allow ----

struct BadCase {
    const char* name;
    // The bytes sent for the requests in flight: OPEN, READ of 100, REALPATH.
    std::function<QByteArray(const std::vector<ScriptedSftpServer::Request>&)> reply;
    QString failure;
    size_t answeredWell = 0;  // the first requests, answered as they should be before the bad reply
};

class SftpBadReplyTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(SftpBadReplyTest, EndsTheLineAndEveryRequestInFlight) {
    ScriptedSftpServer server(VersionPacket(), [&](ScriptedSftpServer& s) {
        const auto requests = s.gather(3);
        // The scripted reply is sent only if all three requests arrived; after it the server keeps
        // taking requests until the line ends.
        if (requests.size() == 3) s.send(GetParam().reply(requests));
        while (s.next()) {
        }
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    Tally tally;
    // The order of these three calls must match the order assumed by the reply lambdas: open,
    // read, realpath.
    client->open("f", sftpwire::OpenRead, {}, tally.at(0));
    client->read("h", 0, 100, tally.at(1));
    client->realpath(".", tally.at(2));
    ASSERT_TRUE(PumpUntil(*client, [&] { return tally.allCalled(); }));
    client->pump(0);
    EXPECT_TRUE(client->isDead());
    EXPECT_EQ(client->failure(), GetParam().failure);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tally.calls[i], 1) << "request " << i;
        if (i < GetParam().answeredWell) {
            EXPECT_TRUE(tally.answers[i].ok());
            continue;
        }
        EXPECT_TRUE(tally.answers[i].lost) << "request " << i;
        EXPECT_EQ(tally.answers[i].failure, GetParam().failure);
    }
}

using Requests = std::vector<ScriptedSftpServer::Request>;

// Each reply breaks one rule, and the client must die with the matching text. For example, a
// length of 307200 followed by the DATA type exceeds the DATA limit, while 0xffffffff exceeds any
// limit before a type is read, so the type given is 0.
INSTANTIATE_TEST_SUITE_P(
    Replies, SftpBadReplyTest,
    ::testing::Values(
        // Longer than a DATA packet may be, not longer than a NAME packet may.
        BadCase{"LongerThanItsTypeAllows",
                [](const Requests&) { return U32(300 * 1024) + char(sftpwire::Data); },
                SftpTexts::TooLong(300 * 1024, sftpwire::MaxPacketLength(sftpwire::Data),
                                   sftpwire::Data)},
        BadCase{"LongerThanAnyPacket", [](const Requests&) { return U32(0xffffffff); },
                SftpTexts::TooLong(0xffffffff, sftpwire::MaxAnyPacketLength(), 0)},
        BadCase{"Empty", [](const Requests&) { return U32(0); }, SftpTexts::Malformed(0)},
        BadCase{
            "NameCountBeyondPacket",
            [](const Requests& r) {
                // Claims 0xffffffff names while the packet ends right after the count.
                return sftpwire::PacketWriter(sftpwire::Name).u32(r[2].id).u32(0xffffffff).finish();
            },
            SftpTexts::Malformed(sftpwire::Name)},
        BadCase{"StringBeyondPacket",
                [](const Requests& r) {
                    // Declares a 1000-byte string but carries only three bytes.
                    return sftpwire::PacketWriter(sftpwire::Handle)
                        .u32(r[0].id)
                        .u32(1000)
                        .raw("abc")
                        .finish();
                },
                SftpTexts::Malformed(sftpwire::Handle)},
        BadCase{"HandleLongerThan256",
                [](const Requests& r) { return HandlePacket(r[0].id, QByteArray(257, 'h')); },
                SftpTexts::Malformed(sftpwire::Handle)},
        BadCase{"UnknownType",
                [](const Requests& r) { return sftpwire::PacketWriter(150).u32(r[0].id).finish(); },
                SftpTexts::Malformed(150)},
        BadCase{"AnswerToNoRequest",
                [](const Requests&) { return StatusPacket(999, sftpwire::Ok); },
                SftpTexts::NotAsked(999)},
        BadCase{"AttributesForARead",
                [](const Requests& r) { return AttrsPacket(r[1].id, sftpwire::Attributes()); },
                SftpTexts::WrongType(sftpwire::Attrs, sftpwire::Read)},
        BadCase{"SuccessWithoutHandle",
                [](const Requests& r) { return StatusPacket(r[0].id, sftpwire::Ok); },
                SftpTexts::SuccessWithoutResult(sftpwire::Open)},
        BadCase{"TwoRealPaths",
                [](const Requests& r) {
                    return NamePacket(r[2].id, {"/a", "/b"});
                },
                SftpTexts::ManyRealPaths(2)},
        // The first request is answered as it should be, then again (its number is 1).
        BadCase{"AnsweredTwice",
                [](const Requests& r) {
                    return HandlePacket(r[0].id, "h") + HandlePacket(r[0].id, "h");
                },
                SftpTexts::NotAsked(1), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The start ----

struct StartCase {
    const char* name;
    QByteArray version;  // empty: the server says nothing
    bool hangUp;         // the server ends the line after INIT
    QString failure;     // empty: started
};

class SftpStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(SftpStartTest, StartsOnlyWithVersionThree) {
    const bool hangUp = GetParam().hangUp;
    ScriptedSftpServer server(GetParam().version, [hangUp](ScriptedSftpServer& s) {
        // Returns at once without reading anything, so the line ends right after INIT.
        if (hangUp) return s.hangUp();
        while (s.next()) {
        }
    });
    auto client = ClientOf(server);
    // The silent server costs this wait.
    const bool started =
        client->start(GetParam().version.isEmpty() && !hangUp ? 300 : test_support::kHangGuardMs);
    // Start succeeds exactly when no failure text is expected, and the client is dead exactly when
    // it did not start.
    EXPECT_EQ(started, GetParam().failure.isEmpty());
    EXPECT_EQ(client->failure(), GetParam().failure);
    EXPECT_EQ(client->isDead(), !started);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SftpStartTest,
    ::testing::Values(
        StartCase{"Version3", VersionPacket(3), false, QString()},
        StartCase{"Version4", VersionPacket(4), false, SftpTexts::WrongVersion(4)},
        StartCase{"Version2", VersionPacket(2), false, SftpTexts::WrongVersion(2)},
        StartCase{"StatusInstead", StatusPacket(0, sftpwire::Failure), false,
                  SftpTexts::WrongType(sftpwire::Status, sftpwire::Init)},
        StartCase{
            "HalfAnExtension",
            sftpwire::PacketWriter(sftpwire::VersionReply).u32(3).u32(9).raw("posix").finish(),
            false, SftpTexts::Malformed(sftpwire::VersionReply)},
        StartCase{"HangsUp", QByteArray(), true, SftpTexts::ChannelClosed()},
        StartCase{"Silent", QByteArray(), false, SftpTexts::NoVersion(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Extensions are recorded together with their data. The one-argument check does not match statvfs,
// which is offered with "2", but the two-argument form with "2" does; extensions() still holds all
// three.
TEST(SftpExtensionsTest, RecordsTheServersExtensions) {
    ScriptedSftpServer server(VersionPacket(3, {{"posix-rename@openssh.com", "1"},
                                                {"fsync@openssh.com", "1"},
                                                {"statvfs@openssh.com", "2"}}),
                              [](ScriptedSftpServer& s) {
                                  while (s.next()) {
                                  }
                              });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    EXPECT_TRUE(client->hasExtension("posix-rename@openssh.com"));
    EXPECT_TRUE(client->hasExtension("fsync@openssh.com"));
    EXPECT_FALSE(client->hasExtension("hardlink@openssh.com"));
    EXPECT_FALSE(client->hasExtension("statvfs@openssh.com"));
    EXPECT_TRUE(client->hasExtension("statvfs@openssh.com", "2"));
    EXPECT_EQ(client->extensions().size(), 3u);
}

}  // namespace
