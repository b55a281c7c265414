/*
 * Uploads one local file. start() opens it through LocalWalk and asks about overwriting only when
 * the sink reports an existing target. store() hands the descriptor to the FileSink; a Move then
 * asks before removing the local original. Every path ends in end(), whose ended_ flag allows one
 * finished() and which cancels the sink on failure.
 */
#include "UploadJob.h"

#include <algorithm>

#include <QTimer>

#include "ClientLink.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using ResultCodes::Failure;

UploadJob::UploadJob(Order order, const ClientLink& link, QObject* parent)
    : QObject(parent), order_(std::move(order)), link_(link) {}

UploadJob::~UploadJob() {
    // With ended_ set, any end() still reached does nothing; cancel() leaves nothing on the
    // station.
    ended_ = true;
    order_.sink->cancel();
}

qint64 UploadJob::bytesTotal() const {
    // Never below bytes done: opened at 1000 bytes with 1200 arrived, this gives 1200. Before
    // opening it is bytesDone() alone.
    return std::max<qint64>(opened_ ? local_.original.status.st_size : 0, bytesDone());
}

void UploadJob::start() {
    local_ = LocalWalk::OpenFile(order_.localDir, order_.name);
    if (local_.code != 0) {
        // finished() comes from the event loop, after start() has returned.
        QTimer::singleShot(0, this, [this] { end(local_.code, local_.text); });
        return;
    }
    opened_ = true;
    if (!order_.sink->targetExists()) {
        // Deferred even here, so finished() is never emitted inside start().
        QTimer::singleShot(0, this, [this] { store(false); });
        return;
    }
    link_.ask(Z::Message::QuestionOverwrite, ServerTexts::OverwriteQuestion(order_.name), this,
              [this](qint32 answer) {
                  if (answer == Z::QuestionAnswer)
                      store(true);
                  else
                      end(Failure(Z::Failure::AlreadyExists));
              });
}

void UploadJob::store(bool replace) {
    storing_ = true;
    const QString shown = LocalWalk::Joined(order_.localDir, order_.name);
    // The descriptor moves into the sink; local_.original stays for the later removal.
    order_.sink->store(std::move(local_.file), shown, local_.original.status, replace, this,
                       [this](qint32 code, const QString& text) {
                           // Cleared before the question, so isTransferring() is false while the
                           // client answers.
                           storing_ = false;
                           if (code != 0) return end(code, text);
                           if (!order_.move) return end(0);
                           askToRemoveOriginal();
                       });
}

void UploadJob::askToRemoveOriginal() {
    // Only now: the station's copy has its final name.
    link_.ask(Z::Message::QuestionOther, ServerTexts::DeleteOriginalQuestion(order_.name), this,
              [this](qint32 answer) {
                  // Declining keeps the original; the Move still ends with 0.
                  if (answer != Z::QuestionAnswer) return end(0);
                  // A failed removal ends with its code and the local path, while the station's
                  // copy stays.
                  const qint32 code = local_.original.remove();
                  end(code, code == 0 ? QString()
                                      : QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code),
                                                                    LocalWalk::Joined(order_.localDir, order_.name)));
              });
}

void UploadJob::end(qint32 code, const QString& text) {
    if (ended_) return;
    ended_ = true;
    storing_ = false;
    // Only a failure cancels the sink; with 0 the station's copy is already in place.
    if (code != 0) order_.sink->cancel();
    emit finished(code, text);
}
