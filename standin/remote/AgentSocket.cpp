/*
 * Connects to an agent's Unix socket without blocking past a deadline, and watches a connected
 * socket on a thread of its own. Connect retries a non-blocking connect every 20 ms until it
 * succeeds, the stop callback says so, or the deadline passes; it then makes the socket blocking.
 * Watch starts its thread in the constructor. The destructor sets done_ under the mutex, wakes the
 * thread and joins it, so run() has returned before any member is destroyed.
 */
#include "remote/AgentSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace AgentSocket {

namespace {
// How often a wait looks whether it was stopped.
constexpr std::chrono::milliseconds Glance(100);
}  // namespace

Connected Connect(const QByteArray& path, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& stop) {
    Connected connected;
    connected.trouble = Connected::Trouble::Other;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL; since `address` is zero-initialised,
    // memcpy leaves that NUL in place.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) return connected;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return connected;
    // A listener whose queue is full makes a blocking connect wait: this one
    // asks again until the deadline.
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        // EAGAIN on a Unix socket means the listener's queue is full, so the connect is tried
        // again. Any other error, such as a missing or refused socket, is reported as Other.
        if (errno != EAGAIN && errno != EINTR) return connected;
        if (stop()) {
            connected.trouble = Connected::Trouble::Stopped;
            return connected;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            connected.trouble = Connected::Trouble::Silent;
            return connected;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    connected.socket = std::move(fd);
    connected.trouble = Connected::Trouble::None;
    return connected;
}

Watch::Watch(int socket, std::chrono::steady_clock::time_point deadline, std::function<bool()> stop,
             std::function<void()> expiring)
    : socket_(socket), deadline_(deadline), stop_(std::move(stop)), expiring_(std::move(expiring)) {
    thread_ = std::thread([this] { run(); });
}

Watch::~Watch() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool Watch::expired() const {
    std::lock_guard lock(mutex_);
    return expired_;
}

void Watch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // done_ is checked before the deadline, so a destructor that has already run stops the
        // watch without a shutdown.
        if (done_) return;
        const bool late = now >= deadline_;
        if (late || stop_()) {
            expired_ = late;
            // expiring_ runs while mutex_ is held, so calling expired() from it would lock the
            // same non-recursive mutex again on this thread.
            if (late && expiring_) expiring_();
            ::shutdown(socket_, SHUT_RDWR);
            return;
        }
        // The wait lasts at most 100 ms, so stop_ is polled at that rate; with the deadline 30 ms
        // away, it waits only 30 ms. notify_all from the destructor ends the wait early.
        wake_.wait_until(lock, std::min(deadline_, now + Glance));
    }
}

}  // namespace AgentSocket
