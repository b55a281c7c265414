/*
 * Keeps the notices the control owes its notifier in order and emits them later from the event
 * loop, never while the control is inside a server call. Each public method builds a Notice, and
 * Add appends it and posts at most one queued flush at a time. EnterCall and LeaveCall keep a
 * depth counter that holds flushing back, and the outermost LeaveCall posts a flush for what piled
 * up. TransferProgress and FilesProgress drop repeats of the figures last told. The shared alive_
 * flag lets a posted or running flush see that this object is gone.
 */
#include "ZarnikDataNotifications.h"

#include <QMetaObject>

#include "ZarnikDataControlNotifier.h"

TZarnikDataNotifications::TZarnikDataNotifications(TZarnikDataControlNotifier& notifier) : notifier_(notifier) {}

// The weak pointer held by a posted flush also expires with the member, so that flush returns
// without touching this object.
TZarnikDataNotifications::~TZarnikDataNotifications() { *alive_ = false; }

void TZarnikDataNotifications::RequestFinished(bool succeeded, int32_t errorCode, const std::string& errorText) {
    // This runs only when progress was told for this download. For example, if the last poll told
    // 900 of 1000, a success adds 1000 of 1000 ahead of the finish.
    if (progressTold_) {
        // The last poll may have come before the end: a download that arrived is at 100 %.
        if (succeeded && progressDone_ != progressTotal_) TransferProgress(progressTotal_, progressTotal_);
        // Cleared so that the next download is told from 0 again.
        progressTold_ = false;
    }
    // Forgotten so that the next request's first figures are told even if they equal the last
    // ones.
    filesProgress_.reset();
    Notice notice(Notice::Kind::RequestFinished);
    notice.flag = succeeded;
    notice.code = errorCode;
    notice.text = QString::fromStdString(errorText);
    Add(std::move(notice));
}

void TZarnikDataNotifications::RequestRefused(int32_t errorCode, const std::string& errorText) {
    Notice notice(Notice::Kind::RequestRefused);
    notice.code = errorCode;
    notice.text = QString::fromStdString(errorText);
    Add(std::move(notice));
}

void TZarnikDataNotifications::ConnectionChanged(bool connected) {
    Notice notice(Notice::Kind::ConnectionChanged);
    notice.flag = connected;
    Add(std::move(notice));
}

// Counts go into the last pending notice only while it is still queued. For example, directory,
// file, file adds one notice (1, 2). After a flush empties the queue, a new batch starts.
void TZarnikDataNotifications::EntryQueued(bool directory) {
    // Entries since the last other notice go together into one batch.
    if (pending_.empty() || pending_.back().kind != Notice::Kind::EntriesQueued)
        Add(Notice(Notice::Kind::EntriesQueued));
    (directory ? pending_.back().directories : pending_.back().files) += 1;
}

void TZarnikDataNotifications::ServerGone(const QString& reason) {
    Notice notice(Notice::Kind::ServerGone);
    notice.text = reason;
    Add(std::move(notice));
}

void TZarnikDataNotifications::TransferProgress(int64_t bytesDone, int64_t bytesTotal) {
    // An answer that repeats the figures last told adds nothing.
    if (progressTold_ && bytesDone == progressDone_ && bytesTotal == progressTotal_) return;
    const auto add = [this](int64_t done, int64_t total) {
        Notice notice(Notice::Kind::TransferProgress);
        notice.bytesDone = done;
        notice.bytesTotal = total;
        Add(std::move(notice));
    };
    // However late the first answer came, a program sees the download start.
    if (!progressTold_ && bytesDone != 0) add(0, bytesTotal);
    // For example, a first answer of 300 of 1000 adds 0 of 1000 and then 300 of 1000.
    add(bytesDone, bytesTotal);
    progressTold_ = true;
    progressDone_ = bytesDone;
    progressTotal_ = bytesTotal;
}

void TZarnikDataNotifications::FileEnded(const std::string& name, int32_t result, const std::string& errorText,
                                         int64_t size) {
    Notice notice(Notice::Kind::FileEnded);
    notice.name = QString::fromStdString(name);
    notice.code = result;
    notice.text = QString::fromStdString(errorText);
    notice.bytesTotal = size;
    Add(std::move(notice));
}

void TZarnikDataNotifications::FilesProgress(int64_t bytesDone, int64_t bytesKnown, int64_t filesEnded,
                                             int64_t filesKnown) {
    const std::array<int64_t, 4> figures{bytesDone, bytesKnown, filesEnded, filesKnown};
    // Four equal figures since the last told are dropped until RequestFinished or Discard resets
    // the memory.
    if (filesProgress_ == figures) return;
    filesProgress_ = figures;
    Notice notice(Notice::Kind::FilesProgress);
    notice.bytesDone = bytesDone;
    notice.bytesTotal = bytesKnown;
    notice.filesEnded = filesEnded;
    notice.filesKnown = filesKnown;
    Add(std::move(notice));
}

// flushScheduled_ and callDepth_ stay as they are, so a flush already posted still runs and finds
// nothing to tell.
void TZarnikDataNotifications::Discard() {
    pending_.clear();
    progressTold_ = false;
    filesProgress_.reset();
}

void TZarnikDataNotifications::EnterCall() { ++callDepth_; }

void TZarnikDataNotifications::LeaveCall() {
    // Adds made during the call could not post a flush, so only the outermost return posts one for
    // them.
    if (--callDepth_ == 0 && !pending_.empty()) ScheduleFlush();
}

void TZarnikDataNotifications::Add(Notice notice) {
    pending_.push_back(std::move(notice));
    ScheduleFlush();
}

void TZarnikDataNotifications::ScheduleFlush() {
    // flushScheduled_ stays true until the posted lambda runs, so any number of Adds before it
    // share one flush.
    if (flushScheduled_ || callDepth_ > 0) return;
    flushScheduled_ = true;
    // One flush per turn of the event loop, whatever arrived before it runs.
    QMetaObject::invokeMethod(
        &notifier_,
        [this, alive = std::weak_ptr<bool>(alive_)] {
            const auto stillAlive = alive.lock();
            if (!stillAlive || !*stillAlive) return;
            // Cleared before flushing, so notices that a slot adds during FlushNow post a further
            // flush.
            flushScheduled_ = false;
            FlushNow();
        },
        Qt::QueuedConnection);
}

void TZarnikDataNotifications::FlushNow() {
    if (callDepth_ > 0) return;  // told when the call has returned
    // A slot may call the control (adding notices), flush again from inside (a wait),
    // or delete it (and us): each notice is taken off the one list as it is told,
    // so that a flush from inside a slot tells the older ones first, and none after
    // we are gone.
    const std::weak_ptr<bool> alive = alive_;
    // Lets the loop see a notifier that a slot deleted.
    QPointer<TZarnikDataControlNotifier> notifier(&notifier_);
    // Both liveness checks come first in each round, so no member is read once a slot has deleted
    // this object.
    while (!alive.expired() && notifier && !pending_.empty()) {
        const Notice notice = std::move(pending_.front());
        pending_.pop_front();
        switch (notice.kind) {
            case Notice::Kind::RequestFinished:
                emit notifier->RequestFinished(notice.flag, notice.code, notice.text);
                break;
            case Notice::Kind::RequestRefused:
                emit notifier->RequestRefused(notice.code, notice.text);
                break;
            case Notice::Kind::ConnectionChanged:
                emit notifier->ConnectionChanged(notice.flag);
                break;
            case Notice::Kind::EntriesQueued:
                emit notifier->EntriesQueued(notice.directories, notice.files);
                break;
            case Notice::Kind::ServerGone:
                emit notifier->ServerGone(notice.text);
                break;
            case Notice::Kind::TransferProgress:
                emit notifier->TransferProgress(notice.bytesDone, notice.bytesTotal);
                break;
            case Notice::Kind::FileEnded:
                emit notifier->FileEnded(notice.name, notice.code, notice.text, notice.bytesTotal);
                break;
            case Notice::Kind::FilesProgress:
                emit notifier->FilesProgress(notice.bytesDone, notice.bytesTotal, notice.filesEnded, notice.filesKnown);
                break;
        }
    }
}
