// An SFTP server the test writes: on a thread of its own, at the other end of
// a socketpair, it answers INIT with the VERSION it is given, then hands every
// request to the test's script, which answers whatever it likes, in whatever
// order, or breaks the line. Stopped (its end shut, the thread joined) when the
// object goes.
//
// Also what the tests of SftpClient share: answer packets, and pumping a
// client until something has come (bounded only by the hang guard).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>

#include "HangGuard.h"
#include "remote/SftpClient.h"
#include "remote/SftpPackets.h"

namespace standin_test {

class ScriptedSftpServer {
public:
    struct Request {
        uint8_t type = 0;
        uint32_t id = 0;
        QByteArray fields;  // what follows the id
        // The `index`th of the counted strings that begin the fields (a path, a handle, …).
        QByteArray string(int index = 0) const;
        // READ's offset and length, after its handle.
        uint64_t readOffset() const;
        uint32_t readLength() const;
    };
    using Script = std::function<void(ScriptedSftpServer&)>;

    // `version`: the VERSION packet sent for INIT (VersionPacket()); empty: the
    // server says nothing and runs the script at once.
    ScriptedSftpServer(QByteArray version, Script script);
    ~ScriptedSftpServer();
    ScriptedSftpServer(const ScriptedSftpServer&) = delete;
    ScriptedSftpServer& operator=(const ScriptedSftpServer&) = delete;

    // The client's end, for an SftpFdTransport (which takes it); once only.
    int takeClientEnd();

    // On the script's thread: the next request; none once the client is gone.
    std::optional<Request> next();
    // On the script's thread: the next `count` requests (fewer once the client is gone).
    std::vector<Request> gather(size_t count);
    // On the script's thread: whether a request (or the line's end) has come
    // within `timeoutMs`, for a script that tells what the client sends without
    // waiting for an answer.
    bool waiting(int timeoutMs);
    // On the script's thread: writes raw bytes (packets, or anything else).
    void send(const QByteArray& bytes);
    // Ends the line: the client reads the end of the stream.
    void hangUp();

private:
    bool readExactly(char* to, size_t size);

    int serverEnd_ = -1;
    int clientEnd_ = -1;
    std::thread thread_;
};

// A folder the scripted server keeps in memory, for writing into: OPEN for
// writing (O_EXCL honoured), WRITE, FSETSTAT, CLOSE, REMOVE, RENAME (refusing an
// existing target) and the extensions fsync@openssh.com and
// posix-rename@openssh.com, on files named by their whole paths. What it
// refuses is set before the server starts; what it holds and was asked is read
// under its lock.
class MemoryFolder {
public:
    struct File {
        QByteArray data;
        sftpwire::Attributes attributes;  // as the last FSETSTAT set them
    };
    static constexpr uint64_t Never = std::numeric_limits<uint64_t>::max();

    uint64_t writesFailAfter = Never;  // bytes written in all, then every WRITE fails (a full disk)
    uint64_t hangUpAfter = Never;      // bytes written in all, then the line ends
    bool refuseOpen = false;           // OPEN is answered "permission denied"
    bool refuseRemove = false;         // REMOVE is answered "permission denied"
    // The answers to all the requests that have come at once go out last first.
    bool reverseAnswers = false;

    // Serves the client until it is gone.
    void serve(ScriptedSftpServer& server);

    std::map<QByteArray, File> files() const;
    void put(const QByteArray& path, const QByteArray& data);
    // What was asked: each request's type, an extension's name for EXTENDED.
    std::vector<QByteArray> asked() const;

private:
    // Answers one request (false: the line is to end).
    bool answer(const ScriptedSftpServer::Request& request, QByteArray& reply);

    mutable std::mutex mutex_;
    std::map<QByteArray, File> files_;
    std::map<QByteArray, QByteArray> handles_;  // handle → path
    std::vector<QByteArray> asked_;
    uint64_t written_ = 0;
    int lastHandle_ = 0;
};

// A client over the scripted server's socket.
std::unique_ptr<SftpClient> ClientOf(ScriptedSftpServer& server);

// Reply packets.
QByteArray VersionPacket(uint32_t version = sftpwire::Version,
                         const std::vector<std::pair<QByteArray, QByteArray>>& extensions = {});
QByteArray StatusPacket(uint32_t id, uint32_t code, const QByteArray& message = QByteArray());
QByteArray HandlePacket(uint32_t id, const QByteArray& handle);
QByteArray DataPacket(uint32_t id, const QByteArray& data);
QByteArray NamePacket(uint32_t id, const std::vector<QByteArray>& names);
QByteArray AttrsPacket(uint32_t id, const sftpwire::Attributes& attributes);

// Pumps `client` until `done()` (or the hang guard); false when the guard ended it.
bool PumpUntil(SftpClient& client, const std::function<bool()>& done);
// Makes one request through `ask` (given the callback) and pumps until it is answered.
SftpClient::Answer Call(SftpClient& client, const std::function<void(SftpClient::Callback)>& ask);

}  // namespace standin_test
