#include "UploadFilesJob.h"

#include <algorithm>

#include "ClientLink.h"
#include "ServerTexts.h"

UploadFilesJob::UploadFilesJob(Order order, const ClientLink& link, QObject* parent)
    : QObject(parent), order_(std::move(order)), link_(link) {
    reportTimer_.setSingleShot(true);
    reportTimer_.setInterval(ReportMs);
    connect(&reportTimer_, &QTimer::timeout, this, &UploadFilesJob::sendReports);
}

UploadFilesJob::~UploadFilesJob() {
    if (!done_) drop();
}

void UploadFilesJob::drop() {
    done_ = true;
    reportTimer_.stop();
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
        sendReports();
        emit finished(firstCode_, firstText_);
    };
    order_.sink->start(std::move(sink));
}

QList<qlonglong> UploadFilesJob::progress() const {
    const TreeSink::Shared& shared = *order_.shared;
    const qint64 done = shared.bytesDone.load();
    return {done, std::max(done, shared.bytesKnown.load()), filesEnded_,
            std::max(filesEnded_, shared.filesKnown.load())};
}

void UploadFilesJob::stored(const QString& path, qint64 size, const LocalWalk::Original& original) {
    // The station's copy has its final name: only now does a Move's original go.
    const qint32 code = order_.move ? original.remove() : 0;
    ended(path, code, code == 0 ? QString() : QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code), path), size);
}

void UploadFilesJob::stop() {
    if (done_) return;
    sendReports();
    drop();
}

void UploadFilesJob::ended(const QString& path, qint32 code, const QString& text, qint64 size) {
    ++filesEnded_;
    reports_.append({path, code, code == 0 ? QString() : text.isEmpty() ? ServerTexts::FailureText(code) : text, size});
    if (code != 0 && firstCode_ == 0) {
        firstCode_ = code;
        firstText_ = reports_.last().text;
        // Those on the line finish; no further file starts.
        if (!order_.goOn) order_.shared->stopStarting = true;
    }
    if (reports_.size() >= BatchReports)
        sendReports();
    else if (!reportTimer_.isActive())
        reportTimer_.start();
}

void UploadFilesJob::sendReports() {
    reportTimer_.stop();
    if (reports_.isEmpty()) return;
    ++unanswered_;
    link_.sendFiles(reports_, this, [this] {
        --unanswered_;
        updateGate();
    });
    reports_.clear();
    updateGate();
}

void UploadFilesJob::updateGate() {
    const bool open = unanswered_ < UnansweredReports;
    const bool was = order_.shared->open.exchange(open);
    if (open && !was && order_.sink && !done_) order_.sink->wake();
}
