/*
 * Builds a remote line's download of many files. tree() wraps the current place and order in a
 * Tree, and start() queues a job on the line that walks to the current folder, checks that the
 * SFTP client is still there, and runs a RemoteTreeDownload to its end on the line's thread. Calls
 * bound for the event loop are counted until each has run or been dropped, so the download can
 * hold back new files while the event loop lags. The Tree's inbox is shared with that download.
 */
#include "remote/RemoteTreeSource.h"

#include <atomic>

#include "remote/LineShared.h"
#include "remote/SftpTexts.h"

using namespace sftpline;

namespace {

// Counts a call handed to the event loop until it has run or been dropped.
struct Undelivered {
    // The count falls when the last shared copy of the wrapping lambda is destroyed, whether the
    // call ran or was dropped.
    explicit Undelivered(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
    ~Undelivered() { --*count_; }
    Undelivered(const Undelivered&) = delete;
    Undelivered& operator=(const Undelivered&) = delete;

private:
    std::shared_ptr<std::atomic<int>> count_;
};

}  // namespace

std::unique_ptr<TreeSource> RemoteLine::tree(const Station::Place& current, TreeSource::Order order) {
    return std::make_unique<Tree>(this, current, std::move(order));
}

void RemoteLine::Tree::start(Sink sink) {
    // line_ is a QPointer: once the line is gone, start does nothing and the sink is dropped
    // unused.
    if (!line_) return;
    line_->enqueue([shared = line_->shared_, current = current_, order = order_, inbox = inbox_,
                    sink = std::move(sink)](quint64 serial) {
        SftpSession& session = shared->session;
        // The current folder as single requests walk it; its names from there on.
        const RemotePaths::Walked walked = shared->paths.walk(current);
        if (walked.outcome.lost) return shared->postLost(walked.outcome.text);
        // The line's one SFTP client: one that has gone is a line lost.
        if (const Outcome lost = session.lostLine(); lost.lost) return shared->postLost(lost.text);
        SftpClient* client = session.client.get();
        auto undelivered = std::make_shared<std::atomic<int>>(0);
        RemoteTreeDownload::Link link;
        link.toEventLoop = [shared, serial, undelivered](std::function<void()> call) {
            auto counted = std::make_shared<Undelivered>(undelivered);
            shared->deliver(serial, [call = std::move(call), counted] { call(); });
        };
        // More than 4096 calls waiting, say 4097, makes backedUp true until the event loop takes
        // some.
        link.backedUp = [undelivered] { return undelivered->load() > UndeliveredAtMost; };
        link.cancelled = [shared = shared.get(), serial] { return shared->cancelled(serial); };
        link.answered = [shared = shared.get()] { shared->answered(); };
        link.lost = [shared = shared.get()](const QString& text) { shared->postLost(text); };
        RemoteTreeDownload download(*client, session.hostText(), walked, order, sink, inbox, link);
        download.run();
    });
}

void RemoteLine::Tree::cancel() {
    // A second call does nothing, so the line is cancelled at most once per Tree.
    if (cancelled_) return;
    cancelled_ = true;
    if (line_) line_->cancel();
}
