// Reads one remote file of a known size into a local file, with many SFTP read
// requests on their way at once, spread over one or more handles of the file
// (one per SFTP channel).
//
// A server may answer a read with fewer bytes than asked: the rest is asked for
// again at its offset. Every byte lands at its own offset, and nothing beyond
// the size is asked for, so a file that grows or never ends stops there. A read
// answered with the end of the file before that size means the file is shorter
// now: the reading ends as Shorter. Every reply to a request sent is taken, also
// when stopping, so the session holds none of them afterwards.
#pragma once

#include <libssh/sftp.h>

#include <cstdint>
#include <functional>
#include <vector>

class SftpFileReader {
public:
    enum class End {
        Complete,
        Shorter,      // the file ended at shortAt, before the size
        LineFailed,   // a request failed (the session says why)
        WriteFailed,  // writing the local file failed with writeError
        Stopped,      // stop() said so
    };
    struct Result {
        End end = End::Complete;
        uint64_t shortAt = 0;
        int writeError = 0;
    };

    struct Settings {
        uint32_t readSize = 64 * 1024;
        size_t inFlight = 32;
    };

    // `answered` is called after every reply (with the bytes written so far);
    // `stop` is asked before each new request; `lost` says whether a failed request
    // means the line is gone, when no further reply is to be waited for.
    SftpFileReader(Settings settings, std::function<void(uint64_t done)> answered, std::function<bool()> stop,
                   std::function<bool()> lost)
        : settings_(settings), answered_(std::move(answered)), stop_(std::move(stop)), lost_(std::move(lost)) {}

    // Reads the `size` bytes of the file open as `files` into `target` from offset 0.
    Result read(const std::vector<sftp_file>& files, uint64_t size, int target);

private:
    Settings settings_;
    std::function<void(uint64_t)> answered_;
    std::function<bool()> stop_;
    std::function<bool()> lost_;
};
