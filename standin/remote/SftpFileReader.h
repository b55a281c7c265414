// Reads one remote file into a local file to its real end, with many SFTP read
// requests on their way at once, spread over one or more handles of the file
// (one per SFTP channel).
//
// The size the file announced at open only sets how far reads run ahead: sizes
// lie (procfs and sysfs files announce 0 or 4,096 bytes whatever they hold, a
// file may grow), so the reading goes on until a read is answered with the end
// of the file. Beyond the announced size one read at a time probes for more, and
// once one brings data the reads run ahead again: a file of the size it says
// costs one request more, sent with the others, and a file that never ends is
// read until stop() says so.
//
// A server may answer a read with fewer bytes than asked: the rest is asked for
// again at its offset. Every byte lands at its own offset. Where the end lies is
// the lowest offset a read met the end at; data that arrives beyond it means the
// file changed while it was read. Every reply to a request sent is taken, also
// when stopping, so the session holds none of them afterwards.
#pragma once

#include <libssh/sftp.h>

#include <cstdint>
#include <functional>
#include <vector>

class SftpFileReader {
public:
    enum class End {
        Complete,     // the end of the file was read: `length` bytes
        Changed,      // data came from beyond the end of the file found
        LineFailed,   // a request failed (the session says why)
        WriteFailed,  // writing the local file failed with writeError
        Stopped,      // stop() said so
    };
    struct Result {
        End end = End::Complete;
        uint64_t length = 0;  // where the file ended (Complete, Changed)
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

    // Reads the file open as `files`, which said it holds `announced` bytes, into
    // `target` from offset 0 to its end. A Complete target holds exactly `length` bytes.
    Result read(const std::vector<sftp_file>& files, uint64_t announced, int target);

private:
    Settings settings_;
    std::function<void(uint64_t)> answered_;
    std::function<bool()> stop_;
    std::function<bool()> lost_;
};
