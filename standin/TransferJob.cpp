#include "TransferJob.h"

#include <QDir>
#include <QFileInfo>

#include "ClientLink.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

namespace {
qint32 Failure(uint16_t detail) { return Z::MakeResult(Z::ResultClass::KnownFailure, detail); }
}  // namespace

TransferJob::TransferJob(Order order, const ClientLink& link, const LineTiming& timing, QObject* parent)
    : QObject(parent), order_(std::move(order)), link_(link), timing_(timing) {
    connect(&tick_, &QTimer::timeout, this, &TransferJob::transferStep);
}

TransferJob::~TransferJob() {
    // Destroying an uncommitted QSaveFile removes its temporary file.
    if (target_) target_->cancelWriting();
}

void TransferJob::start() {
    const QFileInfo target(QDir(order_.targetDir).filePath(order_.targetName));
    if (target.isDir() || target.isSymLink()) {
        // Never replaced, whatever the answer: a folder, or a link that could
        // point anywhere.
        QTimer::singleShot(0, this, [this] { end(Failure(Z::Failure::AlreadyExists)); });
        return;
    }
    if (!target.exists()) {
        QTimer::singleShot(0, this, &TransferJob::openFiles);
        return;
    }
    link_.ask(Z::Message::QuestionOverwrite, ServerTexts::OverwriteQuestion(order_.targetName), this,
              [this](qint32 answer) {
                  if (answer == Z::QuestionAnswer) openFiles();
                  else end(Failure(Z::Failure::AlreadyExists));
              });
}

void TransferJob::openFiles() {
    source_.setFileName(order_.sourcePath);
    if (!source_.open(QIODevice::ReadOnly)) return end(Failure(Z::Failure::OpenFailed));
    target_ = std::make_unique<QSaveFile>(QDir(order_.targetDir).filePath(order_.targetName));
    if (!target_->open(QIODevice::WriteOnly)) return end(Failure(Z::Failure::OpenFailed));
    tick_.start(timing_.tickMs);
}

void TransferJob::transferStep() {
    // One buffer for the whole transfer: no fresh memory to touch at every step.
    buffer_.resize(timing_.bytesPerTick);
    const qint64 read = source_.read(buffer_.data(), buffer_.size());
    if (read < 0) return end(Failure(Z::Failure::Transfer));
    if (read > 0 && target_->write(buffer_.constData(), read) != read) return end(Failure(Z::Failure::DiskError));
    done_ += read;
    if (source_.atEnd() || read == 0) completeCopy();
}

void TransferJob::completeCopy() {
    tick_.stop();
    source_.close();
    if (!target_->commit()) return end(Failure(Z::Failure::DiskError));
    target_.reset();
    if (!order_.removeSource) return end(0);
    const QString original = QFileInfo(order_.sourcePath).fileName();
    link_.ask(Z::Message::QuestionOther, ServerTexts::DeleteOriginalQuestion(original), this,
              [this](qint32 answer) {
                  if (answer != Z::QuestionAnswer || QFile::remove(order_.sourcePath)) end(0);
                  else end(Failure(Z::Failure::AccessDenied));
              });
}

void TransferJob::end(qint32 code) {
    tick_.stop();
    source_.close();
    if (target_) {
        target_->cancelWriting();
        target_.reset();
    }
    emit finished(code);
}
