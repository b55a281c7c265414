/*
 * Drives one upload as a chain of SftpClient callbacks. start() stats the local descriptor and
 * sends OPEN of a temporary name, plus LSTAT of the final name when asked; opened() and looked()
 * both lead into askMore(), which keeps writes flowing, and once the last write and the LSTAT are
 * answered closeFile() sends fsync, FSETSTAT and CLOSE together, whose answers lead to rename().
 * Every request id enters asked_ through track() and leaves it through forget() in its callback,
 * so fail(), finish() and the destructor can abandon what is still outstanding. fail() removes the
 * temporary file unless the line is gone, and finish() hands result_ to done_ once.
 */
#include "remote/SftpFileSend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <QRandomGenerator>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/SftpTexts.h"

using namespace sftpline;

namespace {

// The result code of a cancelled file, used by cancel() and by opened() when a cancel came during
// the OPEN.
constexpr qint32 Aborted = ResultCodes::Failure(ZarnikDataServer::Failure::Aborted);

// The name is cut to at most MaxNameKept bytes, stepping back while the byte at the cut is a UTF-8
// continuation byte (10xxxxxx): a 150-byte name whose byte 100 continues a two-byte character
// keeps 99 bytes, and a name of 100 bytes or fewer is kept whole because kept then equals its
// size.
QByteArray TemporaryName(const QByteArray& name) {
    // Cut where no UTF-8 sequence is split, so the name stays one a listing can show.
    qsizetype kept = std::min<qsizetype>(name.size(), SftpFileSend::MaxNameKept);
    while (kept > 0 && kept < name.size() && (uchar(name[kept]) & 0xC0) == 0x80) --kept;
    // The random part keeps two uploads of one name in one folder apart, and the exclusive OPEN
    // makes a clash fail rather than share a file.
    return '.' + name.left(kept) + ".zarnik-" +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
}

// A name in a folder as the station writes it: "C:\TOOLS" and "X" give "C:\TOOLS\X".
QString ShownChild(const QString& folder, const QString& name) {
    // A folder starting with '/' uses '/', any other folder, an empty one included, uses a
    // backslash.
    const QChar separator = folder.startsWith(u'/') ? u'/' : u'\\';
    // No doubled separator: "C:\" and "X" give "C:\X".
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

// The server's message where it sent one, else the bare numeric status.
QString Said(const SftpClient::Answer& answer) {
    return answer.message.isEmpty() ? QStringLiteral("SFTP-Status %1").arg(answer.status)
                                    : QString::fromUtf8(answer.message);
}

// SFTP attributes carry 32-bit seconds: negative times become 0 and larger ones become 4294967295.
uint32_t Seconds(const timespec& time) {
    return uint32_t(std::clamp<int64_t>(time.tv_sec, 0, std::numeric_limits<uint32_t>::max()));
}

// Whole nanoseconds, so the modification times taken at start() and at closeFile() compare
// exactly.
int64_t Nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec; }

}  // namespace

SftpFileSend::SftpFileSend(SftpClient& client, Order order, std::function<void(uint64_t)> sent,
                           std::function<bool()> mayAsk, Done done)
    : client_(client),
      order_(std::move(order)),
      sent_(std::move(sent)),
      mayAsk_(std::move(mayAsk)),
      done_(std::move(done)) {}

// Only while done_ is still set, that is, before the file finished, is the temporary file cleaned
// up, with null callbacks since nobody reads the answers.
SftpFileSend::~SftpFileSend() {
    for (const SftpClient::RequestId id : asked_) client_.abandon(id);
    // Nobody waits any more: the temporary file still goes, behind whatever is on its way.
    if (done_ && created_) {
        // The handle is closed before the REMOVE goes out.
        if (!handle_.isEmpty()) client_.close(handle_, nullptr);
        client_.remove(temporary_, nullptr);
    }
}

// Returns the id so the call can wrap a request directly.
SftpClient::RequestId SftpFileSend::track(SftpClient::RequestId id) {
    asked_.push_back(id);
    return id;
}

// Order in asked_ does not matter, so the found id is swapped with the last one and popped; an id
// already cleared by fail() or finish() is ignored.
void SftpFileSend::forget(SftpClient::RequestId id) {
    const auto found = std::find(asked_.begin(), asked_.end(), id);
    if (found == asked_.end()) return;
    *found = asked_.back();
    asked_.pop_back();
}

void SftpFileSend::start() {
    // A local failure here finishes at once: created_ is still false, so fail() calls done_ from
    // inside start().
    struct stat status {};
    if (::fstat(order_.source, &status) != 0)
        return fail({DiskError, LocalFileErrors::Text(DiskError, order_.local, errno, LocalFileErrors::Access::Read)});
    // size_ and mtimeNs_ are checked again in closeFile(); times_ is what FSETSTAT sets at the
    // end.
    size_ = uint64_t(status.st_size);
    mtimeNs_ = Nanoseconds(status.st_mtim);
    times_.flags = sftpwire::Attributes::HasTimes;
    times_.atime = Seconds(status.st_atim);
    times_.mtime = Seconds(status.st_mtim);
    if (order_.permissions >= 0) {
        times_.flags |= sftpwire::Attributes::HasPermissions;
        // Keeps setuid, setgid and sticky bits: 0100644 gives 0644.
        times_.permissions = uint32_t(order_.permissions & 07777);
    }
    temporary_ = Child(order_.folder, TemporaryName(order_.name));
    sftpwire::Attributes created;
    // The file is made with the owner's bits alone: 0644 gives 0600, and with no bits asked for,
    // 0666 & 0700 also gives 0600.
    created.flags = sftpwire::Attributes::HasPermissions;
    // Nobody else reads a file half written; FSETSTAT gives it its bits at the end.
    created.permissions = (order_.permissions >= 0 ? uint32_t(order_.permissions) : 0666) & 0700;
    // Set before the answer so a failure or destruction while the OPEN is on its way still removes
    // the file; opened() clears it when the OPEN is refused.
    created_ = true;  // from the moment the OPEN goes out
    // The id is known only after open() returns, so it is put in a shared slot that the callback
    // reads later to forget it.
    auto slot = std::make_shared<SftpClient::RequestId>(0);
    *slot = track(client_.open(temporary_, sftpwire::OpenWrite | sftpwire::OpenCreate | sftpwire::OpenExclusive,
                               created, [this, slot](SftpClient::Answer answer) {
                                   forget(*slot);
                                   opened(std::move(answer));
                               }));
    if (!order_.lookAtTarget) return;
    // While this is set, askMore() does not close the file, so the permission bits taken from the
    // existing file reach FSETSTAT.
    looking_ = true;
    auto looking = std::make_shared<SftpClient::RequestId>(0);
    *looking = track(client_.lstat(Child(order_.folder, order_.name), [this, looking](SftpClient::Answer answer) {
        forget(*looking);
        looked(answer);
    }));
}

void SftpFileSend::looked(const SftpClient::Answer& answer) {
    looking_ = false;
    // Nothing at the final name: go on writing, which still waits for the OPEN because askMore()
    // needs stage Writing.
    if (!answer.lost && answer.status == sftpwire::NoSuchFile) return askMore();
    if (failed(answer, order_.shown)) return;
    const sftpwire::Attributes& there = answer.attributes;
    // The lookup runs on lstat, so a link is reported as a link and never followed to the file it
    // names.
    const qint32 kept = ResultCodes::Failure(ZarnikDataServer::Failure::AlreadyExists);
    if (there.isDirectory())
        return fail({kept, LocalFileErrors::Text(kept, order_.shown, EISDIR, LocalFileErrors::Access::Write)});
    if (there.isLink())
        return fail({kept, LocalFileErrors::Text(kept, order_.shown, LocalFileErrors::SymbolicLinkReason())});
    if (!there.isRegular())
        return fail({kept, LocalFileErrors::Text(kept, order_.shown, LocalFileErrors::NotRegularReason())});
    if (there.flags & sftpwire::Attributes::HasPermissions) {
        times_.flags |= sftpwire::Attributes::HasPermissions;
        // The existing file's bits replace the ones asked for, masked to 0777 so special bits are
        // dropped.
        times_.permissions = there.permissions & 0777;
    }
    askMore();
}

void SftpFileSend::opened(SftpClient::Answer answer) {
    // created_ stays true, so fail() reports the temporary name as possibly left behind.
    if (answer.lost) return fail({TransferFailed, SftpTexts::Lost(order_.hostText, answer.failure), true});
    if (!answer.ok()) {
        // A refused exclusive OPEN made no file; clearing created_ keeps fail() from removing a
        // file under that name that belongs to someone else.
        created_ = false;
        // A cancel that came during the OPEN wins over the OPEN's own refusal.
        if (cancelled_) return fail({Aborted, ServerTexts::FailureText(Aborted)});
        switch (answer.status) {
            case sftpwire::PermissionDenied:
                return fail({AccessDenied, LocalFileErrors::Text(AccessDenied, order_.shownFolder, EACCES,
                                                                 LocalFileErrors::Access::Write)});
            case sftpwire::NoSuchFile:
                return fail({NotFound, QStringLiteral("%1 %2").arg(ServerTexts::FailureText(NotFound),
                                                                   order_.shownFolder)});
            default:
                return fail({OpenFailed, LocalFileErrors::Text(OpenFailed, order_.shown, Said(answer))});
        }
    }
    // Stored before the cancel check so removeTemporary() closes it.
    handle_ = answer.handle;
    if (cancelled_) return fail({Aborted, ServerTexts::FailureText(Aborted)});
    stage_ = Stage::Writing;
    askMore();
}

void SftpFileSend::askMore() {
    // Nothing is sent once finished or failing, nor before the OPEN is answered.
    if (!done_ || failing_ || stage_ != Stage::Writing) return;
    // Pieces are at most WriteSize and checked before adding, so with the constants as they are at
    // most 64 writes are on their way.
    while (next_ < size_ && sending_ < BytesAtOnce && mayAsk_()) {
        // A file of 100000 bytes goes as 65536 and then 34464.
        const uint32_t length = uint32_t(std::min<uint64_t>(WriteSize, size_ - next_));
        QByteArray piece(qsizetype(length), Qt::Uninitialized);
        for (uint32_t got = 0; got < length;) {
            const ssize_t n = ::pread(order_.source, piece.data() + got, length - got, off_t(next_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return fail({DiskError,
                             LocalFileErrors::Text(DiskError, order_.local, errno, LocalFileErrors::Access::Read)});
            // pread returning 0 before the size taken at start means the local file shrank.
            if (n == 0)  // shorter than it was at the start
                return fail({TransferFailed, LocalFileErrors::Text(TransferFailed, order_.local,
                                                                   LocalFileErrors::ChangedReason(next_ + got, size_))});
            got += uint32_t(n);
        }
        auto slot = std::make_shared<SftpClient::RequestId>(0);
        *slot = track(client_.write(handle_, next_, piece, [this, slot, length](SftpClient::Answer answer) {
            forget(*slot);
            written(length, answer);
        }));
        // Only queued bytes count here; result_.length grows as answers arrive.
        next_ += length;
        sending_ += length;
        ++writes_;
    }
    // The bits and the rename wait for what stands at the final name.
    if (next_ == size_ && writes_ == 0 && !looking_) closeFile();
}

// The counters are undone before the answer is checked, so they stay right whatever it says.
void SftpFileSend::written(uint32_t length, const SftpClient::Answer& answer) {
    --writes_;
    sending_ -= length;
    if (failed(answer, order_.shown)) return;
    // Only bytes the server acknowledged are counted and reported.
    result_.length += length;
    sent_(length);
    askMore();
}

void SftpFileSend::closeFile() {
    // What was sent must be the file as it still is.
    struct stat status {};
    if (::fstat(order_.source, &status) != 0)
        return fail({DiskError, LocalFileErrors::Text(DiskError, order_.local, errno, LocalFileErrors::Access::Read)});
    // A change that keeps the size still moves the modification time, which is compared to the
    // nanosecond.
    if (uint64_t(status.st_size) != size_ || Nanoseconds(status.st_mtim) != mtimeNs_)
        return fail({TransferFailed,
                     LocalFileErrors::Text(TransferFailed, order_.local,
                                           LocalFileErrors::ChangedReason(uint64_t(status.st_size), size_))});
    stage_ = Stage::Closing;
    // Sent together, only once every write is answered: a server may answer out
    // of order, and a write done after the FSETSTAT would set the time anew.
    const auto ask = [this](const std::function<SftpClient::RequestId(SftpClient::Callback)>& request) {
        auto slot = std::make_shared<SftpClient::RequestId>(0);
        // Counted before each request goes out, so closed() renames only after the last of two or
        // three answers.
        ++closing_;
        *slot = track(request([this, slot](SftpClient::Answer answer) {
            forget(*slot);
            closed(answer);
        }));
    };
    if (client_.hasExtension("fsync@openssh.com"))
        ask([this](auto done) { return client_.fsync(handle_, std::move(done)); });
    ask([this](auto done) { return client_.fsetstat(handle_, times_, std::move(done)); });
    ask([this](auto done) { return client_.close(handle_, std::move(done)); });
    // Cleared once CLOSE is sent, so removeTemporary() does not close the handle twice.
    handle_.clear();
}

void SftpFileSend::closed(const SftpClient::Answer& answer) {
    --closing_;
    if (failed(answer, order_.shown)) return;
    if (closing_ == 0) rename();
}

void SftpFileSend::rename() {
    stage_ = Stage::Renaming;
    const QByteArray target = Child(order_.folder, order_.name);
    auto slot = std::make_shared<SftpClient::RequestId>(0);
    // posix-rename replaces an existing target in one step.
    if (order_.replace && client_.hasExtension("posix-rename@openssh.com")) {
        *slot = track(client_.posixRename(temporary_, target, [this, slot](SftpClient::Answer answer) {
            forget(*slot);
            renamed(answer, false);
        }));
        return;
    }
    // Without replace, SFTP's RENAME refuses a target that is already there.
    if (!order_.replace) {
        *slot = track(client_.rename(temporary_, target, [this, slot](SftpClient::Answer answer) {
            forget(*slot);
            renamed(answer, false);
        }));
        return;
    }
    *slot = track(client_.remove(target, [this, slot, target](SftpClient::Answer removed) {
        forget(*slot);
        if (!removed.lost && removed.status == sftpwire::NoSuchFile) removed.status = sftpwire::Ok;
        if (failed(removed, order_.shown)) return;
        auto again = std::make_shared<SftpClient::RequestId>(0);
        *again = track(client_.rename(temporary_, target, [this, again](SftpClient::Answer answer) {
            forget(*again);
            renamed(answer, true);
        }));
    }));
}

void SftpFileSend::renamed(const SftpClient::Answer& answer, bool oldRemoved) {
    if (answer.ok()) {
        // The temporary name no longer exists, so nothing is removed or reported as left behind.
        created_ = false;
        return finish();
    }
    Outcome outcome = refusal(answer, order_.shown);
    // SFTP's own RENAME refuses a target that is there (OpenSSH's with a bare failure).
    if (!order_.replace && !answer.lost && answer.status == sftpwire::Failure) {
        const qint32 kept = ResultCodes::Failure(ZarnikDataServer::Failure::AlreadyExists);
        outcome = {kept, QStringLiteral("%1 %2").arg(ServerTexts::FailureText(kept), order_.shown)};
    }
    // Between REMOVE and RENAME: the old file is gone already.
    if (oldRemoved && !outcome.lost)
        outcome.text += QStringLiteral("; die bisherige Datei dieses Namens ist schon gelöscht");
    // fail() still removes the temporary file, since created_ stays true on a refused rename.
    fail(std::move(outcome));
}

Outcome SftpFileSend::refusal(const SftpClient::Answer& answer, const QString& shown) const {
    if (answer.lost) return {TransferFailed, SftpTexts::Lost(order_.hostText, answer.failure), true};
    if (answer.status == sftpwire::PermissionDenied)
        return {AccessDenied, LocalFileErrors::Text(AccessDenied, shown, EACCES, LocalFileErrors::Access::Write)};
    return {TransferFailed, LocalFileErrors::Text(TransferFailed, shown, Said(answer))};
}

bool SftpFileSend::failed(const SftpClient::Answer& answer, const QString& shown) {
    if (answer.ok()) return false;
    fail(refusal(answer, shown));
    return true;
}

void SftpFileSend::cancel() {
    // Only the first cancel counts, and none after finishing.
    if (!done_ || cancelled_) return;
    cancelled_ = true;
    // An OPEN on its way is waited for: only its answer says whether the file was made.
    if (stage_ == Stage::Opening || stage_ == Stage::Renaming || stage_ == Stage::Removing) return;
    fail({Aborted, ServerTexts::FailureText(Aborted)});
}

void SftpFileSend::fail(Outcome outcome) {
    // The first failure wins; later ones change nothing.
    if (!done_ || failing_) return;
    failing_ = true;
    result_.outcome = std::move(outcome);
    // Abandoning every outstanding request stops writes and closing answers from arriving after
    // the failure.
    for (const SftpClient::RequestId id : asked_) client_.abandon(id);
    asked_.clear();
    // With the line gone nothing can be sent, so the temporary file is reported instead of
    // removed.
    if (result_.outcome.lost) {
        if (created_) result_.leftBehind = temporary_;
        return finish();
    }
    removeTemporary();
}

void SftpFileSend::removeTemporary() {
    // Closed without waiting for the answer.
    if (!handle_.isEmpty()) client_.close(handle_, nullptr);
    handle_.clear();
    if (!created_) return finish();
    // Stage Removing keeps a later cancel() from failing the file again.
    stage_ = Stage::Removing;
    auto slot = std::make_shared<SftpClient::RequestId>(0);
    *slot = track(client_.remove(temporary_, [this, slot](SftpClient::Answer answer) {
        forget(*slot);
        if (answer.lost) {
            result_.outcome = {TransferFailed, SftpTexts::Lost(order_.hostText, answer.failure), true};
            result_.leftBehind = temporary_;
        } else if (answer.ok() || answer.status == sftpwire::NoSuchFile) {
            created_ = false;
        } else {
            result_.leftBehind = temporary_;
            leftWhy_ = Said(answer);
        }
        finish();
    }));
}

void SftpFileSend::finish() {
    if (!done_) return;
    for (const SftpClient::RequestId id : asked_) client_.abandon(id);
    asked_.clear();
    if (!result_.leftBehind.isEmpty()) {
        // The part after the last '/', or the whole path when there is none since lastIndexOf
        // gives -1, shown within the station's form of the folder.
        const QString name = QString::fromUtf8(result_.leftBehind.mid(result_.leftBehind.lastIndexOf('/') + 1));
        result_.outcome.text += QStringLiteral("; die vorläufige Datei %1 ist auf der Gegenstelle geblieben")
                                    .arg(ShownChild(order_.shownFolder, name));
        if (!leftWhy_.isEmpty()) result_.outcome.text += QStringLiteral(" (%1)").arg(leftWhy_);
    }
    // done_ is cleared before the call because the callback may destroy this object; isDone()
    // turns true.
    const Done done = std::move(done_);
    done_ = nullptr;
    done(result_);
}
