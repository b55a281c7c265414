// One file of a download of many files read through its one handle
// (SftpFileFetch) against a server scripted here: the FSTAT at the end goes out
// right after the read that is to meet the end, so a file of the size it was
// listed with costs no round trip more; an FSTAT the server answered before the
// last read is asked again; short replies are asked for again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include <QTemporaryFile>

#include "ScriptedSftpServer.h"
#include "TestNames.h"
#include "remote/SftpFileFetch.h"

using namespace standin_test;

namespace file_fetch {

QByteArray BytesAt(uint64_t offset, uint32_t length) {
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = char((offset + i) * 7 % 251);
    return bytes;
}

sftpwire::Attributes Sized(uint64_t size) {
    sftpwire::Attributes attributes;
    attributes.flags = sftpwire::Attributes::HasSize | sftpwire::Attributes::HasTimes;
    attributes.size = size;
    attributes.mtime = 1500000000;
    return attributes;
}

struct FetchCase {
    const char* name;
    uint32_t size;       // listed and held
    uint32_t cap;        // the most bytes a reply holds
    bool statFirst;      // the end's FSTAT answered before the reads
    size_t requests;     // all the file costs, the FSTAT at open included
};

void PrintTo(const FetchCase& row, std::ostream* out) { *out << row.name; }

class SftpFileFetchTest : public ::testing::TestWithParam<FetchCase> {};

TEST_P(SftpFileFetchTest, ReadsToTheEndWithTheLastFstatSentWithTheReads) {
    const FetchCase& row = GetParam();
    std::mutex seen;
    std::vector<uint8_t> types;  // of the requests the server got, in their order
    bool oneRound = false;       // the FSTAT at the end came with the first reads
    ScriptedSftpServer server(VersionPacket(), [&](ScriptedSftpServer& s) {
        // The FSTAT at open and the reads of the file and at its end go out at
        // once; the FSTAT at the end with them, before any answer comes.
        std::vector<ScriptedSftpServer::Request> round = s.gather(3);
        oneRound = s.waiting(10000);
        if (oneRound) round.push_back(*s.next());
        while (!round.empty()) {
            std::vector<ScriptedSftpServer::Request> reads, stats;
            for (const auto& request : round) {
                {
                    std::lock_guard lock(seen);
                    types.push_back(request.type);
                }
                (request.type == sftpwire::Read ? reads : stats).push_back(request);
            }
            const auto answerStats = [&] {
                for (const auto& stat : stats) s.send(AttrsPacket(stat.id, Sized(row.size)));
            };
            // The FSTAT at open is the first request; it is answered first.
            if (!stats.empty() && stats.front().id == round.front().id) {
                s.send(AttrsPacket(stats.front().id, Sized(row.size)));
                stats.erase(stats.begin());
            }
            if (row.statFirst) answerStats();
            for (const auto& read : reads) {
                if (read.readOffset() >= row.size) {
                    s.send(StatusPacket(read.id, sftpwire::Eof));
                    continue;
                }
                const uint32_t length = std::min({read.readLength(), uint32_t(row.size - read.readOffset()), row.cap});
                s.send(DataPacket(read.id, BytesAt(read.readOffset(), length)));
            }
            if (!row.statFirst) answerStats();
            round.clear();
            if (auto more = s.next()) round.push_back(*more);
        }
    });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    QTemporaryFile target;
    ASSERT_TRUE(target.open());
    std::optional<SftpFileFetch::Result> result;
    uint64_t arrived = 0;
    SftpFileFetch fetch(
        *client, "h", target.handle(), row.size, [&](uint64_t length) { arrived += length; }, [] { return true; },
        [&](const SftpFileFetch::Result& done) { result = done; });
    fetch.start();
    ASSERT_TRUE(PumpUntil(*client, [&] { return result.has_value(); }));
    EXPECT_EQ(result->end, SftpFileFetch::Result::Complete);
    EXPECT_EQ(result->length, row.size);
    EXPECT_EQ(result->ended.size, row.size);
    EXPECT_EQ(arrived, row.size);
    QFile written(target.fileName());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == BytesAt(0, row.size));
    // Every request was taken before the answer that ended the file was sent.
    std::lock_guard lock(seen);
    EXPECT_TRUE(oneRound) << "the FSTAT at the end waited for an answer";
    EXPECT_EQ(types.size(), row.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SftpFileFetchTest,
    ::testing::Values(
        // FSTAT, READ of the file, READ at its end, FSTAT: nothing after.
        FetchCase{"OfItsListedSizeInOneRound", 5000, 1u << 20, false, 4},
        // The end's FSTAT came before the reads' answers: one more is asked.
        FetchCase{"AnFstatAnsweredEarlyIsAskedAgain", 5000, 1u << 20, true, 5},
        // A reply of 1,000 bytes: the rest in four more reads, then one more FSTAT.
        FetchCase{"ShortRepliesAreAskedForAgain", 5000, 1000, false, 9}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

}  // namespace file_fetch
