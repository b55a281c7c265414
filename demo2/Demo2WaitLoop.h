// Demo2WaitLoop: how a run of ZarnikDemo2 waits while its control component is
// busy. It never spins and uses no timer: each pass shows the elapsed time, then,
// while the component is busy, sleeps until the next event arrives (WaitMessage)
// and processes all pending events (DoEvents). An idle component sends nothing
// that would wake the wait, so the loop sleeps only while it is busy. An abort
// request ends the wait once the component has stopped.
//
// The run supplies what the loop looks at and acts on; a hook may raise, which
// ends the wait. The loop holds no state between waits. UI thread only.
#pragma once

#include <functional>

class Demo2WaitLoop {
public:
    struct Hooks {
        std::function<bool()> isBusy;          // the component's IsBusy
        std::function<bool()> abortRequested;  // the abort request (FAbort)
        std::function<void()> showElapsed;     // at the start of each pass
        std::function<void()> requestAbort;    // logs the abort and asks the component to stop
    };
    enum class Result { Ready, Aborted };

    explicit Demo2WaitLoop(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The passes; the first always runs. Aborted once the abort request was acted
    // on and the component is idle again.
    Result WaitUntilReady() const;

    // Sleeps until an event arrives (posted events count) and handles it.
    static void WaitMessage();
    // Processes all pending events.
    static void DoEvents();

private:
    Hooks hooks_;
};
