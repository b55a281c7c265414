// SftpClient against servers scripted here (ScriptedSftpServer): answers in any
// order, names with NUL bytes and line breaks, short and overlong reads, a line
// that ends mid-request, replies SFTP does not allow, abandoned requests, and
// the start of SFTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>

#include "ScriptedSftpServer.h"
#include "TestNames.h"
#include "remote/SftpTexts.h"

using namespace standin_test;

namespace {

// Two extension name and value pairs that OpenSshVersion announces in the version reply, read
// pairwise as Extensions[i][0] and Extensions[i][1].
const QByteArray Extensions[][2] = {{"posix-rename@openssh.com", "1"}, {"fsync@openssh.com", "1"}};

// Every scripted server in this file opens with this reply: protocol version 3 plus both
// extensions.
QByteArray OpenSshVersion() {
    return VersionPacket(
        3, {{Extensions[0][0], Extensions[0][1]}, {Extensions[1][0], Extensions[1][1]}});
}

// What a scripted file holds at `offset`: each offset its own bytes.
QByteArray BytesAt(uint64_t offset, uint32_t length) {
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    // Each byte depends only on its absolute offset, (offset + i) * 7 % 251, so offset 0 gives 0,
    // offset 1 gives 7 and offset 1000 gives 7000 % 251 = 223; any read's expected data can be
    // rebuilt from its offset alone.
    for (uint32_t i = 0; i < length; ++i) bytes[i] = char((offset + i) * 7 % 251);
    return bytes;
}

// ---- Answers in any order ----

struct OrderCase {
    const char* name;
    // Given a request count n, returns a permutation of 0..n-1 that indexes the gathered requests
    // in the order they are answered.
    std::function<std::vector<size_t>(size_t)> order;  // the order of the answers, by request
};

class SftpAnswerOrderTest : public ::testing::TestWithParam<OrderCase> {};

// The server gathers all 64 reads before it answers any, so all are in flight at once, then sends
// their DATA in the case's order; the client must match each answer to its request by id alone.
TEST_P(SftpAnswerOrderTest, EveryAnswerReachesItsOwnRequest) {
    constexpr size_t Reads = 64;
    constexpr uint32_t Length = 1000;
    ScriptedSftpServer server(OpenSshVersion(), [&](ScriptedSftpServer& s) {
        const auto requests = s.gather(Reads);
        // The order is built over the number of requests actually gathered, so `at` stays inside
        // `requests`.
        for (size_t at : GetParam().order(requests.size())) {
            const auto& request = requests[at];
            // The reply is built from the request's own offset and length, so an answer handed to
            // the wrong callback shows up as wrong bytes.
            s.send(DataPacket(request.id, BytesAt(request.readOffset(), request.readLength())));
        }
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    std::map<uint64_t, QByteArray> arrived;
    std::vector<uint64_t> answeredOffsets;
    for (size_t i = 0; i < Reads; ++i) {
        const uint64_t offset = i * Length;
        // `offset` is captured by value, so each callback records under the offset it asked for.
        client->read("h", offset, Length, [&, offset](SftpClient::Answer answer) {
            ASSERT_TRUE(answer.ok()) << qPrintable(answer.failure);
            EXPECT_FALSE(arrived.count(offset)) << "answered twice: " << offset;
            arrived[offset] = answer.data;
            answeredOffsets.push_back(offset);
        });
    }
    // Nothing is pumped yet, so all 64 reads are outstanding: 64 * 1000 = 64,000 bytes.
    EXPECT_EQ(client->inFlight(), Reads);
    EXPECT_EQ(client->bytesInFlight(), Reads * Length);
    ASSERT_TRUE(PumpUntil(*client, [&] { return arrived.size() == Reads; }))
        << qPrintable(client->failure());
    for (const auto& [offset, data] : arrived)
        EXPECT_EQ(data, BytesAt(offset, Length)) << "at " << offset;
    // Each handed over as it came, not in the order asked.
    std::vector<uint64_t> expected;
    // Callbacks must run in the order the server sent, for example Reversed gives 63000, 62000,
    // ..., 0.
    for (size_t at : GetParam().order(Reads)) expected.push_back(at * Length);
    EXPECT_EQ(answeredOffsets, expected);
    // Both counters drop back to zero once every answer is handed over.
    EXPECT_EQ(client->inFlight(), 0u);
    EXPECT_EQ(client->bytesInFlight(), 0u);
}

// The plain order 0..n-1, which the other cases rearrange.
std::vector<size_t> InOrder(size_t n) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

INSTANTIATE_TEST_SUITE_P(Orders, SftpAnswerOrderTest,
                         ::testing::Values(OrderCase{"InOrder", InOrder},
                                           OrderCase{"Reversed",
                                                     [](size_t n) {
                                                         auto order = InOrder(n);
                                                         std::reverse(order.begin(), order.end());
                                                         return order;
                                                     }},
                                           OrderCase{"PairsSwapped",
                                                     [](size_t n) {
                                                         auto order = InOrder(n);
                                                         // Swaps neighbours, so n = 5 gives 1, 0, 3, 2, 4; an
                                                         // odd last index stays in place.
                                                         for (size_t i = 0; i + 1 < n; i += 2)
                                                             std::swap(order[i], order[i + 1]);
                                                         return order;
                                                     }},
                                           OrderCase{"EvensThenOdds",
                                                     [](size_t n) {
                                                         auto order = InOrder(n);
                                                         // A stable partition keeps the order within each
                                                         // group, so n = 5 gives 0, 2, 4, 1, 3.
                                                         std::stable_partition(
                                                             order.begin(), order.end(),
                                                             [](size_t i) { return i % 2 == 0; });
                                                         return order;
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Names are counted byte strings ----

class SftpWholeNameTest : public ::testing::TestWithParam<QByteArray> {};

// A name of arbitrary bytes (NUL, CR, LF, bytes that are not UTF-8) must pass through readdir,
// realpath and lstat without being cut or changed.
TEST_P(SftpWholeNameTest, NameComesAndGoesWhole) {
    const QByteArray name = GetParam();
    std::mutex mutex;  // the script runs on the server's thread
    // Written on the server's thread and read by the test at the end, so both sides take `mutex`.
    QByteArray lstatPath;
    ScriptedSftpServer server(OpenSshVersion(), [&](ScriptedSftpServer& s) {
        // The first READDIR lists "." and the name; every later one answers EOF, as at the end of
        // a real listing.
        bool listed = false;
        while (auto request = s.next()) {
            switch (request->type) {
                case sftpwire::Opendir:
                    s.send(HandlePacket(request->id, "d"));
                    break;
                case sftpwire::Readdir:
                    s.send(listed ? StatusPacket(request->id, sftpwire::Eof)
                                  : NamePacket(request->id, {".", name}));
                    listed = true;
                    break;
                case sftpwire::Realpath:
                    s.send(NamePacket(request->id, {"/home/u/" + name}));
                    break;
                case sftpwire::Lstat: {
                    sftpwire::Attributes a;
                    a.flags = sftpwire::Attributes::HasSize;
                    // The reported size is the byte length of the path the server received, so the
                    // client can check the length without reading server state; with "a\nb",
                    // "/home/u/" plus 3 bytes gives 11.
                    a.size = uint64_t(request->string().size());
                    std::lock_guard lock(mutex);
                    lstatPath = request->string();
                    s.send(AttrsPacket(request->id, a));
                    break;
                }
                default:
                    // Any other request, such as a close, is answered with OK.
                    s.send(StatusPacket(request->id, sftpwire::Ok));
            }
        }
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    const auto opened = Call(*client, [&](auto done) { client->opendir("/home/u", done); });
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.failure);
    const auto listed = Call(*client, [&](auto done) { client->readdir(opened.handle, done); });
    ASSERT_TRUE(listed.ok()) << qPrintable(listed.failure);
    ASSERT_EQ(listed.names.size(), 2u);
    EXPECT_EQ(listed.names[1].name, name);
    EXPECT_EQ(listed.names[1].name.size(), name.size());
    const auto end = Call(*client, [&](auto done) { client->readdir(opened.handle, done); });
    // The second READDIR on the same handle gets the EOF status.
    EXPECT_EQ(end.status, uint32_t(sftpwire::Eof));
    const auto real = Call(*client, [&](auto done) { client->realpath(name, done); });
    ASSERT_TRUE(real.ok()) << qPrintable(real.failure);
    ASSERT_EQ(real.names.size(), 1u);
    EXPECT_EQ(real.names[0].name, "/home/u/" + name);
    // And a name asked for goes out whole.
    const auto looked = Call(*client, [&](auto done) { client->lstat("/home/u/" + name, done); });
    ASSERT_TRUE(looked.ok()) << qPrintable(looked.failure);
    // A size equal to the full path length shows the path left the client with no byte dropped.
    EXPECT_EQ(looked.attributes.size, uint64_t(("/home/u/" + name).size()));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lstatPath, "/home/u/" + name);
}

// The test name is built from the hex form of each name, because the raw bytes cannot appear in a
// test name.
INSTANTIATE_TEST_SUITE_P(Names, SftpWholeNameTest,
                         ::testing::Values(QByteArray("b.txt\0c", 7), QByteArray("a\nb"),
                                           QByteArray("\0", 1), QByteArray("ende\0", 5),
                                           QByteArray("x\r\ny"), QByteArray("\xff\xfe kein UTF-8")),
                         [](const auto& info) {
                             return test_support::TestNameOf(info.param.toHex().toStdString());
                         });

// ---- Short and long read answers ----

struct ReadCase {
    const char* name;
    int replied;  // bytes of the DATA answer to a read of 1,000
    bool fits;    // else the line is given up: more than asked is no SFTP
};

class SftpReadLengthTest : public ::testing::TestWithParam<ReadCase> {};

// Two reads of 1000 bytes at offsets 0 and 1000; the first gets DATA of `replied` bytes and the
// second gets EOF. Up to 1000 bytes is handed over as it is, while 1001 ends the line.
TEST_P(SftpReadLengthTest, ShortAnswersComeAsTheyAreLongerOnesEndTheLine) {
    ScriptedSftpServer server(OpenSshVersion(), [&](ScriptedSftpServer& s) {
        const auto requests = s.gather(2);
        // If fewer than two requests arrive, the script ends without answering.
        if (requests.size() < 2) return;
        s.send(DataPacket(requests[0].id, BytesAt(0, uint32_t(GetParam().replied))));
        s.send(StatusPacket(requests[1].id, sftpwire::Eof));
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    std::vector<SftpClient::Answer> answers(2);
    int called[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        client->read("h", uint64_t(i) * 1000, 1000, [&, i](SftpClient::Answer a) {
            ++called[i];
            answers[size_t(i)] = std::move(a);
        });
    // The result is not asserted here; the call counts below show whether both callbacks ran.
    PumpUntil(*client, [&] { return called[0] && called[1]; });
    // One more pump, so that a second call of either callback would be caught by the counts of
    // exactly 1.
    client->pump(0);
    EXPECT_EQ(called[0], 1);
    EXPECT_EQ(called[1], 1);
    if (GetParam().fits) {
        ASSERT_TRUE(answers[0].ok()) << qPrintable(answers[0].failure);
        EXPECT_EQ(answers[0].data, BytesAt(0, uint32_t(GetParam().replied)));
        EXPECT_EQ(answers[1].status, uint32_t(sftpwire::Eof));
        EXPECT_FALSE(client->isDead());
    } else {
        // In OneOver the line is given up at the first answer, so the second request is reported
        // as lost even though the server sent EOF for it.
        EXPECT_TRUE(answers[0].lost);
        EXPECT_TRUE(answers[1].lost);
        EXPECT_EQ(answers[0].failure, SftpTexts::DataTooLong(uint64_t(GetParam().replied), 1000));
        EXPECT_TRUE(client->isDead());
    }
}

// The cases bracket the limit: 0, 1, 999 and 1000 bytes fit, and 1001 is the first length that
// does not.
INSTANTIATE_TEST_SUITE_P(Lengths, SftpReadLengthTest,
                         ::testing::Values(ReadCase{"Empty", 0, true}, ReadCase{"OneByte", 1, true},
                                           ReadCase{"OneShort", 999, true},
                                           ReadCase{"Whole", 1000, true},
                                           ReadCase{"OneOver", 1001, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Abandoned requests ----

TEST(SftpAbandonTest, AbandonedAnswersArePassedOverAndTheirHandlesClosed) {
    std::mutex mutex;  // the script runs on the server's thread
    // The handle strings of the CLOSE requests the server receives, filled on the server's thread.
    std::vector<QByteArray> closed;
    ScriptedSftpServer server(OpenSshVersion(), [&](ScriptedSftpServer& s) {
        // All three opens are gathered before any is answered, so the client abandons the first
        // and third while their answers are still due.
        const auto opens = s.gather(3);
        // Answered only once all three were abandoned or not.
        for (const auto& request : opens)
            s.send(HandlePacket(request.id, "handle-" + request.string()));
        while (auto request = s.next()) {
            if (request->type == sftpwire::Close) {
                std::lock_guard lock(mutex);
                closed.push_back(request->string());
            }
            s.send(StatusPacket(request->id, sftpwire::Ok));
        }
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    int abandonedCalls = 0;
    QByteArray kept;
    // Only the first callback captures `held`; a use count of 1 right after abandon shows the
    // client dropped that callback at once, not when its answer came.
    auto held = std::make_shared<int>(0);  // what an abandoned callback holds goes with it
    const auto first = client->open("a", sftpwire::OpenRead, {},
                                    [&, held](SftpClient::Answer) { ++abandonedCalls; });
    client->open("b", sftpwire::OpenRead, {}, [&](SftpClient::Answer a) { kept = a.handle; });
    const auto third =
        client->open("c", sftpwire::OpenRead, {}, [&](SftpClient::Answer) { ++abandonedCalls; });
    // Abandon takes the request ids that open returned.
    client->abandon(first);
    client->abandon(third);
    EXPECT_EQ(held.use_count(), 1);
    // Abandoned requests are still counted until their answers arrive.
    EXPECT_EQ(client->inFlight(), 3u);  // still on their way
    ASSERT_TRUE(PumpUntil(*client, [&] { return !kept.isEmpty(); }));
    EXPECT_EQ(kept, "handle-b");
    // The closes of the two handles nobody wanted, and one of the test's own; the
    // third handle may come only after the test's close went out.
    const auto last = Call(*client, [&](auto done) { client->close(kept, done); });
    EXPECT_TRUE(last.ok());
    // Pumps until the closes the client sends for the two abandoned handles are answered as well.
    ASSERT_TRUE(PumpUntil(*client, [&] { return client->inFlight() == 0; }));
    // Neither abandoned callback ran, yet `closed` below holds handle-a and handle-c, which the
    // client closed by itself.
    EXPECT_EQ(abandonedCalls, 0);
    EXPECT_EQ(client->inFlight(), 0u);
    std::lock_guard lock(mutex);
    // The order in which the closes arrive is not fixed, so the list is sorted before it is
    // compared.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<QByteArray>{"handle-a", "handle-b", "handle-c"}));
}

// Answered by the server, or as lost once the line is gone.
class SftpAbandonInCallbackTest : public ::testing::TestWithParam<bool> {};

// Five stats are in flight; the first callback calls abandonAll, so the other four are dropped
// whether they are answered with NoSuchFile or lost when the line drops.
TEST_P(SftpAbandonInCallbackTest, AbandonAllInACallbackDropsEveryOtherAnswer) {
    const bool lineGone = GetParam();
    ScriptedSftpServer server(OpenSshVersion(), [&](ScriptedSftpServer& s) {
        // All five are gathered first, so every request is outstanding when the first answer or
        // the hang-up arrives.
        for (const auto& request : s.gather(5))
            if (!lineGone) s.send(StatusPacket(request.id, sftpwire::NoSuchFile));
        if (lineGone) s.hangUp();
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    int calls = 0;
    for (int i = 0; i < 5; ++i)
        client->stat("x", [&](SftpClient::Answer a) {
            ++calls;
            // An answer is marked lost only in the case where the line is gone.
            EXPECT_EQ(a.lost, lineGone);
            client->abandonAll();
        });
    ASSERT_TRUE(PumpUntil(*client, [&] { return client->inFlight() == 0; }));
    // Exactly one callback ran, the one that abandoned the rest.
    EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, SftpAbandonInCallbackTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LineGone" : "Answered"; });

}  // namespace
