#include "remote/RemoteTreeSink.h"

#include <atomic>

#include "remote/LineShared.h"

using namespace sftpline;

namespace {

// Counts a call handed to the event loop until it has run or been dropped.
struct Undelivered {
    explicit Undelivered(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {
        ++*count_;
    }
    ~Undelivered() { --*count_; }
    Undelivered(const Undelivered&) = delete;
    Undelivered& operator=(const Undelivered&) = delete;

private:
    std::shared_ptr<std::atomic<int>> count_;
};

}  // namespace

std::unique_ptr<TreeSink> RemoteLine::putTree(const Station::Place& current, TreeSink::Order order,
                                              mode_t mask) {
    return std::make_unique<Upload>(this, current, std::move(order), mask);
}

void RemoteLine::Upload::start(Sink sink) {
    if (!line_) return;
    *running_ = true;
    // The request has ended once its end is told: cancelling then would stop the next one.
    sink.ended = [running = running_, ended = std::move(sink.ended)] {
        *running = false;
        ended();
    };
    line_->enqueue([shared = line_->shared_, current = current_, order = order_, mask = mask_,
                    gate = gate_, sink = std::move(sink)](quint64 serial) {
        SftpSession& session = shared->session;
        // The current folder as single requests walk it; its folders from there on.
        const RemotePaths::Walked walked = shared->paths.walk(current);
        if (walked.outcome.lost) return shared->postLost(walked.outcome.text);
        // The line's one SFTP client: one that has gone is a line lost.
        if (const Outcome lost = session.lostLine(); lost.lost) return shared->postLost(lost.text);
        auto undelivered = std::make_shared<std::atomic<int>>(0);
        RemoteTreeUpload::Link link;
        link.toEventLoop = [shared, serial, undelivered](std::function<void()> call) {
            auto counted = std::make_shared<Undelivered>(undelivered);
            shared->deliver(serial, [call = std::move(call), counted] { call(); });
        };
        link.backedUp = [undelivered] { return undelivered->load() > UndeliveredAtMost; };
        link.cancelled = [shared = shared.get(), serial] { return shared->cancelled(serial); };
        link.answered = [shared = shared.get()] { shared->answered(); };
        link.lost = [shared = shared.get()](const QString& text) { shared->postLost(text); };
        RemoteTreeUpload upload(*session.client, session.hostText(), walked, order, mask, sink,
                                gate, link);
        upload.run();
    });
}

void RemoteLine::Upload::cancel() {
    if (!*running_) return;
    *running_ = false;
    if (line_) line_->cancel();
    gate_->wake();
}
