/*
 * Uploads a walked local tree into the station's folder. next() takes steps of the walk on the
 * event loop, makes folders and hands each file to copy(), which runs one FolderFileSource at a
 * time into a temporary of the station tree. Each finished copy joins collecting_. flushBatch()
 * moves it under a fresh id into flushing_ and syncs it on the pool, and flushed() then places
 * each synced file and tells the sink. Only one batch is in flushing_ at once, so files are placed
 * in the order they were collected, and finishWhenDone() ends the run only once the walk, the
 * copy, the collecting and the flushing are all over.
 */
#include "folder/FolderTreeSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "LocalFileErrors.h"
#include "LocalTemporaries.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"
#include "folder/FolderFileSink.h"
#include "folder/FolderFileSource.h"

namespace Z = ZarnikDataServer;
using ResultCodes::Failure;

FolderTreeSink::FolderTreeSink(std::shared_ptr<LocalTree> station, Order order,
                               const LineTiming& timing)
    : station_(std::move(station)), order_(std::move(order)), timing_(timing) {
    // turn_ fires once, at the next pass of the event loop, so every turn of next() runs on a
    // fresh stack and other events come between turns.
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &FolderTreeSink::next);
    // While a file copies, progress is sampled every 50 ms: the bytes of the files done plus what
    // the copier has written so far.
    progress_.setInterval(50);
    connect(&progress_, &QTimer::timeout, this, [this] {
        if (copying_) order_.shared->bytesDone = bytesBefore_ + copying_->bytesDone();
    });
    // Only the first file of a batch arms batchTimer_, and later files do not rearm it, so a batch
    // waits at most BatchMs for more files.
    batchTimer_.setSingleShot(true);
    batchTimer_.setInterval(BatchMs);
    connect(&batchTimer_, &QTimer::timeout, this, &FolderTreeSink::flushBatch);
}

// Destruction goes through cancel(), so an unfinished upload leaves neither temporaries nor made
// folders; after a normal end ended_ keeps the made folders.
FolderTreeSink::~FolderTreeSink() { cancel(); }

// The sink must be set before the first turn; start() only queues that turn, so the sink is not
// called before start() returns.
void FolderTreeSink::start(Sink sink) {
    sink_ = std::move(sink);
    turn_.start();
}

// Resumes a walk parked on a closed request; while a copy runs, its callback restarts the turn,
// and once the walk has ended no turn is needed.
void FolderTreeSink::wake() {
    if (!cancelled_ && !copying_ && !walkEnded_) turn_.start();
}

void FolderTreeSink::cancel() {
    // Runs once only, since the destructor calls cancel() again after an explicit one.
    if (cancelled_) return;
    cancelled_ = true;
    turn_.stop();
    progress_.stop();
    batchTimer_.stop();
    if (copying_) copying_->cancel();
    copying_.reset();
    // Their temporary files go with them, also those whose flush still runs (it
    // holds a descriptor of its own, and an unnamed file goes with its last one).
    collecting_.clear();
    flushing_.clear();
    // The folders made for this upload are removed only when it has not ended; after sink_.ended()
    // they hold placed files.
    if (!ended_) station_->removeMadeFolders();
}

void FolderTreeSink::failed(const QString& path, const QStringList& parts,
                            const LocalTree::Failure& failure, qint64 size) {
    // The folder blamed is the parent of the failed entry: the station's root as shown for an
    // entry of one part or none, otherwise the parts without the last one, e.g. the station's name
    // of A/B for the parts A, B and f.
    const QString folder =
        parts.size() <= 1 ? station_->rootShown() : station_->shown(parts.first(parts.size() - 1));
    // Refusal() may turn the failure into one that names that folder; a refusal with no text of
    // its own gets the code's standard text followed by the entry's shown path.
    const LocalTree::Failure refused = FolderFileSink::Refusal(failure, folder);
    sink_.failed(path, refused.code,
                 refused.text.isEmpty()
                     ? QStringLiteral("%1 %2").arg(ServerTexts::FailureText(refused.code),
                                                   station_->shown(parts))
                     : refused.text,
                 size);
}

void FolderTreeSink::next() {
    if (cancelled_ || copying_ || walkEnded_) return;
    for (int step = 0; step < StepsPerTurn; ++step) {
        // A stop ends the walk here, yet the files already copied are still flushed and told
        // before the end.
        if (order_.shared->stopStarting.load()) {
            walkEnded_ = true;
            break;
        }
        // The request lags behind: wake() goes on.
        if (!order_.shared->open.load()) return;
        LocalWalk::Step found = order_.local->next();
        switch (found.kind) {
            case LocalWalk::Step::End:
                walkEnded_ = true;
                break;
            case LocalWalk::Step::Folder:
                // A folder that cannot be made fails only itself, and the walk goes on with the
                // next step in the same turn.
                if (const LocalTree::Failure made = station_->makeFolder(found.parts))
                    failed(found.path, found.parts, made);
                continue;
            case LocalWalk::Step::Failed:
                // A failure of the walk itself carries its own code and text, and no size.
                sink_.failed(found.path, found.code, found.text, 0);
                continue;
            case LocalWalk::Step::File:
                // A file ends the turn: the walk stays parked until the copy's callback starts
                // turn_ again.
                copy(std::move(found));
                return;
        }
        // The break in the switch leaves only the switch; this one leaves the loop.
        if (walkEnded_) break;
    }
    // StepsPerTurn were spent without reaching a file or the end, so the loop yields to the event
    // loop and goes on in a new turn.
    if (!walkEnded_) return turn_.start();
    // The end of the walk flushes what is collected now rather than waiting on batchTimer_; if a
    // batch is still flushing, flushBatch() returns and flushed() sends this one afterwards.
    if (!collecting_.empty()) flushBatch();
    finishWhenDone();
}

void FolderTreeSink::copy(LocalWalk::Step step) {
    // The size the walk saw is used for failures told and for counting any bytes beyond it.
    const qint64 size = step.original.status.st_size;
    LocalTree::Failure failure;
    std::shared_ptr<LocalTree::Temporary> temporary = station_->openTemporary(step.parts, &failure);
    // A temporary that cannot be opened fails this file only, and the walk goes on in the next
    // turn.
    if (!temporary) {
        failed(step.path, step.parts, failure, size);
        return turn_.start();
    }
    // The copier gets a duplicate of the temporary's descriptor, closed on exec, so the temporary
    // keeps its own descriptor for finishing, flushing and placing.
    FileDescriptor target(::fcntl(temporary->fd(), F_DUPFD_CLOEXEC, 0));
    const QString shown = order_.local->shown(step.path);
    copying_ = std::make_shared<FolderFileSource>(std::move(step.file), FileDescriptor(),
                                                  step.original.name, shown, step.original.status,
                                                  timing_);
    progress_.start();
    copying_->fill(std::move(target), temporary->shown(), this,
                   [this, temporary, path = step.path, original = step.original, size](
                       qint32 code, const QString& text) {
                       // Still on the copier's own call: it goes from the event loop.
                       std::shared_ptr<FolderFileSource> copier = std::move(copying_);
                       // The empty lambda holds the last reference, so the copier is destroyed
                       // only after this callback has returned to it.
                       QTimer::singleShot(0, this, [copier] {});
                       progress_.stop();
                       // The bytes counted are those that actually arrived. A file that grew past
                       // its walked size adds the excess to bytesKnown: size 100 and 130 arrived
                       // adds 30, while a file that shrank adds nothing.
                       const qint64 arrived = copier->bytesDone();
                       bytesBefore_ += arrived;
                       order_.shared->bytesDone = bytesBefore_;
                       order_.shared->bytesKnown += std::max<qint64>(arrived - size, 0);
                       // The next turn is queued before the outcome is told, so a failed file does
                       // not stop the walk.
                       turn_.start();
                       if (code != 0) return sink_.failed(path, code, text, size);
                       // finish() gets the permission bits only (st_mode & 0777) and nullptr for
                       // the times.
                       if (const LocalTree::Failure finished = temporary->finish(
                               static_cast<int>(original.status.st_mode & 0777), nullptr))
                           return sink_.failed(path, finished.code, finished.text, size);
                       // The Written entry keeps the temporary alive until it is placed or its
                       // batch is dropped. A batch flushes at once at 1024 files or 64 MiB,
                       // otherwise BatchMs after its first file.
                       collecting_.push_back(Written{path, arrived, temporary, original});
                       collectingBytes_ += arrived;
                       if (collecting_.size() >= BatchFiles || collectingBytes_ >= BatchBytes)
                           flushBatch();
                       else if (!batchTimer_.isActive())
                           batchTimer_.start();
                   });
}

void FolderTreeSink::flushBatch() {
    // The timer is stopped first, so a flush forced by size or by the end of the walk does not run
    // again when the timer fires.
    batchTimer_.stop();
    // One batch at a time: what comes meanwhile goes next, together.
    if (collecting_.empty() || !flushing_.empty()) return;
    // Ids grow by one for each batch, so a late callback cannot reach a newer entry of flushing_.
    const int id = nextBatch_++;
    // The batch moves into the map first; the clear() that follows leaves collecting_ empty
    // whatever state the move left it in.
    std::vector<Written>& batch = flushing_[id] = std::move(collecting_);
    collecting_.clear();
    collectingBytes_ = 0;
    std::vector<int> files;
    for (const Written& file : batch) files.push_back(file.temporary->fd());
    // The callback carries only the id, so if cancel() has cleared flushing_ meanwhile, flushed()
    // finds nothing.
    LocalTemporaries::FlushTogether(
        files, this,
        [this, id](const LocalTemporaries::FlushErrors& errors) { flushed(id, errors); });
}

void FolderTreeSink::flushed(int id, const LocalTemporaries::FlushErrors& errors) {
    const auto found = flushing_.find(id);
    // After cancel(), or for an id no longer held, the result is dropped; cancel() already let the
    // temporaries go.
    if (cancelled_ || found == flushing_.end()) return;
    const qint32 flushFailed = Failure(Z::Failure::DiskError);
    // The batch leaves flushing_ before any file is told, so a flushBatch() reached from the sink
    // finds no batch in flight.
    std::vector<Written> batch = std::move(found->second);
    flushing_.erase(found);
    for (Written& file : batch) {
        // A file whose flush reported an error fails as a disk error, with a text naming the
        // temporary and the errno, and it is not placed.
        if (const int error = LocalTemporaries::FlushErrorOf(errors, file.temporary->fd())) {
            sink_.failed(file.path, flushFailed,
                         LocalFileErrors::Text(flushFailed, file.temporary->shown(), error,
                                               LocalFileErrors::Access::Write),
                         file.size);
            continue;
        }
        // Over a file of the name, never over a folder or a link, nor through one;
        // and never over the local original itself.
        const LocalTree::Failure failure = station_->place(*file.temporary, &file.original.status);
        if (failure) {
            sink_.failed(file.path, failure.code, failure.text, file.size);
            continue;
        }
        // The temporary is reset before the sink is told, so a cancel() from stored() no longer
        // finds this file held by the batch.
        file.temporary.reset();
        sink_.stored(file.path, file.size, file.original);
        // A sink told may have stopped everything.
        if (cancelled_) return;
    }
    // Files collected while this batch flushed go out now as the next batch.
    if (!collecting_.empty()) flushBatch();
    finishWhenDone();
}

void FolderTreeSink::finishWhenDone() {
    // The run ends only when the walk has ended, no copy runs, nothing is collected and no batch
    // is flushing, and ended_ makes it end only once.
    if (cancelled_ || ended_ || !walkEnded_ || copying_ || !collecting_.empty() ||
        !flushing_.empty())
        return;
    ended_ = true;
    // The entries left out are told before ended(), and only when there are some.
    if (!order_.local->leftOut().isEmpty()) sink_.leftOut(order_.local->leftOut());
    sink_.ended();
}
