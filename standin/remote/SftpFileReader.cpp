#include "remote/SftpFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <vector>

namespace {

struct Piece {
    sftp_file file;
    uint32_t id;
    uint64_t offset;
    uint32_t length;
};

}  // namespace

SftpFileReader::Result SftpFileReader::read(const std::vector<sftp_file>& files, uint64_t announced, int target) {
    Result result;
    bool ending = false;  // a result is set: no more requests, the replies on their way are taken
    const auto endWith = [&](End end) {
        if (ending) return;
        ending = true;
        result.end = end;
    };
    std::deque<Piece> pending;
    size_t probes = 0;  // reads on their way at or beyond the announced size
    const auto ask = [&](sftp_file file, uint64_t offset, uint32_t length) {
        // The request carries the handle's offset; setting it also clears the
        // handle's end-of-file mark (see below).
        sftp_seek64(file, offset);
        const int id = sftp_async_read_begin(file, length);
        if (id < 0) return false;
        pending.push_back({file, static_cast<uint32_t>(id), offset, length});
        if (offset >= announced) ++probes;
        return true;
    };

    std::vector<char> buffer(settings_.readSize);
    uint64_t next = 0;  // the first byte not yet asked for
    uint64_t end = std::numeric_limits<uint64_t>::max();  // the lowest offset a read met the end at
    uint64_t highest = 0;  // the end of the data that arrived furthest out
    bool grown = false;    // data came from beyond the announced size: read ahead there too
    uint64_t done = 0;
    size_t turn = 0;
    for (;;) {
        while (!ending && next < end && pending.size() < settings_.inFlight &&
               (next < announced || grown || probes == 0)) {
            if (stop_()) {
                endWith(End::Stopped);
                break;
            }
            const uint64_t room = next < announced ? announced - next : settings_.readSize;
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(settings_.readSize, room));
            if (!ask(files[turn++ % files.size()], next, length)) {
                endWith(End::LineFailed);
                break;
            }
            next += length;
        }
        if (pending.empty()) break;
        const Piece piece = pending.front();
        pending.pop_front();
        if (piece.offset >= announced) --probes;
        // Once one read of a handle has met the end of the file, the library answers
        // every later read on it with 0 without taking its reply: the mark is cleared
        // first, so that each reply is read as what it is, and none stays queued.
        sftp_seek64(piece.file, piece.offset);
        const int got = sftp_async_read(piece.file, buffer.data(), piece.length, piece.id);
        answered_(done);
        if (got < 0) {
            endWith(End::LineFailed);
            if (lost_()) break;  // nothing more will come
            continue;
        }
        if (got == 0) {
            end = std::min(end, piece.offset);
            continue;
        }
        if (ending) continue;
        const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(got), piece.length);
        for (uint32_t written = 0; written < length;) {
            const ssize_t n = ::pwrite(target, buffer.data() + written, length - written,
                                       static_cast<off_t>(piece.offset + written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.writeError = errno;
                endWith(End::WriteFailed);
                break;
            }
            written += static_cast<uint32_t>(n);
        }
        if (ending) continue;
        done += length;
        highest = std::max(highest, piece.offset + length);
        if (highest > announced) grown = true;
        // A short reply: the rest of that piece is asked for again, unless the file ended before it.
        const uint64_t rest = piece.offset + length;
        if (length < piece.length && rest < end && !ask(piece.file, rest, piece.length - length))
            endWith(End::LineFailed);
    }
    if (!ending && stop_()) endWith(End::Stopped);
    if (ending) return result;
    result.length = end;
    // Every byte below the end was asked for and has arrived; bytes beyond it
    // mean the file was another one for some of the reads.
    if (highest > end) result.end = End::Changed;
    return result;
}
