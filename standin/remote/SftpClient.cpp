/*
 * Runs SFTP requests many at a time over an SftpTransport that never blocks except in wait(). Each
 * request method goes through send(): it records the request in pending_ under a new id with its
 * callback and byte count, adds the packet to out_, and writes what the transport takes. start()
 * exchanges INIT and VERSION. pump() writes, reads, splits whole packets with takePacket(), and
 * hands each to handle(), which checks the reply against its request before calling back. A rule
 * broken by the server, or a transport failure, makes the client dead; failAll() then answers
 * every pending request as lost, in id order.
 */
#include "remote/SftpClient.h"

#include <algorithm>
#include <chrono>

#include <QtEndian>

#include "remote/SftpTexts.h"

namespace {

// What one read from the stream takes at most, and how much pump() reads before
// it hands answers over: the callbacks then queue the next requests, which keeps
// the line full.
constexpr qint64 ReadChunk = 64 * 1024;
// This is what makes pump() hand over answers at least every 1 MiB of input.
constexpr qint64 ReadPerPump = 1024 * 1024;
// Requests sent are cut off the front of what is queued once they take this much.
constexpr qint64 CompactFrom = 1024 * 1024;

// The answer a request is to get, besides a status.
uint8_t ExpectedReply(uint8_t requestType) {
    // For example, READ is to get DATA, and WRITE or MKDIR only a STATUS. An EXTENDED request may
    // also get EXTENDED_REPLY when the Pending asks for it.
    switch (requestType) {
        case sftpwire::Open:
        case sftpwire::Opendir:
            return sftpwire::Handle;
        case sftpwire::Read:
            return sftpwire::Data;
        case sftpwire::Readdir:
        case sftpwire::Realpath:
            return sftpwire::Name;
        case sftpwire::Stat:
        case sftpwire::Lstat:
        case sftpwire::Fstat:
            return sftpwire::Attrs;
        default:
            return sftpwire::Status;
    }
}

// Rounds up to whole seconds and takes a negative value as 0: 1500 gives 2, 1000 gives 1, 0 gives
// 0.
int SecondsOf(int ms) { return (std::max(ms, 0) + 999) / 1000; }

}  // namespace

SftpClient::SftpClient(std::unique_ptr<SftpTransport> transport)
    : transport_(std::move(transport)) {}

SftpClient::~SftpClient() = default;

// Both name and version must match an entry taken from the VERSION reply.
bool SftpClient::hasExtension(const QByteArray& name, const QByteArray& version) const {
    return std::any_of(extensions_.begin(), extensions_.end(), [&](const auto& extension) {
        return extension.first == name && extension.second == version;
    });
}

bool SftpClient::start(int timeoutMs) {
    // INIT carries no request id, so it is queued directly and not through send().
    out_ += sftpwire::PacketWriter(sftpwire::Init).u32(sftpwire::Version).finish();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        flushOut();
        readIn();
        QByteArrayView body;
        const Taken taken = takePacket(body);
        if (taken == Taken::Failed) return false;
        // Nothing whole came in and the line is dead, so no VERSION can come.
        if (taken == Taken::None && dead_) return false;
        if (taken == Taken::Packet) {
            uint32_t version = 0;
            if (body.isEmpty() || uint8_t(body[0]) != sftpwire::VersionReply) {
                fail(SftpTexts::WrongType(body.isEmpty() ? 0 : uint8_t(body[0]), sftpwire::Init));
                return false;
            }
            if (!sftpwire::DecodeVersion(body, version, extensions_)) {
                fail(SftpTexts::Malformed(sftpwire::VersionReply));
                return false;
            }
            if (version != sftpwire::Version) {
                fail(SftpTexts::WrongVersion(version));
                return false;
            }
            // The transport may have failed in this round even though a VERSION was read.
            return !dead_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail(SftpTexts::NoVersion(SecondsOf(timeoutMs)));
            return false;
        }
        // Waits to write while INIT is not all sent, otherwise waits to read.
        if (!transport_->wait(int(left.count()), outSent_ < out_.size())) {
            lose(transport_->failure());
            return false;
        }
    }
}

// Skips 0 and every id still in pending_, so a live id is never given twice.
SftpClient::RequestId SftpClient::nextId() {
    do ++lastId_;
    while (lastId_ == 0 || pending_.count(lastId_));
    return lastId_;
}

SftpClient::RequestId SftpClient::send(uint8_t type, Callback done, const Fields& fields,
                                       Pending pending) {
    // Recorded before the packet is built, so bytesInFlight_ counts the request even when the
    // client is dead.
    const RequestId id = nextId();
    pending.type = type;
    pending.done = std::move(done);
    bytesInFlight_ += pending.bytes;
    pending_.emplace(id, std::move(pending));
    // A dead client sends nothing: the request is answered lost at the next pump().
    if (dead_) return id;
    sftpwire::PacketWriter packet(type);
    packet.u32(id);
    // Called right away, so the lambdas' captures by reference are still alive.
    fields(packet);
    out_ += packet.finish();
    flushOut();
    return id;
}

SftpClient::RequestId SftpClient::open(const QByteArray& path, uint32_t flags,
                                       const sftpwire::Attributes& attributes, Callback done) {
    return send(sftpwire::Open, std::move(done),
                [&](auto& packet) { packet.string(path).u32(flags).attributes(attributes); });
}

SftpClient::RequestId SftpClient::close(const QByteArray& handle, Callback done) {
    return send(sftpwire::Close, std::move(done), [&](auto& packet) { packet.string(handle); });
}

SftpClient::RequestId SftpClient::read(const QByteArray& handle, uint64_t offset, uint32_t length,
                                       Callback done) {
    // `asked` is the bound that answerFor() checks the DATA against; the asked length also counts
    // as bytes in flight until the answer.
    length = std::min(length, sftpwire::MaxReadLength);
    Pending pending;
    pending.asked = length;
    pending.bytes = length;
    return send(
        sftpwire::Read, std::move(done),
        [&](auto& packet) { packet.string(handle).u64(offset).u32(length); }, pending);
}

SftpClient::RequestId SftpClient::write(const QByteArray& handle, uint64_t offset,
                                        QByteArrayView data, Callback done) {
    Pending pending;
    // The payload counts toward bytesInFlight_ until its STATUS comes or it is answered lost.
    pending.bytes = uint64_t(data.size());
    return send(
        sftpwire::Write, std::move(done),
        [&](auto& packet) { packet.string(handle).u64(offset).string(data); }, pending);
}

SftpClient::RequestId SftpClient::stat(const QByteArray& path, Callback done) {
    return send(sftpwire::Stat, std::move(done), [&](auto& packet) { packet.string(path); });
}

SftpClient::RequestId SftpClient::lstat(const QByteArray& path, Callback done) {
    return send(sftpwire::Lstat, std::move(done), [&](auto& packet) { packet.string(path); });
}

SftpClient::RequestId SftpClient::fstat(const QByteArray& handle, Callback done) {
    return send(sftpwire::Fstat, std::move(done), [&](auto& packet) { packet.string(handle); });
}

SftpClient::RequestId SftpClient::setstat(const QByteArray& path,
                                          const sftpwire::Attributes& attributes, Callback done) {
    return send(sftpwire::Setstat, std::move(done),
                [&](auto& packet) { packet.string(path).attributes(attributes); });
}

SftpClient::RequestId SftpClient::fsetstat(const QByteArray& handle,
                                           const sftpwire::Attributes& attributes, Callback done) {
    return send(sftpwire::Fsetstat, std::move(done),
                [&](auto& packet) { packet.string(handle).attributes(attributes); });
}

SftpClient::RequestId SftpClient::opendir(const QByteArray& path, Callback done) {
    return send(sftpwire::Opendir, std::move(done), [&](auto& packet) { packet.string(path); });
}

SftpClient::RequestId SftpClient::readdir(const QByteArray& handle, Callback done) {
    return send(sftpwire::Readdir, std::move(done), [&](auto& packet) { packet.string(handle); });
}

SftpClient::RequestId SftpClient::remove(const QByteArray& path, Callback done) {
    return send(sftpwire::Remove, std::move(done), [&](auto& packet) { packet.string(path); });
}

SftpClient::RequestId SftpClient::mkdir(const QByteArray& path,
                                        const sftpwire::Attributes& attributes, Callback done) {
    return send(sftpwire::Mkdir, std::move(done),
                [&](auto& packet) { packet.string(path).attributes(attributes); });
}

SftpClient::RequestId SftpClient::rmdir(const QByteArray& path, Callback done) {
    return send(sftpwire::Rmdir, std::move(done), [&](auto& packet) { packet.string(path); });
}

SftpClient::RequestId SftpClient::rename(const QByteArray& from, const QByteArray& to,
                                         Callback done) {
    return send(sftpwire::Rename, std::move(done),
                [&](auto& packet) { packet.string(from).string(to); });
}

SftpClient::RequestId SftpClient::realpath(const QByteArray& path, Callback done) {
    return send(sftpwire::Realpath, std::move(done), [&](auto& packet) { packet.string(path); });
}

SftpClient::RequestId SftpClient::posixRename(const QByteArray& from, const QByteArray& to,
                                              Callback done) {
    // A plain EXTENDED request: only a STATUS is accepted as its answer.
    return send(sftpwire::Extended, std::move(done), [&](auto& packet) {
        packet.string("posix-rename@openssh.com").string(from).string(to);
    });
}

SftpClient::RequestId SftpClient::fsync(const QByteArray& handle, Callback done) {
    return send(sftpwire::Extended, std::move(done),
                [&](auto& packet) { packet.string("fsync@openssh.com").string(handle); });
}

SftpClient::RequestId SftpClient::extended(const QByteArray& name, QByteArrayView fields,
                                           Callback done) {
    Pending pending;
    // Allows an EXTENDED_REPLY as the answer besides a STATUS.
    pending.extendedReply = true;
    return send(
        sftpwire::Extended, std::move(done), [&](auto& packet) { packet.string(name).raw(fields); },
        pending);
}

// Only the callback goes: the entry stays, so the answer is still read, its bytes leave
// bytesInFlight_, and any handle it brings is closed.
void SftpClient::abandon(RequestId id) {
    const auto found = pending_.find(id);
    if (found != pending_.end()) found->second.done = nullptr;
}

void SftpClient::abandonAll() {
    for (auto& [id, pending] : pending_) pending.done = nullptr;
}

// Beyond lose(), drops all unread input, so no later packet is handed over.
void SftpClient::fail(const QString& why) {
    lose(why);
    // What came after a reply that broke the rules cannot be trusted.
    in_.clear();
    inTaken_ = 0;
}

// Keeps the first reason. Unsent requests are dropped, and they stay in pending_ for failAll().
void SftpClient::lose(const QString& why) {
    if (dead_) return;
    dead_ = true;
    failure_ = why;
    out_.clear();
    outSent_ = 0;
}

// Writes until the transport takes nothing more.
void SftpClient::flushOut() {
    while (!dead_ && outSent_ < out_.size()) {
        const qint64 written =
            transport_->writeSome(out_.constData() + outSent_, out_.size() - outSent_);
        if (written < 0) return lose(transport_->failure());
        if (written == 0) break;
        outSent_ += written;
    }
    // Fully sent: the buffer is emptied in place. Partly sent: the front is cut only once 1 MiB
    // has gone, so small sends do not shift the buffer each time. For example, 300 KiB sent of 2
    // MiB stays where it is.
    if (outSent_ == out_.size()) {
        out_.resize(0);  // keeps its room for the next requests
        outSent_ = 0;
    } else if (outSent_ >= CompactFrom) {
        out_.remove(0, outSent_);
        outSent_ = 0;
    }
}

// Must not run while a body view from takePacket() is still in use, since it moves in_.
void SftpClient::readIn() {
    // Room for the stream's bytes already taken is used again first. The packets
    // taken were read where they lay (takePacket), so only now do they go.
    if (inTaken_ == in_.size())
        in_.resize(0);
    else if (inTaken_ > 0)
        in_.remove(0, inTaken_);
    inTaken_ = 0;
    // Reads in 64 KiB pieces, up to 1 MiB. The buffer grows before each read and shrinks back to
    // what came.
    for (qint64 read = 0; !dead_ && read < ReadPerPump;) {
        const qsizetype had = in_.size();
        in_.resize(had + ReadChunk);
        const qint64 got = transport_->readSome(in_.data() + had, ReadChunk);
        in_.resize(had + std::max<qint64>(got, 0));
        if (got < 0) return lose(transport_->failure());
        if (got == 0) break;
        read += got;
    }
}

SftpClient::Taken SftpClient::takePacket(QByteArrayView& body) {
    const qsizetype available = in_.size() - inTaken_;
    if (available < 4) return Taken::None;
    const char* at = in_.constData() + inTaken_;
    const uint32_t length = qFromBigEndian<uint32_t>(at);
    // Refused by what it says it is, before anything of it is kept.
    const int type = available >= 5 ? uint8_t(at[4]) : 0;
    const uint32_t bound =
        available >= 5 ? sftpwire::MaxPacketLength(uint8_t(type)) : sftpwire::MaxAnyPacketLength();
    if (length > bound) {
        fail(SftpTexts::TooLong(length, bound, type));
        return Taken::Failed;
    }
    // A zero length has no room even for the type byte.
    if (length == 0) {
        fail(SftpTexts::Malformed(0));
        return Taken::Failed;
    }
    // An incomplete packet stays in in_ until more arrives.
    if (available < 4 + qsizetype(length)) return Taken::None;
    // The view points into in_; inTaken_ only moves past it, and readIn() frees that room later.
    body = QByteArrayView(at + 4, length);
    inTaken_ += 4 + length;
    return Taken::Packet;
}

// Returns how many answers were handed over, counting those answered lost.
int SftpClient::pump(int timeoutMs) {
    // A callback that calls pump() gets 0, so in_ is not moved under a view being handled.
    if (pumping_) return 0;
    pumping_ = true;
    int taken = 0;
    const auto takeAll = [&] {
        // Answers that came before the line ended are still handed over.
        QByteArrayView body;
        while (takePacket(body) == Taken::Packet) {
            handle(body);
            ++taken;
        }
    };
    flushOut();
    readIn();
    takeAll();
    // Waits only when nothing came, the line is alive and answers are due; it waits to write while
    // out_ has unsent bytes.
    if (taken == 0 && !dead_ && !pending_.empty()) {
        if (!transport_->wait(timeoutMs, outSent_ < out_.size())) lose(transport_->failure());
        flushOut();
        readIn();
        takeAll();
    }
    // Once dead, every request left is answered lost in this same call.
    if (dead_) taken += failAll();
    pumping_ = false;
    return taken;
}

bool SftpClient::answerFor(sftpwire::Reply& reply, const Pending& pending, Answer& answer) {
    const uint8_t expected = ExpectedReply(pending.type);
    if (reply.type == sftpwire::Status) {
        // A result was asked for: a success without one is no answer.
        if (reply.status == sftpwire::Ok && expected != sftpwire::Status) {
            fail(SftpTexts::SuccessWithoutResult(pending.type));
            return false;
        }
        answer.status = reply.status;
        answer.message = std::move(reply.message);
        return true;
    }
    // Any other reply must be the one the request expects.
    if (reply.type != expected &&
        !(pending.extendedReply && reply.type == sftpwire::ExtendedReply)) {
        fail(SftpTexts::WrongType(reply.type, pending.type));
        return false;
    }
    switch (reply.type) {
        case sftpwire::Handle:
            answer.handle = std::move(reply.bytes);
            return true;
        case sftpwire::Data:
            // DATA longer than was asked breaks the rules.
            if (uint64_t(reply.bytes.size()) > pending.asked) {
                fail(SftpTexts::DataTooLong(uint64_t(reply.bytes.size()), pending.asked));
                return false;
            }
            answer.data = std::move(reply.bytes);
            return true;
        case sftpwire::Name:
            // REALPATH must give exactly one name.
            if (pending.type == sftpwire::Realpath && reply.names.size() != 1) {
                fail(SftpTexts::ManyRealPaths(reply.names.size()));
                return false;
            }
            answer.names = std::move(reply.names);
            return true;
        case sftpwire::Attrs:
            answer.attributes = std::move(reply.attributes);
            return true;
        default:  // EXTENDED_REPLY
            answer.data = std::move(reply.bytes);
            return true;
    }
}

void SftpClient::handle(QByteArrayView body) {
    sftpwire::Reply reply;
    if (!sftpwire::DecodeReply(body, reply))
        return fail(SftpTexts::Malformed(body.isEmpty() ? 0 : uint8_t(body[0])));
    const auto found = pending_.find(reply.id);
    // An answer to an id not asked, or already answered, breaks the rules.
    if (found == pending_.end()) return fail(SftpTexts::NotAsked(reply.id));
    Answer answer;
    // A request whose answer breaks the rules stays in flight, and is answered lost with the
    // others.
    if (!answerFor(reply, found->second, answer)) return;
    // Removed before the callback, so the callback may send new requests and change pending_
    // freely.
    Pending pending = std::move(found->second);
    pending_.erase(found);
    bytesInFlight_ -= pending.bytes;
    // An abandoned request still had its bytes counted off above.
    if (!pending.done) {
        // Nobody wants the handle: it is not left open on the server.
        if (!answer.handle.isEmpty()) close(answer.handle, nullptr);
        return;
    }
    pending.done(std::move(answer));
}

// Returns the number removed, counting abandoned ones that get no callback. Each request still
// wanted gets lost, the failure text and the ConnectionLost status.
int SftpClient::failAll() {
    std::vector<RequestId> ids;
    ids.reserve(pending_.size());
    for (const auto& entry : pending_) ids.push_back(entry.first);
    // In the order they were asked.
    std::sort(ids.begin(), ids.end());
    int taken = 0;
    for (const RequestId id : ids) {
        // Looked up one by one: a callback may abandon a request still to be answered here.
        const auto found = pending_.find(id);
        if (found == pending_.end()) continue;
        Pending pending = std::move(found->second);
        pending_.erase(found);
        bytesInFlight_ -= pending.bytes;
        ++taken;
        if (!pending.done) continue;
        Answer answer;
        answer.lost = true;
        answer.failure = failure_;
        answer.status = sftpwire::ConnectionLost;
        pending.done(std::move(answer));
    }
    return taken;
}
