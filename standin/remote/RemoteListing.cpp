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

// What tells two listed files of one name apart: kind, size, time and rights.
struct Likeness {
    uint8_t type = 0;
    uint64_t size = 0;
    uint32_t mtime = 0;
    uint32_t permissions = 0;
    bool operator==(const Likeness& other) const {
        return type == other.type && size == other.size && mtime == other.mtime && permissions == other.permissions;
    }
};
Likeness LikenessOf(const sftp_attributes_struct& a) { return {a.type, a.size, a.mtime, a.permissions}; }

bool EraseEntryNamed(std::vector<EntryLine::Entry>& entries, const QString& name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const EntryLine::Entry& e) { return e.name == name; });
    if (found == entries.end()) return false;
    entries.erase(found);
    return true;
}

// The names of the last Window entries listed, each by a hash of 64 bits: what
// finds a name listed twice, and no more, however long the listing. A hash that
// two names share is told apart by asking the machine (see below).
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
    sftp_dir dir = sftp_opendir(session.sftp, walked.path.constData());
    if (!dir) return fail(session.failure(NotFound, place.text()));
    RemoteLine::Batch b;
    QElapsedTimer spent;
    spent.start();
    bool cancelled = false;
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
    while (SftpSession::Attributes attributes{sftp_readdir(session.sftp, dir)}) {
        shared->answered();
        if (shared->cancelled(serial)) {
            cancelled = true;
            break;
        }
        const QByteArray name(attributes->name);
        if (name == "." || name == "..") continue;
        if (++entries > MaxListingEntries) {
            sftp_closedir(dir);
            return fail({TransferFailed,
                         QStringLiteral("%1: der Ordner %2 hat mehr als %3 Einträge")
                             .arg(ServerTexts::FailureText(TransferFailed), place.text(),
                                  ServerTexts::Number(qint64(MaxListingEntries))),
                         false});
        }
        // A name that would come back as another one is left out.
        if (!Nameable(name)) {
            leave(name, LeftOut::Reason::NotUtf8);
            continue;
        }
        // The library hands names over cut at a NUL byte, so one name can come twice:
        // the file of that name and one whose name only begins with it. Asking for
        // the name reaches the former, so that is the one listed.
        const Likeness likeness = LikenessOf(*attributes.value);
        if (recent.contains(name)) {
            SftpSession::Attributes asked{sftp_lstat(session.sftp, Child(walked.path, name).constData())};
            const bool isTheFile = asked.value && LikenessOf(*asked.value) == likeness;
            // The earlier one can be taken back only while its slice is not yet handed on.
            if (!isTheFile || !EraseEntryNamed(b.entries, QString::fromUtf8(name))) {
                leave(name, LeftOut::Reason::Twice);
                continue;
            }
            leave(name, LeftOut::Reason::Twice);  // the earlier one, taken back
        }
        SftpSession::Attributes shown = std::move(attributes);
        if (shown->type == SSH_FILEXFER_TYPE_SYMLINK) {
            RemotePaths::Followed followed = shared->paths.follow(walked.root, Child(walked.path, name), QString());
            if (followed.outcome.lost) {
                sftp_closedir(dir);
                return fail(followed.outcome);
            }
            if (followed.outside || followed.outcome.code) {
                leave(name, followed.outside ? LeftOut::Reason::LinkOutside : LeftOut::Reason::LinkDangling);
                continue;
            }
            // A link to this folder or to one above it would be entered without end.
            if (followed.attributes->type == SSH_FILEXFER_TYPE_DIRECTORY &&
                RemotePaths::Encloses(walked.chain, followed.path)) {
                leave(name, LeftOut::Reason::LinkCircle);
                continue;
            }
            shown = std::move(followed.attributes);
        }
        if (shown->type != SSH_FILEXFER_TYPE_DIRECTORY && shown->type != SSH_FILEXFER_TYPE_REGULAR) {
            leave(name, LeftOut::Reason::NotRegular);
            continue;
        }
        // Local time, as a folder station writes it.
        const time_t modified = static_cast<time_t>(shown->mtime);
        struct tm local {};
        localtime_r(&modified, &local);
        recent.add(name);
        b.entries.push_back({QString::fromUtf8(name), shown->type == SSH_FILEXFER_TYPE_DIRECTORY,
                             ShownSize(shown->size),
                             QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                             QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59))});
        // What was left out meanwhile goes with the entries: its record holds no more than its bound.
        if (b.entries.size() >= BatchEntries || spent.hasExpired(BatchMs)) {
            hand(std::exchange(b, RemoteLine::Batch()));
            spent.restart();
        }
    }
    const bool complete = cancelled || sftp_dir_eof(dir);
    if (!complete) {
        const Outcome failed = session.failure(NotFound, place.text());
        sftp_closedir(dir);
        return fail(failed);
    }
    sftp_closedir(dir);
    if (cancelled) return;
    b.last = true;
    hand(std::move(b));
}
