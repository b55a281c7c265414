// The running transfer's progress: GetInfo 0x700, asked about four times a second
// from the event loop while the transfer runs, without waiting for the answer.
// One question at a time: a server slow to answer holds up neither the program
// nor the transfer's own end. Answers that come after polling stopped are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QTimer>
#include <QVariantList>

// What one answer to GetInfo 0x700 tells: the bytes, and for a request of many
// files also the files (ended, known).
struct TransferFigures {
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    std::optional<std::pair<int64_t, int64_t>> files;
};

class TransferProgressPoller {
public:
    // Sends GetInfo 0x700 without waiting; the answer's out-values, or nothing
    // when the call failed, go to the function given, from the event loop.
    using Ask = std::function<void(std::function<void(std::optional<QVariantList> outs)> answer)>;

    // `running` says whether the transfer's request still runs; `report` tells
    // what the server answered.
    TransferProgressPoller(Ask ask, std::function<bool()> running, std::function<void(const TransferFigures&)> report);

    // Polls from now on, and once at once, so that a program sees the transfer start.
    void start();
    // Every answer still on its way is for a transfer that has ended.
    void stop();
    // The server has reported the download's success: its last progress is asked
    // once more (a file that arrived between two polls has told none), told when
    // complete, and then `ended` is called, unless polling was stopped or started
    // again meanwhile or the download no longer runs.
    void askFinal(std::function<void()> ended);

    // The figures of an answer to GetInfo 0x700: nothing when the server cannot
    // tell (the call failed, an unknown code), an empty optional when it tells
    // nothing this time (the empty array: nothing on the line; any other form),
    // else two numbers (bytes) or four (and files), none negative and none done
    // above its total.
    static std::optional<std::optional<TransferFigures>> FiguresOf(const std::optional<QVariantList>& outs);

private:
    void poll();

    Ask ask_;
    std::function<bool()> running_;
    std::function<void(const TransferFigures&)> report_;
    QTimer timer_;
    int run_ = 0;  // changes whenever polling starts or stops
    bool asking_ = false;  // a question is on its way
    // Expires with the poller: an answer may come after it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
