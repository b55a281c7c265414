/*
 * Adds a periodic timerfd to a libssh event together with the session, so that the timer's
 * callback runs tick_ on the line's thread while that thread waits in the library. start wires up
 * the timer, the event and the library's packet counter; stop removes them again and must run
 * before the session goes. ask uses the counter to tell whether a keepalive call really sent a
 * packet.
 */
#include "remote/TransportProbe.h"

#include <libssh/server.h>  // ssh_send_keepalive: a global request, for either side
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

bool TransportProbe::start(ssh_session ssh, int tickMs, std::function<void()> tick) {
    // Stops any earlier watch first, so start may be called again on the same probe.
    stop();
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) return false;
    // Example: tickMs 1500 gives 1 s and 500000000 ns, used both as the first expiry and as the
    // interval.
    const timespec every{tickMs / 1000, (tickMs % 1000) * 1000000L};
    const itimerspec schedule{every, every};
    ssh_event event = ssh_event_new();
    if (!event || ::timerfd_settime(timer, 0, &schedule, nullptr) != 0 ||
        ssh_event_add_session(event, ssh) != SSH_OK ||
        ssh_event_add_fd(event, timer, POLLIN, &TransportProbe::OnTimer, this) != SSH_OK) {
        if (event) {
            ssh_event_remove_session(event, ssh);
            ssh_event_free(event);
        }
        ::close(timer);
        return false;
    }
    ssh_ = ssh;
    event_ = event;
    timer_ = timer;
    tick_ = std::move(tick);
    counter_ = {};
    // From here on the library counts packets into counter_, which ask compares before and after
    // each keepalive call.
    ssh_set_counters(ssh_, nullptr, &counter_);
    return true;
}

void TransportProbe::stop() {
    if (!event_) return;
    // The counter is detached before the event is freed, so the library no longer writes into
    // counter_.
    ssh_set_counters(ssh_, nullptr, nullptr);
    ssh_event_remove_fd(event_, timer_);
    ssh_event_remove_session(event_, ssh_);
    ssh_event_free(event_);
    ::close(timer_);
    event_ = nullptr;
    timer_ = -1;
    ssh_ = nullptr;
    tick_ = nullptr;
}

int TransportProbe::OnTimer(socket_t fd, int, void* self) {
    uint64_t expirations = 0;
    // Drains the non-blocking timer until read fails; otherwise it would stay readable and fire
    // again at once.
    while (::read(fd, &expirations, sizeof expirations) > 0) {
    }
    auto* probe = static_cast<TransportProbe*>(self);
    // ticking_ blocks re-entry while a tick is still waiting inside the library.
    if (probe->ticking_ || !probe->tick_) return 0;
    probe->ticking_ = true;
    probe->tick_();
    probe->ticking_ = false;
    return 0;
}

void TransportProbe::ask(bool wait) {
    if (!ssh_) return;
    // The library keeps one global request's state: a call first collects the
    // answer to an earlier keepalive, if one came, and sends nothing. Then the
    // second call asks.
    if (!wait) ssh_set_blocking(ssh_, 0);
    const uint64_t sent = counter_.out_packets;
    ssh_send_keepalive(ssh_);
    // An unchanged packet count means the first call only collected an earlier answer, so a second
    // call sends the request.
    if (counter_.out_packets == sent) ssh_send_keepalive(ssh_);
    if (!wait) ssh_set_blocking(ssh_, 1);
}
