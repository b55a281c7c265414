#include "RequestRunner.h"

#include "ClientLink.h"
#include "ManyFilesJob.h"
#include "ServerTexts.h"
#include "TransferJob.h"
#include "UploadFilesJob.h"
#include "UploadJob.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

RequestRunner::RequestRunner(const ClientLink& link, QObject* parent) : QObject(parent), link_(link) {
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, [this] {
        dialling_ = false;
        // The work may finish at once and so forget work_: run a copy.
        const std::function<void()> work = work_;
        if (work) work();
    });
}

RequestRunner::~RequestRunner() { shutDown(); }

qint32 RequestRunner::statusBits() const {
    qint32 bits = 0;
    if (running_) bits |= Z::StatusBit::RequestRunning;
    if (dialling_) bits |= Z::StatusBit::Dialling;
    if (const TransferJob* job = transfer(); job && job->isTransferring()) bits |= TransferringBit;
    if (const ManyFilesJob* job = manyFiles(); job && job->isTransferring()) bits |= TransferringBit;
    if (const UploadJob* job = upload(); job && job->isTransferring()) bits |= TransferringBit;
    if (const UploadFilesJob* job = uploadFiles(); job && job->isTransferring()) bits |= TransferringBit;
    return bits;
}

void RequestRunner::start(const QString& what, qint16 completionMessage, int delayMs,
                          std::function<void()> work, bool dialling) {
    what_ = what;
    completionMessage_ = completionMessage;
    arrived_.reset();
    work_ = std::move(work);
    running_ = true;
    dialling_ = dialling;
    // Even with no delay the work runs from the event loop, after the method's reply.
    delay_.start(delayMs);
}

void RequestRunner::finish(qint32 code, const QString& text) {
    if (!running_) return;
    const qint16 message = completionMessage_;
    const QString what = what_;
    if (const TransferJob* job = transfer(); job && code == 0 && job->sizeKnown())
        arrived_ = QList<qlonglong>{job->bytesTotal(), job->bytesTotal()};
    if (const UploadJob* job = upload(); job && code == 0 && job->sizeKnown())
        arrived_ = QList<qlonglong>{job->bytesTotal(), job->bytesTotal()};
    if (auto* files = qobject_cast<ManyFilesJob*>(job_.data())) {
        // Every file that ended is told before the request's end, also when the
        // line broke under it.
        files->stop(code);
        arrived_ = files->progress();
    }
    if (auto* files = qobject_cast<UploadFilesJob*>(job_.data())) {
        files->stop();
        arrived_ = files->progress();
    }
    forgetRequest();
    link_.post(message, code,
               code == 0 ? QVariant() : QVariant(text.isEmpty() ? ServerTexts::FailureText(code) : text));
    emit finished(what, code);
}

const TransferJob* RequestRunner::transfer() const { return qobject_cast<const TransferJob*>(job_.data()); }

const ManyFilesJob* RequestRunner::manyFiles() const { return qobject_cast<const ManyFilesJob*>(job_.data()); }

const UploadJob* RequestRunner::upload() const { return qobject_cast<const UploadJob*>(job_.data()); }

const UploadFilesJob* RequestRunner::uploadFiles() const { return qobject_cast<const UploadFilesJob*>(job_.data()); }

void RequestRunner::adopt(QObject* job) {
    if (job_) job_->deleteLater();
    job_ = job;
}

bool RequestRunner::abort() {
    if (!running_) return false;
    // The files that ended are told before the completion; then the job goes, and
    // with it any partial file.
    const qint32 aborted = Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::Aborted);
    if (auto* files = qobject_cast<ManyFilesJob*>(job_.data())) files->stop(aborted);
    if (auto* files = qobject_cast<UploadFilesJob*>(job_.data())) files->stop();
    delete job_.data();
    finish(aborted);
    return true;
}

void RequestRunner::shutDown() {
    delete job_.data();
    forgetRequest();
}

void RequestRunner::forgetRequest() {
    delay_.stop();
    work_ = nullptr;
    running_ = false;
    dialling_ = false;
    // A job that ended the request by itself has cleaned up already; it may still
    // be on its own call stack, so it goes later.
    if (job_) {
        job_->disconnect(this);
        job_->deleteLater();
        job_ = nullptr;
    }
}
