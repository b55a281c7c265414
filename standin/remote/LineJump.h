// The way to a machine through jump hosts (ProxyJump), dialled by the line
// itself as it dials the machine: each host over TCP (TcpDial, the first) or
// over the one before, its key checked against known_hosts (HostKeys, never
// learnt), its login by key or agent (LineLogin, no password), all within the
// dial's Timeout=. The last one opens a channel to the machine
// (direct-tcpip, as `ssh -W` does), and a relay of the hop's own (a thread with
// libssh's connectors, as libssh's own ProxyJump in later versions) carries it
// to one end of a socket pair; the line's SSH session gets the other end, as it
// would get a TCP socket.
//
// No process is started (no `ssh` on the PATH is needed or asked), and what the
// line's watch needs, when the machine last said anything, is the first hop's
// TCP connection as the kernel counts it: its relay publishes it.
//
// A relay ends, closing its session and the connections before it, when its
// channel closes or the line's end of the pair is closed or shut down.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "FileDescriptor.h"
#include "remote/RemoteLine.h"

namespace LineJump {

struct Asked {
    std::vector<RemoteLine::Settings::Hop> hops;
    QString host;  // the machine, as its last hop is asked to reach it
    int port = 22;
    QString sshDir;
    QStringList knownHosts;
    std::chrono::steady_clock::time_point deadline;
    int boundSeconds = 0;
    std::function<bool()> stop;
    std::function<void()> answered;
    std::function<void(int socket)> dialling;  // the socket a step now waits on (for Abort), -1 when none
};

struct Through {
    FileDescriptor socket;  // to the machine; empty when the way could not be made
    // When the first hop's connection last brought anything (NowMs() clock).
    std::shared_ptr<std::atomic<qint64>> heardMs;
    qint32 code = 0;  // else the failure and its text
    QString text;
    bool stopped = false;  // Abort
};

Through Open(const Asked& asked);

}  // namespace LineJump
