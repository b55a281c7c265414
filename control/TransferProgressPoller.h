// The running download's progress: GetInfo 0x700, asked about four times a second
// from the event loop while the download runs, without waiting for the answer.
// One question at a time: a server slow to answer holds up neither the program
// nor the download's own end. Answers that come after polling stopped are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QTimer>
#include <QVariantList>

class TransferProgressPoller {
public:
    // Sends GetInfo 0x700 without waiting; the answer's out-values, or nothing
    // when the call failed, go to the function given, from the event loop.
    using Ask = std::function<void(std::function<void(std::optional<QVariantList> outs)> answer)>;

    // `running` says whether the download's request still runs; `report` tells
    // the bytes done and total.
    TransferProgressPoller(Ask ask, std::function<bool()> running, std::function<void(int64_t, int64_t)> report);

    // Polls from now on, and once at once, so that a program sees the download start.
    void start();
    // Every answer still on its way is for a download that has ended.
    void stop();
    // The server has reported the download's success: its last progress is asked
    // once more (a file that arrived between two polls has told none), told when
    // complete, and then `ended` is called, unless polling was stopped or started
    // again meanwhile or the download no longer runs.
    void askFinal(std::function<void()> ended);

private:
    void poll();

    Ask ask_;
    std::function<bool()> running_;
    std::function<void(int64_t, int64_t)> report_;
    QTimer timer_;
    int run_ = 0;  // changes whenever polling starts or stops
    bool asking_ = false;  // a question is on its way
    // Expires with the poller: an answer may come after it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
