// What every download shares about its temporary files in a local folder: their
// names, the sweep of those that servers which have ended left behind, and the
// threads that flush them.
//
// A temporary file that needs a name (when overwriting, between linking and
// renaming it, or on a file system without O_TMPFILE) is called
// ".zarnik-<pid>-<random>.part" followed by the byte 0xFF, the pid being this
// server's. That last byte is no UTF-8, so no station's file can bear the name
// (names travel as text), and a file of that name is a server's own.
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QPair>
#include <functional>
#include <map>
#include <vector>

class QObject;
class QThreadPool;

namespace LocalTemporaries {

// A fresh name for a temporary file: hidden, short (it fits wherever the target's
// name fits), unlikely to be taken, telling whose it is, and one no downloaded file has.
QByteArray Name();

// Removes from the open folder `folder` the temporary files of servers that have
// ended. A folder is looked through again only once it has changed since: a
// stale file is only ever added by a write into it. Any thread.
void RemoveStale(int folder);

// A change of the server's own to a folder looked through (a downloaded file put
// in place) adds no stale file: held around it, the folder need not be looked
// through again for it. Any thread.
class OwnChange {
public:
    explicit OwnChange(int folder);
    ~OwnChange();
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

private:
    int folder_;
    QPair<dev_t, ino_t> key_;
    bool clean_ = false;
};

// The threads that flush downloaded files. A flush waits for the disk, not for a
// processor, so there are more of them than processors.
QThreadPool& FlushThreads();

// What a batch's flush left: errno (0 flushed) by file system.
using FlushErrors = std::map<dev_t, int>;
// Flushes the written files `files` (open descriptors) together on FlushThreads():
// one alone by fdatasync, more by one syncfs for each file system they are on,
// which brings every byte written before it to the disk. `flushed` follows on
// the event loop, unless `context` has gone first.
void FlushTogether(const std::vector<int>& files, QObject* context,
                   std::function<void(const FlushErrors&)> flushed);
// The flush's errno for the file `file` of the batch.
int FlushErrorOf(const FlushErrors& errors, int file);

// The same for files whose file system is known already (no look at each file).
struct OnDevice {
    int fd = -1;
    dev_t device = 0;
};
void FlushTogether(const std::vector<OnDevice>& files, QObject* context,
                   std::function<void(const FlushErrors&)> flushed);
int FlushErrorOf(const FlushErrors& errors, dev_t device);

}  // namespace LocalTemporaries
