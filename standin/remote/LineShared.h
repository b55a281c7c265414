// What the bus thread and a RemoteLine's own thread share: the session, the
// queue of work, the serial that ties answers to requests, and the watch on
// the line's silence.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>

#include "remote/LineBasics.h"
#include "remote/RemoteLine.h"
#include "remote/RemotePaths.h"
#include "remote/SftpSession.h"

// What the bus thread and the line's thread share. The line's thread owns it
// together with the RemoteLine, and outlives it when it has to finish a step
// that cannot be interrupted (a name lookup).
struct RemoteLine::Shared {
    explicit Shared(const Settings& s) : settings(s), session(settings) {
        session.goOn = [this] {
            answered();
            return !cancelled(running.load());
        };
        session.answered = [this] { answered(); };
    }

    const Settings settings;
    SftpSession session;  // the line's thread only
    RemotePaths paths{session};  // the line's thread only

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool quitting = false;
    RemoteLine* receiver = nullptr;  // null once the line is gone
    int socket = -1;                 // while connected; for breaking the line
    // Through jump hosts: when the first one's connection last brought anything (LineJump.h).
    std::shared_ptr<std::atomic<qint64>> heardThrough;
    QByteArray home;  // a machine by name: the login's home, as the machine spells it

    std::atomic<quint64> serial{0};
    std::atomic<quint64> running{0};  // the serial of the request the line's thread works on
    std::atomic<bool> busy{false};
    std::atomic<qint64> lastAnswerMs{sftpline::NowMs()};  // the last step the line took (the dialling's watch)
    std::atomic<qint64> askedMs{0};  // when the transport was last asked for a word (keepalive)
    std::atomic<int> boundMs{SilenceMs};  // while dialling
    std::atomic<int> batchesOut{0};
    const Watching watching = Watching::FromEnvironment();

    void answered() { lastAnswerMs = sftpline::NowMs(); }
    bool cancelled(quint64 request) {
        std::lock_guard lock(mutex);
        return quitting || serial.load() != request;
    }
    // Wakes a blocked read or write on the line: it fails at once.
    void breakLine() {
        std::lock_guard lock(mutex);
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    }
    void setHeardThrough(std::shared_ptr<std::atomic<qint64>> heard) {
        std::lock_guard lock(mutex);
        heardThrough = std::move(heard);
    }
    void setSocket(int fd) {
        std::lock_guard lock(mutex);
        socket = fd;
    }
    void post(std::function<void(RemoteLine*)> call) {
        std::lock_guard lock(mutex);
        if (!receiver) return;
        RemoteLine* line = receiver;
        QMetaObject::invokeMethod(line, [line, call = std::move(call)] { call(line); }, Qt::QueuedConnection);
    }
    // Calls `call` on the event loop unless the request `request` was cancelled meanwhile.
    void deliver(quint64 request, std::function<void()> call) {
        post([request, call = std::move(call)](RemoteLine* line) {
            if (line->shared_->serial.load() == request && !line->lost_) call();
        });
    }
    void postLost(const QString& why) {
        post([why](RemoteLine* line) { line->loseLine(why); });
    }

    // The watch on the machine once connected (LineWatch.cpp): the line's thread
    // asks the SSH transport for a word whenever it has been silent for a while,
    // while a request waits on the machine (TransportProbe.h) as while idle
    // (keepAlive()); the bus thread's watchdog breaks the line when no answer comes.
    void watchTransport();
    void keepAlive();
    // When the machine last sent anything on the connection (the kernel's count;
    // before it is connected, the last step of the dialling).
    qint64 lastHeardMs();
    bool awaitingAnswer() { return askedMs.load() > lastHeardMs(); }

    static void Run(std::shared_ptr<Shared> shared) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->quitting || !shared->tasks.empty(); });
                if (shared->quitting) break;
                task = std::move(shared->tasks.front());
                shared->tasks.pop_front();
            }
            shared->answered();
            shared->busy = true;
            task();
            shared->busy = false;
            shared->answered();
        }
        shared->setSocket(-1);
        shared->session.close();
    }
};
