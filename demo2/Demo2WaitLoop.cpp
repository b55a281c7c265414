#include "Demo2WaitLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

void Demo2WaitLoop::WaitMessage() {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

void Demo2WaitLoop::DoEvents() { QCoreApplication::processEvents(); }

Demo2WaitLoop::Result Demo2WaitLoop::WaitUntilReady() const {
    // Sleeping is only right while the component is busy: an idle one sends nothing
    // that would wake the wait, which would then never end.
    bool busy = hooks_.isBusy();
    for (;;) {
        hooks_.showElapsed();
        if (busy) WaitMessage();
        DoEvents();
        if (hooks_.abortRequested()) {
            hooks_.requestAbort();
            busy = hooks_.isBusy();  // the stop may already have come during the call
            do {
                if (busy) WaitMessage();
                DoEvents();
                busy = hooks_.isBusy();
            } while (busy);
            return Result::Aborted;
        }
        busy = hooks_.isBusy();
        if (!busy) return Result::Ready;
    }
}
