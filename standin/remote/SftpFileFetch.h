// Reads one open file of a machine into a local file through its one handle,
// with many reads in flight, to its real end (SftpClient; on the line's thread).
//
// Single downloads and downloads of many files read alike: the size the file was listed
// with only sets how far reads run ahead; beyond it one read at a time probes
// for more, and once one brings data they run ahead again. A reply shorter than
// asked is asked for again for the rest; every byte lands at its offset; data
// beyond the end found means the file changed while it was read.
//
// The size and time at open come from an FSTAT sent with the first reads; those
// at the end from an FSTAT sent right after the read that is to meet the end,
// so that a file of the size it was listed with costs no round trip more. That
// FSTAT counts only when it was answered after every read of the file and no
// read was sent after it; else one more is asked once the reading is done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "remote/SftpClient.h"

class SftpFileFetch {
public:
    struct Result {
        enum End {
            Complete,     // the end was read: `length` bytes; `opened` and `ended` are the FSTATs
            Changed,      // data came from beyond the end found
            Refused,      // the machine refused a request: `status`, `message`
            WriteFailed,  // writing the local file failed with `writeError`
            Lost,         // the line is gone: `lost` says why
        } end = Complete;
        uint64_t length = 0;
        sftpwire::Attributes opened;
        sftpwire::Attributes ended;
        int writeError = 0;
        uint32_t status = sftpwire::Ok;
        QByteArray message;
        QString lost;
    };
    using Done = std::function<void(const Result& result)>;

    static constexpr uint32_t ReadSize = 64 * 1024;
    // What a read at or beyond the size listed asks for: it mostly meets the end,
    // and the bytes it asks for count among those in flight.
    static constexpr uint32_t ProbeSize = 4 * 1024;
    // Reads of one file on their way at most.
    static constexpr size_t ReadsAtOnce = 16;

    // `handle` open on `client`, to be written into `target` from offset 0;
    // `listed` the size the file was listed with. `arrived` is told each piece's
    // length as it is written; `mayAsk` says whether the line takes more bytes in flight.
    SftpFileFetch(SftpClient& client, const QByteArray& handle, int target, uint64_t listed,
                  std::function<void(uint64_t length)> arrived, std::function<bool()> mayAsk, Done done);
    // Drops the interest in every answer still to come.
    ~SftpFileFetch();
    SftpFileFetch(const SftpFileFetch&) = delete;
    SftpFileFetch& operator=(const SftpFileFetch&) = delete;

    // How many reads of the file are on their way at most (ReadsAtOnce unless set).
    void setReadsAtOnce(size_t reads) { readsAtOnce_ = std::max<size_t>(reads, 1); }
    // Sends the FSTAT at open and the first reads.
    void start();
    // Sends the reads the file and the line have room for (the owner calls it
    // when room on the line freed up).
    void askMore();
    bool isDone() const { return done_ == nullptr; }

private:
    enum class EndStat { None, Asked, Answered };

    void read(uint64_t offset, uint32_t length);
    void readAnswered(SftpClient::RequestId id, uint64_t offset, uint32_t asked, SftpClient::Answer answer);
    void askEndStat();
    void checkEnd();
    void finish(Result::End end);
    void forget(SftpClient::RequestId id);
    // A failed answer ends the file: true when it did.
    bool failed(const SftpClient::Answer& answer);

    SftpClient& client_;
    QByteArray handle_;
    int target_;
    uint64_t listed_;
    std::function<void(uint64_t)> arrived_;
    std::function<bool()> mayAsk_;
    Done done_;
    Result result_;
    std::vector<SftpClient::RequestId> asked_;  // every request whose answer is to come
    size_t readsAtOnce_ = ReadsAtOnce;
    size_t reads_ = 0;   // reads on their way
    size_t probes_ = 0;  // of them at or beyond the size listed
    uint64_t next_ = 0;  // the first byte not yet asked for
    uint64_t end_ = UINT64_MAX;  // the lowest offset a read met the end at
    uint64_t highest_ = 0;
    uint64_t written_ = 0;
    bool grown_ = false;
    bool openedAnswered_ = false;
    EndStat endStat_ = EndStat::None;
    bool readAfterEndStat_ = false;
    bool endStatValid_ = false;
};
