/*
 * Runs a loopback TCP relay that adds a fixed one-way delay to each direction of every accepted
 * connection. The constructor binds a listener on a kernel-chosen port and starts an acceptor
 * thread. For each client it connects to the target port and makes two Pipes, one per direction,
 * each with a reader thread and a writer thread sharing a mutex-guarded queue of timestamped
 * chunks. The destructor stops the acceptor first, then destroys the Pipes, which join their
 * threads, and only then closes the sockets.
 */
#include "DelayingProxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 if the connect fails, so the caller can drop the client.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Turns off Nagle's algorithm so small writes are not held back, which would add to the intended
// delay.
void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// One direction of one connection: what is read from `from` is written to `to`
// once it has waited `oneWay`.
struct DelayingProxy::Pipe {
    struct Chunk {
        Clock::time_point due;
        std::vector<char> data;
    };
    int from, to;
    std::chrono::milliseconds oneWay;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Chunk> chunks;
    bool ended = false;
    std::thread reader, writer;

    Pipe(int f, int t, std::chrono::milliseconds delay) : from(f), to(t), oneWay(delay) {
        // The reader stamps each chunk with its arrival time plus the delay, so the delay is fixed
        // per chunk and does not build up over time.
        reader = std::thread([this] {
            std::vector<char> buffer(256 * 1024);
            for (;;) {
                const ssize_t n = ::read(from, buffer.data(), buffer.size());
                std::lock_guard lock(mutex);
                // A read of 0 (EOF) or an error ends the pipe; `ended` lets the writer drain what
                // is queued and then stop.
                if (n <= 0) {
                    ended = true;
                    wake.notify_all();
                    return;
                }
                chunks.push_back({Clock::now() + oneWay, std::vector<char>(buffer.begin(), buffer.begin() + n)});
                wake.notify_all();
            }
        });
        writer = std::thread([this] {
            for (;;) {
                Chunk chunk;
                {
                    std::unique_lock lock(mutex);
                    // Wakes when data arrives or the reader ends; the queue is checked first, so
                    // queued chunks are still sent after EOF.
                    wake.wait(lock, [&] { return ended || !chunks.empty(); });
                    if (chunks.empty()) break;
                    chunk = std::move(chunks.front());
                    chunks.pop_front();
                }
                // Uses an absolute deadline: chunks read at 0 and 10 ms with a 25 ms delay go out
                // at 25 and 35 ms, not at 25 and 60 ms.
                std::this_thread::sleep_until(chunk.due);
                for (size_t done = 0; done < chunk.data.size();) {
                    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
                    const ssize_t n = ::send(to, chunk.data.data() + done, chunk.data.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) {
                        ::shutdown(from, SHUT_RDWR);
                        return;
                    }
                    done += static_cast<size_t>(n);
                }
            }
            ::shutdown(to, SHUT_WR);
        });
    }
    // The shutdowns unblock read, send and wait so that both joins return.
    ~Pipe() {
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        if (reader.joinable()) reader.join();
        if (writer.joinable()) writer.join();
    }
};

DelayingProxy::DelayingProxy(int targetPort, std::chrono::milliseconds oneWay)
    : targetPort_(targetPort), oneWay_(oneWay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    // Port 0 in the zeroed address let the kernel pick a free port, which is read back here.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept(); });
}

DelayingProxy::~DelayingProxy() {
    // Setting the flag and shutting the listener down stops the acceptor within one 200 ms poll.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before taking the mutex, so no Pipe is added after the list is cleared.
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    std::vector<int> fds;
    // Each connection has two Pipes with swapped ends, so collecting every `from` closes each
    // socket exactly once.
    for (const auto& pipe : pipes_) fds.push_back(pipe->from);
    // Sockets are closed only after the joins, so no thread can use a closed descriptor number.
    pipes_.clear();  // joins every thread
    for (const int fd : fds) ::close(fd);
}

void DelayingProxy::accept() {
    while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        // The timeout keeps `stopping_` checked even when nobody connects.
        if (::poll(&wait, 1, 200) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = Connect(targetPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        NoDelay(client);
        NoDelay(server);
        std::lock_guard lock(mutex_);
        pipes_.push_back(std::make_shared<Pipe>(client, server, oneWay_));
        pipes_.push_back(std::make_shared<Pipe>(server, client, oneWay_));
    }
}

}  // namespace bench
