// DemoWaitLoop: how a run of ZarnikDemo waits for the transfer control. It
// handles one message per pass, or blocks until one arrives (never spins; the
// window's one-second timer wakes it at the latest), until the control is no
// longer busy. An abort request ends the wait: the control is asked to stop and
// messages are handled until it is idle, for at most a grace period.
//
// The run supplies what the loop looks at and acts on; the loop holds no state
// between waits. UI thread only.
#pragma once

#include <functional>

class DemoWaitLoop {
public:
    struct Hooks {
        std::function<bool()> isBusy;          // the control's IsBusy
        std::function<bool()> abortRequested;  // the abort request (FAbort)
        std::function<void()> showElapsed;     // at the start of each pass
        std::function<void()> beforeHandling;  // before each message is handled
        std::function<void()> requestAbort;    // logs the abort and asks the control to stop
    };
    enum class Result { Ready, Aborted };

    explicit DemoWaitLoop(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The passes: the first always runs, even when the control is idle on entry.
    // Aborted once the abort request was acted on, after at most `abortGraceMs` of
    // waiting for the control to stop.
    Result WaitUntilReady(int abortGraceMs) const;
    // Handles what is pending, or blocks until something arrives.
    void HandleOneMessage() const;

private:
    Hooks hooks_;
};
