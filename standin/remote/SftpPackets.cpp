/*
 * Encodes and decodes SFTP packets. PacketWriter appends big-endian fields after a placeholder
 * length and the type byte, and finish() fills in the length. PacketReader takes fields from a
 * byte view, and once any field runs past the end every later read fails. DecodeReply and
 * DecodeVersion parse server bodies that start at the type byte, and counts and lengths are
 * checked against the bytes left before anything is allocated.
 */
#include "remote/SftpPackets.h"

#include <sys/stat.h>

#include <cstring>

#include <QtEndian>

namespace sftpwire {

namespace {

// Room beyond the data of a READ reply for its header fields.
constexpr uint32_t HeaderRoom = 1024;
// NAME replies carry listings and get a larger limit of their own.
constexpr uint32_t MaxNamePacketLength = 1024 * 1024;

// The least bytes one NAME entry takes: two empty strings and empty attributes.
constexpr size_t MinNameEntryBytes = 4 + 4 + 4;
// The least bytes one extended attribute pair takes: two empty strings.
constexpr size_t MinExtendedPairBytes = 4 + 4;

}  // namespace

uint32_t MaxPacketLength(uint8_t type) {
    return type == Name ? MaxNamePacketLength : MaxReadLength + HeaderRoom;
}

uint32_t MaxAnyPacketLength() { return MaxNamePacketLength; }

// Type codes from the mode bits: 1 file, 2 directory, 3 link, 4 anything else, 5 when no
// permissions are known.
uint8_t Attributes::type() const {
    if (!(flags & HasPermissions)) return 5;
    switch (permissions & S_IFMT) {
        case S_IFREG:
            return 1;
        case S_IFDIR:
            return 2;
        case S_IFLNK:
            return 3;
        default:
            return 4;
    }
}

PacketWriter::PacketWriter(uint8_t type) {
    packet_.reserve(64);
    // A placeholder length that finish() overwrites.
    u32(0);
    u8(type);
}

PacketWriter& PacketWriter::u8(uint8_t value) {
    packet_.append(char(value));
    return *this;
}

PacketWriter& PacketWriter::u32(uint32_t value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    packet_.append(bytes, 4);
    return *this;
}

PacketWriter& PacketWriter::u64(uint64_t value) {
    char bytes[8];
    qToBigEndian(value, bytes);
    packet_.append(bytes, 8);
    return *this;
}

PacketWriter& PacketWriter::string(QByteArrayView bytes) {
    u32(uint32_t(bytes.size()));
    packet_.append(bytes.data(), bytes.size());
    return *this;
}

PacketWriter& PacketWriter::raw(QByteArrayView bytes) {
    packet_.append(bytes.data(), bytes.size());
    return *this;
}

PacketWriter& PacketWriter::attributes(const Attributes& a) {
    // Only the four known flag bits pass; HasExtended is set from the vector alone, so the flag
    // without entries writes no count.
    uint32_t flags = a.flags & (Attributes::HasSize | Attributes::HasOwner |
                                Attributes::HasPermissions | Attributes::HasTimes);
    if (!a.extended.empty()) flags |= Attributes::HasExtended;
    u32(flags);
    if (flags & Attributes::HasSize) u64(a.size);
    if (flags & Attributes::HasOwner) u32(a.uid).u32(a.gid);
    if (flags & Attributes::HasPermissions) u32(a.permissions);
    if (flags & Attributes::HasTimes) u32(a.atime).u32(a.mtime);
    if (flags & Attributes::HasExtended) {
        u32(uint32_t(a.extended.size()));
        for (const auto& [name, value] : a.extended) string(name).string(value);
    }
    return *this;
}

QByteArray PacketWriter::finish() {
    // The length excludes its own 4 bytes: a type byte and a u32 id make 9 bytes and a length of
    // 5.
    qToBigEndian(uint32_t(packet_.size() - 4), packet_.data());
    return std::move(packet_);
}

bool PacketReader::take(void* to, size_t size) {
    // A failure sticks: with ok_ false every later take fails, so callers may chain reads and
    // check ok_ once.
    if (!ok_ || left_ < size) return ok_ = false;
    memcpy(to, data_, size);
    data_ += size;
    left_ -= size;
    return true;
}

bool PacketReader::u8(uint8_t& value) { return take(&value, 1); }

bool PacketReader::u32(uint32_t& value) {
    uchar bytes[4];
    if (!take(bytes, 4)) return false;
    value = qFromBigEndian<uint32_t>(bytes);
    return true;
}

bool PacketReader::u64(uint64_t& value) {
    uchar bytes[8];
    if (!take(bytes, 8)) return false;
    value = qFromBigEndian<uint64_t>(bytes);
    return true;
}

bool PacketReader::string(QByteArray& value) {
    uint32_t length = 0;
    if (!u32(length)) return false;
    // Checked before anything is allocated: the string must lie within the packet.
    if (left_ < length) return ok_ = false;
    value = QByteArray(data_, qsizetype(length));
    data_ += length;
    left_ -= length;
    return true;
}

bool PacketReader::attributes(Attributes& a) {
    a = Attributes();
    if (!u32(a.flags)) return false;
    // The results of single reads are not checked; ok_ carries any failure to the return.
    if (a.flags & Attributes::HasSize) u64(a.size);
    if (a.flags & Attributes::HasOwner) u32(a.uid) && u32(a.gid);
    if (a.flags & Attributes::HasPermissions) u32(a.permissions);
    if (a.flags & Attributes::HasTimes) u32(a.atime) && u32(a.mtime);
    if (a.flags & Attributes::HasExtended) {
        uint32_t count = 0;
        // Each pair takes at least 8 bytes, so 20 bytes left allow at most 2 pairs and a larger
        // count fails before reserving.
        if (!u32(count) || count > left_ / MinExtendedPairBytes) return ok_ = false;
        a.extended.reserve(count);
        for (uint32_t i = 0; i < count && ok_; ++i) {
            QByteArray name, value;
            if (string(name) && string(value))
                a.extended.emplace_back(std::move(name), std::move(value));
        }
    }
    return ok_;
}

QByteArray PacketReader::rest() {
    QByteArray all(data_, qsizetype(left_));
    data_ += left_;
    left_ = 0;
    return all;
}

bool DecodeReply(QByteArrayView body, Reply& reply) {
    reply = Reply();
    PacketReader in(body);
    if (!in.u8(reply.type) || !in.u32(reply.id)) return false;
    switch (reply.type) {
        case Status:
            if (!in.u32(reply.status)) return false;
            // Message and language tag, which old servers leave out.
            if (in.left() > 0) {
                QByteArray language;
                if (!in.string(reply.message) || (in.left() > 0 && !in.string(language)))
                    return false;
            }
            return true;
        case Handle:
            // A handle longer than MaxHandleLength is rejected.
            return in.string(reply.bytes) && reply.bytes.size() <= qsizetype(MaxHandleLength);
        case Data:
            return in.string(reply.bytes);
        case Attrs:
            return in.attributes(reply.attributes);
        case Name: {
            uint32_t count = 0;
            // Each entry takes at least 12 bytes, which bounds the count before resize.
            if (!in.u32(count) || count > in.left() / MinNameEntryBytes) return false;
            reply.names.resize(count);
            for (NameEntry& entry : reply.names)
                if (!in.string(entry.name) || !in.string(entry.longName) ||
                    !in.attributes(entry.attributes))
                    return false;
            return true;
        }
        case ExtendedReply:
            // The extended reply's body is kept raw for the caller.
            reply.bytes = in.rest();
            return true;
        default:
            return false;
    }
}

bool DecodeVersion(QByteArrayView body, uint32_t& version,
                   std::vector<std::pair<QByteArray, QByteArray>>& extensions) {
    PacketReader in(body);
    uint8_t type = 0;
    if (!in.u8(type) || type != VersionReply || !in.u32(version)) return false;
    extensions.clear();
    // Every remaining byte must form name/data pairs; a trailing partial pair fails.
    while (in.left() > 0) {
        QByteArray name, data;
        if (!in.string(name) || !in.string(data)) return false;
        extensions.emplace_back(std::move(name), std::move(data));
    }
    return true;
}

}  // namespace sftpwire
