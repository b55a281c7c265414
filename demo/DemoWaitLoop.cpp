#include "DemoWaitLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

void DemoWaitLoop::HandleOneMessage() const {
    if (hooks_.beforeHandling) hooks_.beforeHandling();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

DemoWaitLoop::Result DemoWaitLoop::WaitUntilReady(int abortGraceMs) const {
    do {
        hooks_.showElapsed();
        HandleOneMessage();
        if (hooks_.abortRequested()) {
            hooks_.requestAbort();
            // The server gets its time to stop; one that never reports back must
            // not keep the run (and a closed window's program) alive for ever.
            const QDeadlineTimer grace(abortGraceMs);
            do {
                HandleOneMessage();
            } while (hooks_.isBusy() && !grace.hasExpired());
            return Result::Aborted;
        }
    } while (hooks_.isBusy());
    return Result::Ready;
}
