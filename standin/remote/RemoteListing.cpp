#include "remote/RemoteListing.h"

#include <ctime>
#include <deque>
#include <mutex>

#include <QElapsedTimer>
#include <QHash>

#include "EntryLine.h"
#include "LeftOut.h"
#include "ServerTexts.h"
#include "remote/LineShared.h"

using namespace sftpline;

namespace {

// A listing hands over what it has read after this many entries or this long.
constexpr size_t BatchEntries = 256;
constexpr int BatchMs = 20;

// The names of the last Window entries listed, each by a hash of 64 bits: what
// finds a name listed twice, and no more, however long the listing.
class RecentNames {
public:
    static constexpr size_t Window = 65536;

    bool contains(const QByteArray& name) const { return counts_.contains(qHash(name, seed_)); }
    void add(const QByteArray& name) {
        const size_t hash = qHash(name, seed_);
        ++counts_[hash];
        order_.push_back(hash);
        if (order_.size() <= Window) return;
        const auto oldest = counts_.find(order_.front());
        if (--oldest.value() == 0) counts_.erase(oldest);
        order_.pop_front();
    }

private:
    size_t seed_ = QHashSeed::globalSeed();
    QHash<size_t, int> counts_;
    std::deque<size_t> order_;
};

}  // namespace

void ListOnLine(const std::shared_ptr<RemoteLine::Shared>& shared, quint64 serial, const Station::Place& place,
                const std::function<void(RemoteLine::Batch)>& batch) {
    SftpSession& session = shared->session;
    const auto hand = [&](RemoteLine::Batch b) {
        // The client takes what it has been given before more is read: a slow
        // one slows the listing down instead of filling memory.
        std::unique_lock lock(shared->mutex);
        while (!b.last && shared->batchesOut.load() >= RemoteLine::WindowBatches && !shared->quitting &&
               shared->serial.load() == serial) {
            shared->wake.wait_for(lock, std::chrono::milliseconds(100));
            shared->answered();  // waiting for the client is no silence of the line
        }
        lock.unlock();
        ++shared->batchesOut;
        shared->deliver(serial, [batch, b = std::move(b)] { batch(b); });
    };
    const auto fail = [&](const Outcome& outcome) {
        if (outcome.lost) return shared->postLost(outcome.text);
        RemoteLine::Batch b;
        b.last = true;
        b.code = outcome.code;
        b.text = outcome.text;
        hand(std::move(b));
    };
    const RemotePaths::Walked walked = shared->paths.walk(place);
    if (walked.outcome.lost || walked.outcome.code) return fail(walked.outcome);
    const auto call = [&](const std::function<void(SftpClient&, SftpClient::Callback)>& ask) {
        return session.call([&](SftpClient::Callback done) { ask(*session.client, std::move(done)); });
    };
    const SftpClient::Answer opened =
        call([&](SftpClient& client, SftpClient::Callback done) { client.opendir(walked.path, std::move(done)); });
    if (!opened.ok()) return fail(session.failure(opened, NotFound, place.text()));
    const QByteArray handle = opened.handle;
    const auto closeAnd = [&](const Outcome& outcome) {
        session.client->close(handle, nullptr);
        fail(outcome);
    };
    RemoteLine::Batch b;
    QElapsedTimer spent;
    spent.start();
    size_t entries = 0;
    int named = 0;  // names left out and handed over so far: the job keeps no more than the record's bound
    const auto leave = [&](const QByteArray& name, LeftOut::Reason reason) {
        if (named < LeftOut::Record::MaxNamed) {
            b.leftOut.add(name, reason);
            ++named;
        } else {
            b.leftOut.countUnnamed();  // the job's record is full
        }
    };
    RecentNames recent;
    for (;;) {
        SftpClient::Answer slice =
            call([&](SftpClient& client, SftpClient::Callback done) { client.readdir(handle, std::move(done)); });
        if (!slice.ok()) {
            if (slice.lost || slice.status != sftpwire::Eof) return closeAnd(session.failure(slice, NotFound, place.text()));
            break;
        }
        shared->answered();
        if (shared->cancelled(serial)) {
            session.client->close(handle, nullptr);
            return;
        }
        for (sftpwire::NameEntry& entry : slice.names) {
            const QByteArray& name = entry.name;
            if (name == "." || name == "..") continue;
            if (++entries > MaxListingEntries) {
                return closeAnd({TransferFailed,
                                 QStringLiteral("%1: der Ordner %2 hat mehr als %3 Einträge")
                                     .arg(ServerTexts::FailureText(TransferFailed), place.text(),
                                          ServerTexts::Number(qint64(MaxListingEntries))),
                                 false});
            }
            // A name that would come back as another one is left out; names are
            // counted bytes, and one with a NUL byte is left out whole, never cut.
            if (!Nameable(name)) {
                leave(name, LeftOut::Reason::NotUtf8);
                continue;
            }
            if (name.contains('\0')) {
                leave(name, LeftOut::Reason::ControlCharacter);
                continue;
            }
            // A server that lists a name twice: the first entry stands.
            if (recent.contains(name)) {
                leave(name, LeftOut::Reason::Twice);
                continue;
            }
            sftpwire::Attributes shown = std::move(entry.attributes);
            if (shown.isLink()) {
                RemotePaths::Followed followed = shared->paths.follow(walked.root, Child(walked.path, name), QString());
                if (followed.outcome.lost) return fail(followed.outcome);
                if (followed.outside || followed.outcome.code) {
                    leave(name, followed.outside ? LeftOut::Reason::LinkOutside : LeftOut::Reason::LinkDangling);
                    continue;
                }
                // A link to this folder or to one above it would be entered without end.
                if (followed.attributes.isDirectory() && RemotePaths::Encloses(walked.chain, followed.path)) {
                    leave(name, LeftOut::Reason::LinkCircle);
                    continue;
                }
                shown = std::move(followed.attributes);
            }
            if (!shown.isDirectory() && !shown.isRegular()) {
                leave(name, LeftOut::Reason::NotRegular);
                continue;
            }
            // Local time, as a folder station writes it.
            const time_t modified = static_cast<time_t>(shown.mtime);
            struct tm local {};
            localtime_r(&modified, &local);
            recent.add(name);
            b.entries.push_back({QString::fromUtf8(name), shown.isDirectory(), ShownSize(shown.size),
                                 QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                                 QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59))});
            // What was left out meanwhile goes with the entries: its record holds no more than its bound.
            if (b.entries.size() >= BatchEntries || spent.hasExpired(BatchMs)) {
                hand(std::exchange(b, RemoteLine::Batch()));
                spent.restart();
            }
        }
    }
    session.client->close(handle, nullptr);
    b.last = true;
    hand(std::move(b));
}
