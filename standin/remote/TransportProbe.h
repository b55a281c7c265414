// Asks the machine's SSH transport for a word while the line's thread waits for
// an SFTP answer, so that a slow answer is told apart from a machine that has gone.
//
// The library's SFTP calls send a request and wait for its answer inside one
// call; the session is not thread-safe, so nobody else may speak on it meanwhile.
// The library lets further descriptors join a session's waits (ssh_event): a
// timer among them calls tick() back on the line's thread, inside any wait, where
// the session may be used, for instance to send keepalive@openssh.com, a global
// request every SSH server answers (if only with a refusal). Used on the line's
// thread alone.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <functional>

class TransportProbe {
public:
    TransportProbe() = default;
    ~TransportProbe() { stop(); }
    TransportProbe(const TransportProbe&) = delete;
    TransportProbe& operator=(const TransportProbe&) = delete;

    // Calls `tick` about every `tickMs` while the line's thread waits in the
    // library on `ssh` (connected). False when the timer cannot be made: the
    // session then works on unwatched.
    bool start(ssh_session ssh, int tickMs, std::function<void()> tick);
    // Before the session goes.
    void stop();

    // Asks the transport for an answer. `wait`: until it comes (or the session's
    // timeout); else only sent, for a tick inside another wait.
    void ask(bool wait);

private:
    static int OnTimer(socket_t fd, int revents, void* self);

    ssh_session ssh_ = nullptr;
    ssh_event event_ = nullptr;
    int timer_ = -1;
    bool ticking_ = false;          // within tick_: a wait inside it calls no further tick
    ssh_counter_struct counter_{};  // the library's count of packets sent
    std::function<void()> tick_;
};
