#include "ScriptedSftpServer.h"

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QElapsedTimer>
#include <QtEndian>

#include "HangGuard.h"
#include "remote/SftpFdTransport.h"

namespace standin_test {

QByteArray ScriptedSftpServer::Request::string(int index) const {
    sftpwire::PacketReader in(fields);
    QByteArray value;
    for (int i = 0; i <= index; ++i)
        if (!in.string(value)) return QByteArray();
    return value;
}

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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    serverEnd_ = ends[0];
    clientEnd_ = ends[1];
    thread_ = std::thread([this, version = std::move(version), script = std::move(script)] {
        if (!version.isEmpty()) {
            if (!next()) return;  // INIT
            send(version);
        }
        script(*this);
    });
}

ScriptedSftpServer::~ScriptedSftpServer() {
    hangUp();
    if (thread_.joinable()) thread_.join();
    if (serverEnd_ >= 0) ::close(serverEnd_);
    if (clientEnd_ >= 0) ::close(clientEnd_);
}

int ScriptedSftpServer::takeClientEnd() { return std::exchange(clientEnd_, -1); }

bool ScriptedSftpServer::readExactly(char* to, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(serverEnd_, to, size);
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
    if (length > 4 * 1024 * 1024) return std::nullopt;
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(body.data(), length)) return std::nullopt;
    Request request;
    sftpwire::PacketReader in(body);
    in.u8(request.type);
    if (request.type != sftpwire::Init) in.u32(request.id);
    request.fields = in.rest();
    return request;
}

bool ScriptedSftpServer::waiting(int timeoutMs) {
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
    if (serverEnd_ >= 0) ::shutdown(serverEnd_, SHUT_RDWR);
}

std::unique_ptr<SftpClient> ClientOf(ScriptedSftpServer& server) {
    const int fd = server.takeClientEnd();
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
    ask([&](SftpClient::Answer a) { answer = std::move(a); });
    PumpUntil(client, [&] { return answer.has_value(); });
    if (answer) return *answer;
    SftpClient::Answer none;
    none.lost = true;
    none.failure = QStringLiteral("no answer");
    return none;
}

}  // namespace standin_test
