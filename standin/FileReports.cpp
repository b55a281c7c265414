/*
 * Collects a request's ended files as FileEnded records and sends them to the client in batches
 * through ClientLink::sendFiles. add() queues one result and either sends at once or arms a
 * single-shot ReportMs timer whose timeout calls send(). unanswered_ counts sends still awaiting
 * their reply and drives backlogged(); backlogChanged_ runs after each change.
 */
#include "FileReports.h"

#include "ClientLink.h"
#include "ServerTexts.h"

FileReports::FileReports(const ClientLink& link, std::function<void()> backlogChanged,
                         QObject* parent)
    : QObject(parent), link_(link), backlogChanged_(std::move(backlogChanged)) {
    timer_.setSingleShot(true);
    timer_.setInterval(ReportMs);
    connect(&timer_, &QTimer::timeout, this, &FileReports::send);
}

bool FileReports::add(const QString& path, qint32 code, const QString& text, qint64 size) {
    ++ended_;
    waiting_.append({path, code,
                     code == 0        ? QString()
                     : text.isEmpty() ? ServerTexts::FailureText(code)
                                      : text,
                     size});
    // Only the first nonzero code is kept, with the text already stored for it, which is the
    // code's own text when none was given.
    const bool first = code != 0 && firstCode_ == 0;
    if (first) {
        firstCode_ = code;
        firstText_ = waiting_.last().text;
    }
    if (waiting_.size() >= BatchReports)
        send();
    else if (!timer_.isActive())
        timer_.start();
    return first;
}

void FileReports::send() {
    timer_.stop();
    if (waiting_.isEmpty()) return;
    ++unanswered_;
    link_.sendFiles(waiting_, this, [this] {
        --unanswered_;
        backlogChanged_();
    });
    waiting_.clear();
    backlogChanged_();
}
