// The TCP connection of a line, made without blocking so that Abort and the
// answer bound end it at any time, and with the cause when it cannot be made.
// (The name lookup before it is the one step that cannot be interrupted.)
#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>

#include "FileDescriptor.h"

namespace TcpDial {

struct Dialled {
    enum class Trouble { None, NameNotFound, Refused, Silent, Unreachable, Stopped, Other };
    FileDescriptor socket;  // connected, blocking again, TCP_NODELAY
    Trouble trouble = Trouble::None;
    int error = 0;  // errno (Other), or getaddrinfo's code (NameNotFound)
};

// Each address of `host` in turn until one takes the connection, `deadline`
// passes or `stop()` says so.
Dialled Connect(const QByteArray& host, int port, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& stop);

// What the machine says first on a new connection, looked at without taking it
// from the socket (an SSH server says "SSH-2.0-…" at once).
struct Greeting {
    enum class Kind { Said, Closed, Silent, Stopped };
    Kind kind = Kind::Silent;
    QByteArray firstLine;  // when Said: up to the first line break, at most 200 bytes
};
Greeting AwaitGreeting(int socket, std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop);

}  // namespace TcpDial
