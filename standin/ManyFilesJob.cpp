#include "ManyFilesJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ClientLink.h"
#include "LocalFileErrors.h"
#include "LocalTemporaries.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

namespace {

const qint32 FlushFailed = ResultCodes::Failure(Z::Failure::DiskError);

}  // namespace

ManyFilesJob::ManyFilesJob(Order order, const ClientLink& link, QObject* parent)
    : QObject(parent),
      order_(std::move(order)),
      link_(link),
      reports_(link, [this] { updateGate(); }) {
    batchTimer_.setSingleShot(true);
    batchTimer_.setInterval(BatchMs);
    connect(&batchTimer_, &QTimer::timeout, this, &ManyFilesJob::flushBatch);
}

ManyFilesJob::~ManyFilesJob() {
    if (!done_) drop();
}

void ManyFilesJob::drop() {
    done_ = true;
    batchTimer_.stop();
    reports_.stop();
    // The source leaves nothing of the files it has; the files here go with their
    // temporaries, also those whose flush still runs (it holds a descriptor of its
    // own, and an unnamed file goes with its last one).
    if (order_.source) order_.source->cancel();
    collecting_.files.clear();
    flushing_.clear();
    removing_.clear();
    if (order_.local) order_.local->removeMadeFolders();
}

void ManyFilesJob::start() {
    started_ = true;
    // Every name counts as a file until it turns out to be a folder.
    order_.shared->filesKnown = order_.names;
    // A source stopped says nothing more; should a word be on its way, it goes nowhere.
    TreeSource::Sink sink;
    sink.written = [this](TreeSource::Written file) {
        if (!done_) written(std::move(file));
    };
    sink.failed = [this](const QString& path, qint32 code, const QString& text, qint64 size) {
        if (!done_) ended(path, code, text, size);
    };
    sink.leftOut = [this](const LeftOut::Record& record) { leftOut_.merge(record); };
    sink.ended = [this] {
        if (done_) return;
        sourceEnded_ = true;
        // Nothing more comes to wait for: the last files are flushed now.
        if (!collecting_.files.empty()) flushBatch();
        finishWhenDone();
    };
    order_.source->start(std::move(sink));
}

QList<qlonglong> ManyFilesJob::progress() const {
    const TreeSource::Shared& shared = *order_.shared;
    const qint64 done = shared.bytesDone.load();
    return {done, std::max(done, shared.bytesKnown.load()), reports_.ended(),
            std::max(reports_.ended(), shared.filesKnown.load())};
}

void ManyFilesJob::written(TreeSource::Written file) {
    ++unplaced_;
    collecting_.bytes += file.size;
    collecting_.files.push_back(std::move(file));
    updateGate();
    if (collecting_.files.size() >= BatchFiles || collecting_.bytes >= BatchBytes)
        flushBatch();
    else if (!batchTimer_.isActive())
        batchTimer_.start();
}

void ManyFilesJob::flushBatch() {
    batchTimer_.stop();
    if (collecting_.files.empty()) return;
    // Further files wait while the pool is busy with this request's: they join
    // the next batch, which then brings more to the disk in one go.
    if (flushing_.size() >= FlushesAtOnce) return;
    const int id = nextBatch_++;
    Batch& batch = flushing_[id] = std::move(collecting_);
    collecting_ = Batch();
    std::vector<LocalTemporaries::OnDevice> files;
    files.reserve(batch.files.size());
    for (const TreeSource::Written& file : batch.files)
        files.push_back({file.temporary->fd(), file.temporary->device()});
    LocalTemporaries::FlushTogether(
        files, this,
        [this, id](const LocalTemporaries::FlushErrors& errors) { flushed(id, errors); });
}

void ManyFilesJob::flushed(int id, const LocalTemporaries::FlushErrors& errors) {
    const auto found = flushing_.find(id);
    if (found == flushing_.end()) return;
    // The batch stays among those flushing while its files are named: a removal
    // answered at once cannot end the request before the last of them.
    for (TreeSource::Written& file : found->second.files)
        place(file, LocalTemporaries::FlushErrorOf(errors, file.temporary->device()));
    flushing_.erase(found);
    // What came while this batch was flushed goes next, together.
    if (!collecting_.files.empty()) flushBatch();
    updateGate();
    finishWhenDone();
}

void ManyFilesJob::place(TreeSource::Written& file, int flushError) {
    --unplaced_;
    if (flushError != 0)
        return ended(file.path, FlushFailed,
                     LocalFileErrors::Text(FlushFailed, file.temporary->shown(), flushError,
                                           LocalFileErrors::Access::Write),
                     file.size);
    const LocalTree::Failure failure =
        order_.local->place(*file.temporary, file.original ? &*file.original : nullptr);
    file.temporary.reset();
    if (failure) return ended(file.path, failure.code, failure.text, file.size);
    if (!order_.move || !file.removeOriginal) return ended(file.path, 0, QString(), file.size);
    const int removal = nextRemoval_++;
    removing_[removal] = {file.path, file.size};
    file.removeOriginal(this, [this, removal](qint32 code, const QString& text) {
        const auto found = removing_.find(removal);
        if (found == removing_.end()) return;
        const auto [path, size] = found->second;
        removing_.erase(found);
        ended(path, code,
              code == 0 || !text.isEmpty()
                  ? text
                  : QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code), path),
              size);
        finishWhenDone();
    });
}

void ManyFilesJob::stop(qint32 code) {
    if (done_) return;
    for (const auto& [removal, file] : removing_)
        ended(file.first, code,
              QStringLiteral(
                  "%1: %2 ist vollständig angekommen, das Original wurde vielleicht nicht gelöscht")
                  .arg(ServerTexts::FailureText(code), file.first),
              file.second);
    removing_.clear();
    reports_.send();
    drop();
}

void ManyFilesJob::ended(const QString& path, qint32 code, const QString& text, qint64 size) {
    // Those on the line finish; no further file starts.
    if (reports_.add(path, code, text, size) && !order_.goOn) order_.shared->stopStarting = true;
}

void ManyFilesJob::updateGate() {
    const bool open = unplaced_ < MaxUnplaced && !reports_.backlogged();
    const bool was = order_.shared->open.exchange(open);
    if (open && !was && order_.source) order_.source->wake();
}

void ManyFilesJob::finishWhenDone() {
    if (done_ || !sourceEnded_ || !collecting_.files.empty() || !flushing_.empty() ||
        !removing_.empty())
        return;
    done_ = true;
    order_.source->release();
    reports_.send();
    if (!leftOut_.isEmpty()) emit leftOut(leftOut_);
    emit finished(reports_.firstCode(), reports_.firstText());
}
