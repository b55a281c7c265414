/*
 * Runs a many-file upload by giving a TreeSink callbacks and relaying what it reports. A stored
 * file (after a Move's original is removed) or a failed one goes into the FileReports batches, and
 * left-out records are re-emitted. The sink's ended call sends the last batch and emits finished()
 * with the reports' first code and text. done_ guards every callback, so nothing follows
 * finished() or stop(). The reports' backlog drives the shared open flag through updateGate().
 */
#include "UploadFilesJob.h"

#include <algorithm>

#include "ClientLink.h"
#include "ServerTexts.h"

UploadFilesJob::UploadFilesJob(Order order, const ClientLink& link, QObject* parent)
    : QObject(parent),
      order_(std::move(order)),
      link_(link),
      reports_(link, [this] { updateGate(); }) {}

UploadFilesJob::~UploadFilesJob() {
    if (!done_) drop();
}

// done_ comes first so any sink callback still queued is ignored; then the reports stop and the
// sink cancels.
void UploadFilesJob::drop() {
    done_ = true;
    reports_.stop();
    if (order_.sink) order_.sink->cancel();
}

void UploadFilesJob::start() {
    started_ = true;
    // Every name counts as a file until it turns out to be a folder.
    order_.shared->filesKnown = order_.names;
    TreeSink::Sink sink;
    sink.stored = [this](const QString& path, qint64 size, const LocalWalk::Original& original) {
        if (!done_) stored(path, size, original);
    };
    sink.failed = [this](const QString& path, qint32 code, const QString& text, qint64 size) {
        if (!done_) ended(path, code, text, size);
    };
    sink.leftOut = [this](const LeftOut::Record& record) {
        if (!done_) emit leftOut(record);
    };
    sink.ended = [this] {
        if (done_) return;
        done_ = true;
        // The last batch goes out before finished(), so the client has every file's end first.
        reports_.send();
        emit finished(reports_.firstCode(), reports_.firstText());
    };
    order_.sink->start(std::move(sink));
}

QList<qlonglong> UploadFilesJob::progress() const {
    const TreeSink::Shared& shared = *order_.shared;
    const qint64 done = shared.bytesDone.load();
    // Known counts never fall below the done counts: with 5 files ended and filesKnown at 4, this
    // reports 5 and 5.
    return {done, std::max(done, shared.bytesKnown.load()), reports_.ended(),
            std::max(reports_.ended(), shared.filesKnown.load())};
}

void UploadFilesJob::stored(const QString& path, qint64 size, const LocalWalk::Original& original) {
    // The station's copy has its final name: only now does a Move's original go.
    const qint32 code = order_.move ? original.remove() : 0;
    // A failed removal reports its code's text followed by the path; the file still counts as
    // ended, with its size.
    ended(path, code,
          code == 0 ? QString() : QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code), path),
          size);
}

void UploadFilesJob::stop() {
    if (done_) return;
    reports_.send();
    drop();
}

void UploadFilesJob::ended(const QString& path, qint32 code, const QString& text, qint64 size) {
    // Those on the line finish; no further file starts.
    if (reports_.add(path, code, text, size) && !order_.goOn) order_.shared->stopStarting = true;
}

void UploadFilesJob::updateGate() {
    const bool open = !reports_.backlogged();
    // exchange() returns the previous value, so wake() is called only when the gate goes from
    // closed to open, and never after the job is done.
    const bool was = order_.shared->open.exchange(open);
    if (open && !was && order_.sink && !done_) order_.sink->wake();
}
