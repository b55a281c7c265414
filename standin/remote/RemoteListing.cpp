#include "remote/RemoteListing.h"

#include <ctime>
#include <mutex>

#include <QElapsedTimer>
#include <QHash>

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
    QHash<QByteArray, Likeness> listed;  // each name listed so far, as it was listed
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
        // A name that would come back as another one is left out (the journal names it).
        if (!Nameable(name)) {
            ++b.leftOut;
            continue;
        }
        // The library hands names over cut at a NUL byte, so one name can come twice:
        // the file of that name and one whose name only begins with it. Asking for
        // the name reaches the former, so that is the one listed.
        const Likeness likeness = LikenessOf(*attributes.value);
        if (const auto first = listed.constFind(name); first != listed.cend()) {
            ++b.leftOut;  // of the two, one is left out
            SftpSession::Attributes named{sftp_lstat(session.sftp, Child(walked.path, name).constData())};
            const bool earlierIsTheOther = !(*first == likeness) && named.value && LikenessOf(*named.value) == likeness;
            // The earlier one can be taken back only while its slice is not yet handed on.
            if (!earlierIsTheOther || !EraseEntryNamed(b.entries, QString::fromUtf8(name))) continue;
        }
        SftpSession::Attributes shown = std::move(attributes);
        if (shown->type == SSH_FILEXFER_TYPE_SYMLINK) {
            RemotePaths::Followed followed = shared->paths.follow(walked.root, Child(walked.path, name), QString());
            if (followed.outcome.lost) {
                sftp_closedir(dir);
                return fail(followed.outcome);
            }
            if (followed.outside || followed.outcome.code) {
                ++b.leftOut;
                continue;
            }
            shown = std::move(followed.attributes);
        }
        if (shown->type != SSH_FILEXFER_TYPE_DIRECTORY && shown->type != SSH_FILEXFER_TYPE_REGULAR) {
            ++b.leftOut;
            continue;
        }
        // Local time, as a folder station writes it.
        const time_t modified = static_cast<time_t>(shown->mtime);
        struct tm local {};
        localtime_r(&modified, &local);
        listed.insert(name, likeness);
        b.entries.push_back({QString::fromUtf8(name), shown->type == SSH_FILEXFER_TYPE_DIRECTORY,
                             ShownSize(shown->size),
                             QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                             QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59))});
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
