/*
 * Uploads the files a local walk yields onto the station, on the line's thread. run() loops: it
 * lets startWork() pull up to StepsAtOnce steps from the walk while canStart() allows, pumps the
 * client for answers, and waits on the gate when nothing may start. Each station folder is made
 * once through folder() and make(), with MKDIR and then LSTAT. Files and child folders whose
 * folder is not yet settled queue as continuations in that Folder's waiting list, and settle()
 * runs them. Results reach the sink only through link_.toEventLoop. A cancel removes the folders
 * this request made, deepest first.
 */
#include "remote/RemoteTreeUpload.h"

#include <chrono>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"
#include "remote/SftpTexts.h"

using namespace sftpline;

namespace {

// The failure given when a link, or anything but a folder, already holds a folder's name (see
// make()).
constexpr qint32 Kept = ResultCodes::Failure(ZarnikDataServer::Failure::AlreadyExists);
// Steps of the local walk taken before the line is looked at again.
constexpr int StepsAtOnce = 256;

// Joins with one backslash: "X:\" and "a" give "X:\a", while "X:\d" and "a" give "X:\d\a".
QString Below(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('\\')) ? folder + name : folder + QLatin1Char('\\') + name;
}

// The parent's parts. `parts` must not be empty; the root (the empty list) is always in folders_,
// so folder() stops there before calling this on it.
QStringList Above(const QStringList& parts) { return parts.first(parts.size() - 1); }

// An outcome's text, or the code's own naming `shown`.
QString Said(const Outcome& outcome, const QString& shown) {
    // With no text in the outcome, the failure text of its code is put before `shown`.
    return outcome.text.isEmpty()
               ? QStringLiteral("%1 %2").arg(ServerTexts::FailureText(outcome.code), shown)
               : outcome.text;
}

}  // namespace

// The flag is set under the mutex before notifying, so a wake that comes between two waits is kept
// and the next wait returns at once.
void RemoteTreeUpload::Gate::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    woke_.notify_all();
}

// Returns on a wake or after `ms`, whichever comes first.
void RemoteTreeUpload::Gate::wait(int ms) {
    std::unique_lock lock(mutex_);
    woke_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
    // Reset so that one wake releases one wait; later waits time out again.
    woken_ = false;
}

RemoteTreeUpload::RemoteTreeUpload(SftpClient& client, const QString& hostText,
                                   const RemotePaths::Walked& current, TreeSink::Order order,
                                   mode_t mask, TreeSink::Sink sink, std::shared_ptr<Gate> gate,
                                   Link link)
    : client_(client),
      hostText_(hostText),
      order_(std::move(order)),
      mask_(mask),
      sink_(std::move(sink)),
      gate_(std::move(gate)),
      link_(std::move(link)) {
    // The current folder, found as single requests find it; a failure there is each file's.
    Folder& here = folders_[QStringList()];
    // Settled from the start, so files directly in the current folder are sent with no MKDIR. A
    // failed outcome here reaches each of them through send().
    here.settled = true;
    here.outcome = current.outcome;
    here.path = current.path;
    here.shown = current.place.text();
}

// The order matters: the sends go first, then every pending callback is dropped, so no answer that
// comes later calls into this destroyed object.
RemoteTreeUpload::~RemoteTreeUpload() {
    // A send still running closes and removes its temporary file behind what is on its way.
    jobs_.clear();
    client_.abandonAll();
}

// Each round handles a cancel, drops finished jobs, starts work, tests for the end, and then
// either pumps answers or waits on the gate.
void RemoteTreeUpload::run() {
    const auto drain = [this] {
        // Answers still on their way are read, so that the line serves the next
        // request; a line that has stopped answering is broken by its watch.
        while (client_.inFlight() > 0 && !client_.isDead())
            if (client_.pump(PumpMs) > 0) link_.answered();
    };
    for (;;) {
        // A lost line ends the run at once, without a drain.
        if (lost_) return;
        // cancelAll() runs once; from then on cancelling_ steers the loop.
        if (!cancelling_ && link_.cancelled()) cancelAll();
        // A finished job is dropped here, together with its open local file and its SftpFileSend.
        jobs_.remove_if([](const std::unique_ptr<Job>& job) { return job->finished; });
        if (cancelling_) {
            // The folders are removed only once every cancelled send has finished its own
            // clean-up, or the line is dead. The RMDIRs have no callbacks; drain() reads their
            // answers.
            if (jobs_.empty() || client_.isDead()) {
                // The deepest first; one that holds files stays.
                for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder)
                    client_.rmdir(*folder, nullptr);
                return drain();
            }
        } else {
            // Stops new files only; the jobs already running go on to their end.
            if (order_.shared->stopStarting.load()) stopped_ = true;
            startWork();
            // ended_ makes the end reported once, and only once no file is on the line and no
            // folder is being made. The left-out record is queued before ended().
            if (!ended_ && (walkEnded_ || stopped_) && jobs_.empty() && making_ == 0) {
                ended_ = true;
                if (!order_.local->leftOut().isEmpty())
                    link_.toEventLoop(
                        [sink = sink_, record = order_.local->leftOut()] { sink.leftOut(record); });
                link_.toEventLoop([sink = sink_] { sink.ended(); });
                return drain();
            }
        }
        // Requests on the line: pump for up to PumpMs. Nothing on the line and nothing may start:
        // wait on the gate. Otherwise the loop goes straight back to startWork().
        if (client_.inFlight() > 0) {
            if (client_.pump(PumpMs) > 0) link_.answered();
        } else if (!canStart()) {
            // Waiting for the request's gate is no silence of the line.
            gate_->wait(PumpMs);
            link_.answered();
        }
        // Room on the line may have come free for the writes of others.
        for (const auto& job : jobs_)
            if (job->send && !job->send->isDone()) job->send->askMore();
    }
}

// Every bound at once: fewer than 128 jobs, fewer than 16 folders being made, under 8 MiB of
// writes in flight, the gate open, and the event loop not backed up.
bool RemoteTreeUpload::canStart() const {
    return !stopped_ && !walkEnded_ && !cancelling_ && !lost_ && order_.shared->open.load() &&
           !link_.backedUp() && jobs_.size() < FilesAtOnce && making_ < FoldersAtOnce &&
           client_.bytesInFlight() < BytesAtOnce;
}

// Folders are forgotten before the walk goes on. canStart() is asked again before each step, since
// each file or folder taken raises the counts it checks.
void RemoteTreeUpload::startWork() {
    forgetFolders();
    for (int step = 0; step < StepsAtOnce && canStart(); ++step) {
        LocalWalk::Step found = order_.local->next();
        switch (found.kind) {
            case LocalWalk::Step::End:
                // canStart() is false from now on, so the loop stops.
                walkEnded_ = true;
                break;
            case LocalWalk::Step::Failed:
                // A local failure is reported with size 0.
                failed(found.path, found.code, found.text, 0);
                break;
            case LocalWalk::Step::Folder: {
                // Made also when it stays empty; told only when it cannot be.
                Folder& made = folder(found.parts);
                if (made.settled) break;
                made.waiting.push_back([this, path = found.path, parts = found.parts] {
                    const Folder& made = folders_.at(parts);
                    // A lost outcome ends the whole upload, not just this folder.
                    if (made.outcome.lost) return lose(made.outcome.text);
                    if (made.outcome.code)
                        failed(path, made.outcome.code, Said(made.outcome, made.shown), 0);
                });
                break;
            }
            case LocalWalk::Step::File:
                startFile(std::move(found));
                break;
        }
    }
}

// Recursive, so each missing ancestor is made first. For {"a","b"} with only the root known: {"a"}
// is made at once, and {"a","b"} waits on it. References into the std::map stay valid across these
// inserts. When the parent has already failed, make() settles the new folder at once, so the
// caller gets it settled.
RemoteTreeUpload::Folder& RemoteTreeUpload::folder(const QStringList& parts) {
    if (const auto known = folders_.find(parts); known != folders_.end()) return known->second;
    Folder& parent = folder(Above(parts));
    Folder& made = folders_[parts];
    made.shown = Below(parent.shown, parts.last());
    ++making_;
    if (parent.settled)
        make(parts);
    else
        parent.waiting.push_back([this, parts] { make(parts); });
    return made;
}

// Runs only once the parent is settled.
void RemoteTreeUpload::make(const QStringList& parts) {
    const Folder& parent = folders_.at(Above(parts));
    Folder& made = folders_.at(parts);
    // A failed parent passes its outcome on without any request.
    if (parent.outcome.lost || parent.outcome.code) return settle(made, parent.outcome);
    made.path = Child(parent.path, parts.last().toUtf8());
    sftpwire::Attributes attributes;
    attributes.flags = sftpwire::Attributes::HasPermissions;
    // For example, a mask of 022 gives 0755.
    attributes.permissions = 0777 & ~uint32_t(mask_);
    // The LSTAT goes right behind the MKDIR: one round trip, whether the folder was there or not.
    auto mkdir = std::make_shared<SftpClient::Answer>();
    client_.mkdir(made.path, attributes,
                  [mkdir](SftpClient::Answer answer) { *mkdir = std::move(answer); });
    client_.lstat(made.path, [this, parts, mkdir,
                              parentShown = parent.shown](SftpClient::Answer there) {
        // Once cancelling, no folder settles, so no file waiting on one starts.
        if (cancelling_) return;
        Folder& made = folders_.at(parts);
        // A loss on either answer settles the folder as lost; everything waiting on it then calls
        // lose().
        if (there.lost || mkdir->lost)
            return settle(made, {TransferFailed, SftpTexts::Lost(hostText_, there.failure), true});
        const sftpwire::Attributes& found = there.attributes;
        if (there.ok() && found.isDirectory()) {
            // A folder that was there already is taken as it is. Only one this MKDIR created goes
            // into made_, so a cancel removes only folders of this request.
            if (mkdir->ok()) made_.push_back(made.path);
            return settle(made, {});
        }
        // Never entered: a link, wherever it leads, or anything but a folder.
        if (there.ok() && found.isLink())
            return settle(made,
                          {Kept, LocalFileErrors::Text(Kept, made.shown,
                                                       LocalFileErrors::SymbolicLinkReason())});
        if (there.ok())
            return settle(made, {Kept, LocalFileErrors::Text(Kept, made.shown, ENOTDIR,
                                                             LocalFileErrors::Access::Write)});
        // A refused MKDIR is reported against the parent, where the write was denied.
        if (mkdir->status == sftpwire::PermissionDenied)
            return settle(made,
                          {AccessDenied, LocalFileErrors::Text(AccessDenied, parentShown, EACCES,
                                                               LocalFileErrors::Access::Write)});
        // If MKDIR succeeded, the LSTAT's refusal is quoted, otherwise the MKDIR's. An empty
        // message becomes "SFTP-Status" and the number.
        const SftpClient::Answer& refused = mkdir->ok() ? there : *mkdir;
        settle(made, {TransferFailed, LocalFileErrors::Text(
                                          TransferFailed, made.shown,
                                          refused.message.isEmpty()
                                              ? QStringLiteral("SFTP-Status %1").arg(refused.status)
                                              : QString::fromUtf8(refused.message))});
    });
}

// Decrements making_, so every folder counted in folder() must be settled exactly once.
void RemoteTreeUpload::settle(Folder& folder, Outcome outcome) {
    folder.settled = true;
    folder.outcome = std::move(outcome);
    --making_;
    // The list is taken out before any continuation runs, so each runs once, even when it settles
    // further folders.
    const std::vector<std::function<void()>> waiting = std::exchange(folder.waiting, {});
    for (const auto& go : waiting) go();
}

// Above 4096 folders only the root is kept. A later file in a forgotten folder makes it again with
// MKDIR and LSTAT; if that MKDIR is refused as already there, made_ does not get it twice.
void RemoteTreeUpload::forgetFolders() {
    // Only while none is being made: nothing then waits on one.
    if (making_ > 0 || folders_.size() <= FoldersKept) return;
    Folder here = std::move(folders_.at(QStringList()));
    folders_.clear();
    folders_.emplace(QStringList(), std::move(here));
}

// The Job lives in a list of unique_ptr, so the raw pointer captured below stays valid until run()
// drops the job once it has finished.
void RemoteTreeUpload::startFile(LocalWalk::Step step) {
    auto owned = std::make_unique<Job>();
    Job* job = owned.get();
    job->path = step.path;
    job->parts = step.parts;
    job->file = std::move(step.file);
    job->original = std::move(step.original);
    jobs_.push_back(std::move(owned));
    Folder& in = folder(Above(job->parts));
    if (in.settled)
        send(job);
    else
        in.waiting.push_back([this, job] { send(job); });
}

void RemoteTreeUpload::send(Job* job) {
    // A cancel has already marked a job without a send as finished.
    if (cancelling_) return;
    const Folder& in = folders_.at(Above(job->parts));
    const QString name = job->parts.last();
    const QString shown = Below(in.shown, name);
    const qint64 size = job->original.status.st_size;
    if (in.outcome.lost) return lose(in.outcome.text);
    // The job ends here: its local file is closed, and the failure is reported with the file's
    // size.
    if (in.outcome.code) {
        job->finished = true;
        job->file.reset();
        return failed(job->path, in.outcome.code, Said(in.outcome, shown), size);
    }
    SftpFileSend::Order order;
    order.source = job->file.get();
    order.folder = in.path;
    order.name = name.toUtf8();
    // The local bits less the mask: 0664 with a mask of 022 gives 0644.
    order.permissions = static_cast<int>(job->original.status.st_mode & 0777 & ~mask_);
    order.lookAtTarget = true;
    order.shownFolder = in.shown;
    order.shown = shown;
    order.local = order_.local->shown(job->path);
    order.hostText = hostText_;
    auto shared = order_.shared;
    // The callbacks count progress in shown bytes, allow more writes only while under BytesAtOnce,
    // and report the result.
    job->send = std::make_unique<SftpFileSend>(
        client_, std::move(order),
        [shared](uint64_t length) { shared->bytesDone += ShownSize(length); },
        [this] { return client_.bytesInFlight() < BytesAtOnce; },
        [this, job, target = Child(in.path, name.toUtf8())](const SftpFileSend::Result& result) {
            job->finished = true;
            job->file.reset();
            if (cancelling_) {
                // Renamed while the Abort came: an aborted request leaves none of its files.
                if (result.outcome.code == 0 && !result.outcome.lost)
                    client_.remove(target, nullptr);
                return;
            }
            // A lost send ends the upload; any other failure is reported for this file alone.
            if (result.outcome.lost) return lose(result.outcome.text);
            if (result.outcome.code)
                return failed(job->path, result.outcome.code, result.outcome.text,
                              job->original.status.st_size);
            link_.toEventLoop([sink = sink_, path = job->path, length = ShownSize(result.length),
                               original = job->original] { sink.stored(path, length, original); });
        });
    job->send->start();
}

// Only queues the report; the sink is called on the event loop.
void RemoteTreeUpload::failed(const QString& path, qint32 code, const QString& text, qint64 size) {
    link_.toEventLoop(
        [sink = sink_, path, code, text, size] { sink.failed(path, code, text, size); });
}

// A running send is cancelled and its result callback marks it finished later. A job with no send,
// or with one already done, is finished now.
void RemoteTreeUpload::cancelAll() {
    cancelling_ = true;
    for (const auto& job : jobs_) {
        if (job->send && !job->send->isDone())
            job->send->cancel();
        else
            job->finished = true;
    }
}

// Only the first loss is passed on to the link.
void RemoteTreeUpload::lose(const QString& why) {
    if (lost_) return;
    lost_ = true;
    link_.lost(why);
}
