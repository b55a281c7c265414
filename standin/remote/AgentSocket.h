// The connection to ssh-agent for one login, bounded in time.
//
// libssh talks to the agent with blocking reads and no time limit of its own: an
// agent that takes the connection and never answers would hold the line's thread
// for good. So the socket is connected here, without waiting past the dial's
// deadline, handed to the session (ssh_set_agent_socket), and watched while the
// session uses it: once the deadline passes, or the dial is stopped, it is shut
// down, the library's read ends, and the agent counts as one that has no key.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>

#include "FileDescriptor.h"

namespace AgentSocket {

struct Connected {
    enum class Trouble { None, Silent, Stopped, Other };
    FileDescriptor socket;  // connected, blocking
    Trouble trouble = Trouble::None;
};

// Connects to the agent's socket at `path` (SSH_AUTH_SOCK). Silent: the agent
// took no connection before `deadline`; Other: there is no agent there.
Connected Connect(const QByteArray& path, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& stop);

// While it lives, `socket` is shut down once `deadline` passes or `stop()` says
// so; `expiring` is called first, on the watch's own thread. The socket must
// stay open until the watch is gone.
class Watch {
public:
    Watch(int socket, std::chrono::steady_clock::time_point deadline, std::function<bool()> stop,
          std::function<void()> expiring);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether the deadline passed (not a stop) and the socket was shut down for it.
    bool expired() const;

private:
    void run();

    const int socket_;
    const std::chrono::steady_clock::time_point deadline_;
    const std::function<bool()> stop_;
    const std::function<void()> expiring_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

}  // namespace AgentSocket
