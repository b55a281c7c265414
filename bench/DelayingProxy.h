// A TCP proxy on 127.0.0.1 that holds everything it forwards for a fixed time in
// each direction, so that a loopback connection has the round trip of a long
// line. Threads of its own; every connection it accepts goes to `targetPort`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class DelayingProxy {
public:
    DelayingProxy(int targetPort, std::chrono::milliseconds oneWay);
    ~DelayingProxy();
    int port() const { return port_; }

private:
    struct Pipe;
    void accept();

    int targetPort_;
    std::chrono::milliseconds oneWay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Pipe>> pipes_;
};

}  // namespace bench
