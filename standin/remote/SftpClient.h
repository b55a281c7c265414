// An SFTP version 3 client that keeps many requests on many files on the line
// at once, over one stream (SftpTransport: the connection's channel running the
// "sftp" subsystem, or a descriptor pair in tests).
//
// Why not libssh's sftp_* calls: each of them waits for its own answer, and
// sftp_async_read (libssh 0.10) reads a new packet before it looks in its
// queue, so a server that answers out of order (SFTP allows it) stalls it.
// Here every request carries its number and its callback; pump() reads
// whatever answers have come, in whatever order, and hands each to the
// callback of its request. Nothing waits but start() and pump().
//
// Single-threaded: every call on the thread that owns the line (no event loop
// needed). Callbacks are called from pump() alone, exactly once each, unless
// abandoned first; they may make requests, abandon them and fail(), but never
// pump() or destroy the client.
//
// A line that is gone (the stream ended or broke, or the server said something
// SFTP does not allow) makes the client dead: every request in flight, and any
// made afterwards, is answered once as lost, with failure() saying why in German
// (SftpTexts). Answers read before the stream ended are handed over first;
// after a reply that breaks the rules, nothing more is. The owner bounds what
// it has in flight (inFlight(), bytesInFlight()); the client sends whatever it
// is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "remote/SftpPackets.h"
#include "remote/SftpTransport.h"

class SftpClient {
public:
    // What came back for one request.
    struct Answer {
        bool lost = false;  // the line is gone: `failure` says why, `status` is ConnectionLost
        QString failure;
        // The server's status: Ok with a result; Eof at the end of a file or a
        // folder; else its refusal (NoSuchFile, PermissionDenied, …).
        uint32_t status = sftpwire::Ok;
        QByteArray message;  // the server's words with a status, perhaps empty
        QByteArray handle;   // OPEN, OPENDIR
        // READ: at most what was asked (a shorter reply is no end); EXTENDED: its reply.
        QByteArray data;
        sftpwire::Attributes attributes;         // STAT, LSTAT, FSTAT
        std::vector<sftpwire::NameEntry> names;  // READDIR: the next slice; REALPATH: one
        bool ok() const { return !lost && status == sftpwire::Ok; }
    };
    using Callback = std::function<void(Answer)>;
    using RequestId = uint32_t;

    explicit SftpClient(std::unique_ptr<SftpTransport> transport);
    // The callbacks of requests still in flight are not called.
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // INIT and VERSION, waiting up to `timeoutMs`. False when the server does not
    // answer in time, does not speak version 3 or the line is gone: the client is
    // dead and failure() says why.
    bool start(int timeoutMs);
    // The extensions the server named in VERSION (name, data), as
    // {"posix-rename@openssh.com", "1"}.
    const std::vector<std::pair<QByteArray, QByteArray>>& extensions() const { return extensions_; }
    bool hasExtension(const QByteArray& name,
                      const QByteArray& version = QByteArrayLiteral("1")) const;

    // The requests: each is queued and sent as far as the line takes it, and its
    // answer goes to `done` from a later pump(). The number returned is for abandon().
    RequestId open(const QByteArray& path, uint32_t flags, const sftpwire::Attributes& attributes,
                   Callback done);
    RequestId close(const QByteArray& handle, Callback done);
    // Asks for `length` bytes at `offset` (at most sftpwire::MaxReadLength: a longer
    // request asks for that many). The answer may hold fewer: the rest is asked for again.
    RequestId read(const QByteArray& handle, uint64_t offset, uint32_t length, Callback done);
    // Writes `data` (at most sftpwire::MaxReadLength bytes, as servers take no
    // longer packets) at `offset`.
    RequestId write(const QByteArray& handle, uint64_t offset, QByteArrayView data, Callback done);
    RequestId stat(const QByteArray& path, Callback done);
    RequestId lstat(const QByteArray& path, Callback done);
    RequestId fstat(const QByteArray& handle, Callback done);
    RequestId setstat(const QByteArray& path, const sftpwire::Attributes& attributes,
                      Callback done);
    RequestId fsetstat(const QByteArray& handle, const sftpwire::Attributes& attributes,
                       Callback done);
    RequestId opendir(const QByteArray& path, Callback done);
    RequestId readdir(const QByteArray& handle, Callback done);
    RequestId remove(const QByteArray& path, Callback done);
    RequestId mkdir(const QByteArray& path, const sftpwire::Attributes& attributes, Callback done);
    RequestId rmdir(const QByteArray& path, Callback done);
    // SFTP's own RENAME, which fails where the target exists.
    RequestId rename(const QByteArray& from, const QByteArray& to, Callback done);
    RequestId realpath(const QByteArray& path, Callback done);
    // The extensions: posix-rename@openssh.com (replaces the target, as rename(2))
    // and fsync@openssh.com. A server that lacks one refuses it (OpenSSH's with
    // OpUnsupported); hasExtension() says beforehand.
    RequestId posixRename(const QByteArray& from, const QByteArray& to, Callback done);
    RequestId fsync(const QByteArray& handle, Callback done);
    // Any other extension: `fields` are its encoded request fields after the name.
    // Its answer is a status, or the reply's bytes in `data`.
    RequestId extended(const QByteArray& name, QByteArrayView fields, Callback done);

    // Sends what is queued, reads what has come and hands each answer to its
    // callback, in the order the answers came; waits up to `timeoutMs` once, only
    // when nothing has come. Of a dead client, answers every request in flight as
    // lost. Returns how many answers it took (abandoned ones too); 0 when nothing
    // came within `timeoutMs` or nothing is in flight.
    int pump(int timeoutMs);

    // Drops the interest in an answer still to come: its callback (and what it
    // holds) goes at once and is never called; the answer is read and passed over
    // when it comes. A handle that an abandoned OPEN or OPENDIR brings is closed.
    void abandon(RequestId id);
    void abandonAll();

    // Requests whose answer has not come yet, abandoned ones included.
    size_t inFlight() const { return pending_.size(); }
    // Bytes that reads asked for and writes carry, whose answer has not come yet.
    uint64_t bytesInFlight() const { return bytesInFlight_; }

    bool isDead() const { return dead_; }
    QString failure() const { return failure_; }
    // Gives the line up (it fell silent, say): the client is dead, and every
    // request in flight is answered lost with `why` at the next pump(), also one
    // whose answer has been read but not yet handed over.
    void fail(const QString& why);

private:
    struct Pending {
        uint8_t type = 0;            // the request's packet type
        uint32_t asked = 0;          // READ: the bytes asked for
        uint64_t bytes = 0;          // what counts in bytesInFlight()
        bool extendedReply = false;  // EXTENDED: a reply of its own may come
        Callback done;               // empty once abandoned
    };
    enum class Taken { None, Packet, Failed };

    // The line is gone: answers already read are still handed over, then every
    // other request is answered lost.
    void lose(const QString& why);
    RequestId nextId();
    // Queues a request of `type`, whose fields after its number `fields` writes.
    using Fields = std::function<void(sftpwire::PacketWriter&)>;
    RequestId send(uint8_t type, Callback done, const Fields& fields, Pending pending);
    RequestId send(uint8_t type, Callback done, const Fields& fields) {
        return send(type, std::move(done), fields, Pending());
    }
    void flushOut();
    void readIn();
    // The next whole packet in the bytes read, as a view into them (valid until readIn()).
    Taken takePacket(QByteArrayView& body);
    void handle(QByteArrayView body);
    bool answerFor(sftpwire::Reply& reply, const Pending& pending, Answer& answer);
    int failAll();

    std::unique_ptr<SftpTransport> transport_;
    std::unordered_map<RequestId, Pending> pending_;
    uint64_t bytesInFlight_ = 0;
    RequestId lastId_ = 0;
    QByteArray out_;
    qsizetype outSent_ = 0;
    QByteArray in_;
    qsizetype inTaken_ = 0;
    std::vector<std::pair<QByteArray, QByteArray>> extensions_;
    bool dead_ = false;
    bool pumping_ = false;
    QString failure_;
};
