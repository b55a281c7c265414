/*
 * Implements the scripted SFTP server: a socketpair whose server end a thread of its own reads and
 * writes while running the test's script, each request framed as a big-endian four-byte length,
 * then a type byte, an id (not for INIT) and the fields. MemoryFolder is one such script. It loops
 * on next() and answers from maps of files and handles kept under a mutex, so the test thread can
 * read files() and asked() while it serves. ClientOf gives the other end to an SftpClient, the
 * packet builders shape replies, and PumpUntil and Call drive the client until an answer comes or
 * nothing more can.
 */
#include "ScriptedSftpServer.h"

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QElapsedTimer>
#include <QtEndian>

#include "HangGuard.h"
#include "remote/SftpFdTransport.h"

namespace standin_test {

// Each call reads the fields again from their start, skipping `index` strings; if fewer strings
// are there, the result is an empty QByteArray, the same as a string that is really empty.
QByteArray ScriptedSftpServer::Request::string(int index) const {
    sftpwire::PacketReader in(fields);
    QByteArray value;
    for (int i = 0; i <= index; ++i)
        if (!in.string(value)) return QByteArray();
    return value;
}

// The && chain stops at the first field that cannot be read, so a short READ gives offset 0;
// readLength below likewise gives 0 for a missing handle, offset or length.
uint64_t ScriptedSftpServer::Request::readOffset() const {
    sftpwire::PacketReader in(fields);
    QByteArray handle;
    uint64_t offset = 0;
    in.string(handle) && in.u64(offset);
    return offset;
}

uint32_t ScriptedSftpServer::Request::readLength() const {
    sftpwire::PacketReader in(fields);
    QByteArray handle;
    uint64_t offset = 0;
    uint32_t length = 0;
    in.string(handle) && in.u64(offset) && in.u32(length);
    return length;
}

ScriptedSftpServer::ScriptedSftpServer(QByteArray version, Script script) {
    int ends[2];
    // If socketpair fails, both ends stay -1 and no thread starts: takeClientEnd then gives -1,
    // and the destructor has nothing to join or close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    serverEnd_ = ends[0];
    clientEnd_ = ends[1];
    // The thread uses `this`, so the destructor must end the line and join before the ends are
    // closed.
    thread_ = std::thread([this, version = std::move(version), script = std::move(script)] {
        if (!version.isEmpty()) {
            // The INIT's contents are not checked; if the client goes before sending it, the
            // thread ends without running the script.
            if (!next()) return;  // INIT
            send(version);
        }
        script(*this);
    });
}

ScriptedSftpServer::~ScriptedSftpServer() {
    // Shutting the server end first makes a read blocked in the script see the end of the stream,
    // so the join below can finish; the ends are closed only after the join because the thread
    // still uses serverEnd_.
    hangUp();
    if (thread_.joinable()) thread_.join();
    if (serverEnd_ >= 0) ::close(serverEnd_);
    if (clientEnd_ >= 0) ::close(clientEnd_);
}

// std::exchange leaves -1 behind, so a second call gives -1 and the destructor no longer closes
// the end the caller now holds.
int ScriptedSftpServer::takeClientEnd() { return std::exchange(clientEnd_, -1); }

bool ScriptedSftpServer::readExactly(char* to, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(serverEnd_, to, size);
        // EINTR is retried; end of stream (0) or any other error gives false, with part of the
        // buffer possibly filled.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        size -= size_t(got);
    }
    return true;
}

std::optional<ScriptedSftpServer::Request> ScriptedSftpServer::next() {
    char header[4];
    if (!readExactly(header, 4)) return std::nullopt;
    const uint32_t length = qFromBigEndian<uint32_t>(header);
    // A length above 4 MiB ends the reading instead of allocating it: header bytes 00 40 00 01
    // give 4194305 > 4194304, so nullopt.
    if (length > 4 * 1024 * 1024) return std::nullopt;
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(body.data(), length)) return std::nullopt;
    Request request;
    sftpwire::PacketReader in(body);
    in.u8(request.type);
    // INIT carries its version where other requests carry an id, so for INIT the id stays 0 and
    // the version stays at the front of fields.
    if (request.type != sftpwire::Init) in.u32(request.id);
    request.fields = in.rest();
    return request;
}

bool ScriptedSftpServer::waiting(int timeoutMs) {
    // poll also reports a hung-up or failed line as ready, so true can mean the next next() will
    // give nullopt.
    pollfd readable{serverEnd_, POLLIN, 0};
    return ::poll(&readable, 1, timeoutMs) > 0;
}

std::vector<ScriptedSftpServer::Request> ScriptedSftpServer::gather(size_t count) {
    std::vector<Request> requests;
    while (requests.size() < count) {
        auto request = next();
        if (!request) break;
        requests.push_back(std::move(*request));
    }
    return requests;
}

void ScriptedSftpServer::send(const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t written =
            ::send(serverEnd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        sent += written;
    }
}

void ScriptedSftpServer::hangUp() {
    // shutdown rather than close keeps the descriptor number held until the destructor, so calling
    // this twice is harmless and later reads and sends fail instead of reaching a reused
    // descriptor.
    if (serverEnd_ >= 0) ::shutdown(serverEnd_, SHUT_RDWR);
}

void MemoryFolder::serve(ScriptedSftpServer& server) {
    while (auto request = server.next()) {
        std::vector<QByteArray> replies;
        bool goOn = true;
        // With the answers reversed: all that has come, each applied in its order.
        for (;;) {
            QByteArray reply;
            goOn = answer(*request, reply);
            if (!goOn) break;
            replies.push_back(reply);
            // Without reverseAnswers each request gets its reply sent at once; with it, requests
            // keep being taken while poll with timeout 0 shows more already there, so three
            // pipelined WRITEs get their replies sent third, second, first.
            if (!reverseAnswers || !server.waiting(0)) break;
            request = server.next();
            if (!request) break;
        }
        if (reverseAnswers) std::reverse(replies.begin(), replies.end());
        for (const QByteArray& reply : replies) server.send(reply);
        // When answer() gives false, the replies gathered before it still go out, then the line
        // ends and serving stops.
        if (!goOn) return server.hangUp();
    }
}

bool MemoryFolder::answer(const ScriptedSftpServer::Request& request, QByteArray& reply) {
    // The lock spans the whole answer, so files(), put() and asked() on the test thread never see
    // a request half applied.
    std::lock_guard lock(mutex_);
    const uint32_t id = request.id;
    sftpwire::PacketReader in(request.fields);
    QByteArray first, second;
    const auto status = [&](uint32_t code, const QByteArray& message = QByteArray()) {
        reply = StatusPacket(id, code, message);
        return true;
    };
    const auto file = [&](const QByteArray& handle) -> File* {
        const auto found = handles_.find(handle);
        return found == handles_.end() ? nullptr : &files_[found->second];
    };
    // Recorded before dispatch, so refused and unsupported requests appear too; an EXTENDED entry
    // is replaced by its name below.
    asked_.push_back(QByteArray::number(request.type));
    switch (request.type) {
        case sftpwire::Open: {
            uint32_t flags = 0;
            in.string(first) && in.u32(flags);
            if (refuseOpen) return status(sftpwire::PermissionDenied, "Permission denied");
            const bool exists = files_.count(first) > 0;
            if (exists && (flags & sftpwire::OpenExclusive)) return status(sftpwire::Failure, "File exists");
            if (!exists && !(flags & sftpwire::OpenCreate)) return status(sftpwire::NoSuchFile, "No such file");
            // The bare files_[first] below creates an empty file when OpenCreate let a missing one
            // through; existing data is cleared only when OpenTruncate is set.
            if (flags & sftpwire::OpenTruncate) files_[first].data.clear();
            files_[first];
            // Handles count up from 1 in decimal and are never reused.
            const QByteArray handle = QByteArray::number(++lastHandle_);
            handles_[handle] = first;
            reply = HandlePacket(id, handle);
            return true;
        }
        case sftpwire::Write: {
            uint64_t offset = 0;
            in.string(first) && in.u64(offset) && in.string(second);
            File* target = file(first);
            if (!target) return status(sftpwire::Failure, "Bad handle");
            // Both limits count this write with all earlier ones before storing it: with
            // hangUpAfter 10 and 6 bytes written, a 5-byte write ends the line and stores nothing.
            // The hang-up is checked first, and a refused write is not added to written_.
            if (written_ + uint64_t(second.size()) > hangUpAfter) return false;
            if (written_ + uint64_t(second.size()) > writesFailAfter)
                return status(sftpwire::Failure, "No space left on device");
            written_ += uint64_t(second.size());
            // A write past the end grows the data to offset plus length: 3 bytes at offset 4 into
            // a 2-byte file leave it 7 bytes long.
            if (uint64_t(target->data.size()) < offset + uint64_t(second.size()))
                target->data.resize(qsizetype(offset) + second.size());
            memcpy(target->data.data() + offset, second.constData(), size_t(second.size()));
            return status(sftpwire::Ok);
        }
        case sftpwire::Fsetstat: {
            sftpwire::Attributes attributes;
            in.string(first) && in.attributes(attributes);
            File* target = file(first);
            if (!target) return status(sftpwire::Failure, "Bad handle");
            target->attributes = attributes;
            return status(sftpwire::Ok);
        }
        case sftpwire::Close:
            in.string(first);
            // erase gives the number removed, so an unknown or already closed handle gets Failure;
            // the file itself stays in files_.
            return status(handles_.erase(first) ? sftpwire::Ok : sftpwire::Failure);
        case sftpwire::Remove:
            in.string(first);
            if (refuseRemove) return status(sftpwire::PermissionDenied, "Permission denied");
            return status(files_.erase(first) ? sftpwire::Ok : sftpwire::NoSuchFile);
        case sftpwire::Rename:
        case sftpwire::Extended: {
            const bool extended = request.type == sftpwire::Extended;
            QByteArray name;
            if (extended) {
                in.string(name);
                asked_.back() = name;
            }
            // name stays empty for a plain RENAME, so only the extension reaches this; fsync just
            // confirms that the handle is open.
            if (name == "fsync@openssh.com") {
                in.string(first);
                return status(file(first) ? sftpwire::Ok : sftpwire::Failure);
            }
            if (extended && name != "posix-rename@openssh.com") return status(sftpwire::OpUnsupported);
            in.string(first) && in.string(second);
            const auto from = files_.find(first);
            if (from == files_.end()) return status(sftpwire::NoSuchFile);
            if (!extended && files_.count(second)) return status(sftpwire::Failure, "File exists");
            File moved = std::move(from->second);
            files_.erase(from);
            files_[second] = std::move(moved);
            return status(sftpwire::Ok);
        }
        default:
            return status(sftpwire::OpUnsupported);
    }
}

std::map<QByteArray, MemoryFolder::File> MemoryFolder::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

void MemoryFolder::put(const QByteArray& path, const QByteArray& data) {
    std::lock_guard lock(mutex_);
    // Creates the file or replaces its data, keeping attributes an earlier FSETSTAT set.
    files_[path].data = data;
}

std::vector<QByteArray> MemoryFolder::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::unique_ptr<SftpClient> ClientOf(ScriptedSftpServer& server) {
    const int fd = server.takeClientEnd();
    // One descriptor serves both directions, and it is taken from the server, which no longer
    // closes it.
    return std::make_unique<SftpClient>(std::make_unique<SftpFdTransport>(fd, fd));
}

QByteArray VersionPacket(uint32_t version,
                         const std::vector<std::pair<QByteArray, QByteArray>>& extensions) {
    sftpwire::PacketWriter packet(sftpwire::VersionReply);
    packet.u32(version);
    for (const auto& [name, data] : extensions) packet.string(name).string(data);
    return packet.finish();
}

QByteArray StatusPacket(uint32_t id, uint32_t code, const QByteArray& message) {
    return sftpwire::PacketWriter(sftpwire::Status)
        .u32(id)
        .u32(code)
        .string(message)
        .string("")
        .finish();
}

QByteArray HandlePacket(uint32_t id, const QByteArray& handle) {
    return sftpwire::PacketWriter(sftpwire::Handle).u32(id).string(handle).finish();
}

QByteArray DataPacket(uint32_t id, const QByteArray& data) {
    return sftpwire::PacketWriter(sftpwire::Data).u32(id).string(data).finish();
}

QByteArray NamePacket(uint32_t id, const std::vector<QByteArray>& names) {
    sftpwire::PacketWriter packet(sftpwire::Name);
    packet.u32(id).u32(uint32_t(names.size()));
    sftpwire::Attributes file;
    file.flags = sftpwire::Attributes::HasSize | sftpwire::Attributes::HasPermissions;
    // Every name gets the same attributes, size 7 and mode 0100644 (a regular file, rw-r--r--),
    // with a long name that matches them.
    file.size = 7;
    file.permissions = 0100644;
    for (const QByteArray& name : names)
        packet.string(name).string("-rw-r--r-- 1 u u 7 Jan 1 2024 " + name).attributes(file);
    return packet.finish();
}

QByteArray AttrsPacket(uint32_t id, const sftpwire::Attributes& attributes) {
    return sftpwire::PacketWriter(sftpwire::Attrs).u32(id).attributes(attributes).finish();
}

bool PumpUntil(SftpClient& client, const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        // Nothing in flight: nothing more will come.
        if (client.inFlight() == 0 || waited.hasExpired(test_support::kHangGuardMs)) return done();
        // A dead client answers everything at once: nothing more will come.
        if (client.pump(100) == 0 && client.isDead()) return done();
    }
    return true;
}

SftpClient::Answer Call(SftpClient& client, const std::function<void(SftpClient::Callback)>& ask) {
    std::optional<SftpClient::Answer> answer;
    // The callback fills `answer` by reference while PumpUntil runs; if nothing came, the caller
    // gets an Answer marked lost with the failure "no answer".
    ask([&](SftpClient::Answer a) { answer = std::move(a); });
    PumpUntil(client, [&] { return answer.has_value(); });
    if (answer) return *answer;
    SftpClient::Answer none;
    none.lost = true;
    none.failure = QStringLiteral("no answer");
    return none;
}

}  // namespace standin_test
