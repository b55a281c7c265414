/*
 * Turns SIGINT into a Qt signal. The handler sets a flag and writes one byte into a non-blocking
 * pipe, and a socket notifier on the pipe's read end drains it and emits Arrived from the event
 * loop. The pipe and the flag are file-wide, shared by every Interrupt.
 */
#include "Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace cli {

namespace {

int pipeFds[2] = {-1, -1};
volatile sig_atomic_t requested = 0;

void OnSigInt(int) {
    // The flag lets Requested answer true even before the event loop has run.
    requested = 1;
    // The next SIGINT ends the program.
    ::signal(SIGINT, SIG_DFL);
    const char byte = 1;
    // errno is saved because the write may change it under the code the signal interrupted.
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

Interrupt::Interrupt() {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
        }
        // Disabled after the first byte, so Arrived is emitted only once.
        notifier_->setEnabled(false);
        emit Arrived();
    });
    struct sigaction action {};
    action.sa_handler = OnSigInt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a password prompt's read returns with EINTR
    ::sigaction(SIGINT, &action, nullptr);
}

Interrupt::~Interrupt() {
    ::signal(SIGINT, SIG_DFL);
    delete notifier_;
    for (int& fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool Interrupt::Requested() const { return requested != 0; }

}  // namespace cli
