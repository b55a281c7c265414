/*
 * Opens a TCP connection by trying each resolved address with a non-blocking connect, polling in
 * 100 ms steps so that `stop()` and the deadline are checked between waits. The failures of all
 * tried addresses are reduced to one Trouble plus its errno. Once connected, the socket is made
 * blocking again and given TCP_NODELAY before it is handed over. AwaitGreeting then only peeks at
 * the server's first bytes, so whatever reads the socket next still receives the whole greeting.
 */
#include "remote/TcpDial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TcpDial {

Dialled Connect(const QByteArray& host, int port, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& stop) {
    Dialled dialled;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const QByteArray service = QByteArray::number(port);
    // getaddrinfo reports its own codes, and only EAI_SYSTEM puts the cause in errno; that case
    // becomes Other with errno, and every other code counts as a name not found, keeping that
    // code.
    if (const int looked = ::getaddrinfo(host.constData(), service.constData(), &hints, &addresses); looked != 0) {
        dialled.error = looked == EAI_SYSTEM ? errno : looked;
        dialled.trouble = looked == EAI_SYSTEM ? Dialled::Trouble::Other : Dialled::Trouble::NameNotFound;
        return dialled;
    }
    // The most telling cause of all addresses tried: a refusal says more than silence.
    int worst = 0;
    // Ends at the first address that connects, or as soon as `stop()` turns true; addresses after
    // a success are never tried.
    for (addrinfo* address = addresses; address && !dialled.socket && !stop(); address = address->ai_next) {
        FileDescriptor fd(
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
        if (!fd) {
            worst = errno;
            continue;
        }
        int error = 0;
        // A non-blocking connect normally fails at once with EINPROGRESS; any other errno skips
        // the wait and is judged directly.
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) error = errno;
        while (error == EINPROGRESS && !stop() && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{fd.get(), POLLOUT, 0};
            // A poll timeout or EINTR only loops, so stop and deadline are checked again about
            // every 100 ms.
            if (::poll(&wait, 1, 100) <= 0) continue;
            socklen_t size = sizeof error;
            // Writable means the attempt has ended, and SO_ERROR holds its outcome: 0 leaves the
            // loop connected. Past the deadline the error stays EINPROGRESS, which later maps to
            // Silent.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
        if (error == 0) {
            dialled.socket = std::move(fd);
        } else if (worst != ECONNREFUSED) {
            worst = error;
        }
    }
    ::freeaddrinfo(addresses);
    // Checked after the loop, so even a socket that has just connected is dropped when a stop
    // came.
    if (stop()) {
        dialled.socket.reset();
        dialled.trouble = Dialled::Trouble::Stopped;
        return dialled;
    }
    if (!dialled.socket) {
        dialled.error = worst;
        switch (worst) {
            case ECONNREFUSED: dialled.trouble = Dialled::Trouble::Refused; break;
            case EINPROGRESS: case ETIMEDOUT: dialled.trouble = Dialled::Trouble::Silent; break;
            case ENETUNREACH: case EHOSTUNREACH: case ENETDOWN: case EHOSTDOWN:
                dialled.trouble = Dialled::Trouble::Unreachable;
                break;
            default: dialled.trouble = Dialled::Trouble::Other; break;
        }
        return dialled;
    }
    ::fcntl(dialled.socket.get(), F_SETFL, ::fcntl(dialled.socket.get(), F_GETFL) & ~O_NONBLOCK);
    // Requests are small and many are on their way: none may wait for the one before to be acknowledged.
    const int noDelay = 1;
    ::setsockopt(dialled.socket.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return dialled;
}

Greeting AwaitGreeting(int socket, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& stop) {
    Greeting greeting;
    while (!stop() && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{socket, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        char first[200];
        // MSG_PEEK leaves the bytes for the next reader; MSG_DONTWAIT keeps recv from blocking,
        // because Connect has made the socket blocking again.
        const ssize_t got = ::recv(socket, first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A zero return means the peer closed; any other error also counts as Closed.
        if (got <= 0) {
            greeting.kind = Greeting::Kind::Closed;
            return greeting;
        }
        greeting.kind = Greeting::Kind::Said;
        greeting.firstLine = QByteArray(first, got);
        // A greeting such as "SSH-2.0-x\r\n" is cut at the line feed, and trimmed() then removes
        // the trailing carriage return.
        if (const qsizetype end = greeting.firstLine.indexOf('\n'); end >= 0) greeting.firstLine.truncate(end);
        greeting.firstLine = greeting.firstLine.trimmed();
        return greeting;
    }
    greeting.kind = stop() ? Greeting::Kind::Stopped : Greeting::Kind::Silent;
    return greeting;
}

}  // namespace TcpDial
