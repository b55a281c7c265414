// The packets of SFTP version 3 (draft-ietf-secsh-filexfer-02, as OpenSSH
// speaks it): writing requests and reading replies, byte for byte, with no
// I/O. SftpClient puts them on the line; tests use them to play a server.
//
// Names and handles are counted byte strings and stay so: a name holding a
// NUL byte or a line break is kept whole, never cut (a C string would cut it
// and so name another file). Everything read is checked against the bytes it
// came in: a count or length that does not fit is a malformed packet, never a
// large allocation, and a packet longer than MaxPacketLength() of its type is
// refused before it is read.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

namespace sftpwire {

inline constexpr uint32_t Version = 3;

// Packet types.
enum Type : uint8_t {
    Init = 1,
    VersionReply = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Readlink = 19,
    Symlink = 20,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

// Status codes (the same numbers as libssh's SSH_FX_*).
enum StatusCode : uint32_t {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
};

// OPEN's flags.
enum OpenFlag : uint32_t {
    OpenRead = 0x01,
    OpenWrite = 0x02,
    OpenAppend = 0x04,
    OpenCreate = 0x08,
    OpenTruncate = 0x10,
    OpenExclusive = 0x20,
};

// What a handle may be long, and what one read may ask for: OpenSSH's server
// answers no more, and its client refuses longer packets too.
inline constexpr uint32_t MaxHandleLength = 256;
inline constexpr uint32_t MaxReadLength = 256 * 1024;

// The longest reply of `type` taken (the four length bytes not counted): a DATA
// packet carries at most MaxReadLength bytes and its header, a NAME packet a
// folder's slice of names (OpenSSH's server sends 100 at most; others more),
// any other a few hundred bytes.
uint32_t MaxPacketLength(uint8_t type);
// The longest of them all: what a length may say before its type is known.
uint32_t MaxAnyPacketLength();

struct Attributes {
    enum Flag : uint32_t {
        HasSize = 0x1,
        HasOwner = 0x2,
        HasPermissions = 0x4,
        HasTimes = 0x8,
        HasExtended = 0x80000000,
    };
    uint32_t flags = 0;
    uint64_t size = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t permissions = 0;  // with the file type bits (S_IFMT)
    uint32_t atime = 0;
    uint32_t mtime = 0;
    std::vector<std::pair<QByteArray, QByteArray>> extended;

    // As libssh's SSH_FILEXFER_TYPE_*: 1 regular, 2 folder, 3 link, 4 special,
    // 5 unknown (no permissions given).
    uint8_t type() const;
    bool isRegular() const { return type() == 1; }
    bool isDirectory() const { return type() == 2; }
    bool isLink() const { return type() == 3; }
};

struct NameEntry {
    QByteArray name;
    QByteArray longName;  // ls -l's line, as the server writes it
    Attributes attributes;
};

// Writes one packet: its length is filled in by finish().
class PacketWriter {
public:
    explicit PacketWriter(uint8_t type);
    PacketWriter& u8(uint8_t value);
    PacketWriter& u32(uint32_t value);
    PacketWriter& u64(uint64_t value);
    PacketWriter& string(QByteArrayView bytes);
    PacketWriter& attributes(const Attributes& attributes);
    PacketWriter& raw(QByteArrayView bytes);  // already encoded fields
    QByteArray finish();

private:
    QByteArray packet_;
};

// Reads the fields of one packet. Each read fails (false, and every later one
// too) when the packet ends before the field does.
class PacketReader {
public:
    PacketReader(const char* data, size_t size) : data_(data), left_(size) {}
    explicit PacketReader(QByteArrayView bytes)
        : PacketReader(bytes.data(), size_t(bytes.size())) {}
    bool u8(uint8_t& value);
    bool u32(uint32_t& value);
    bool u64(uint64_t& value);
    bool string(QByteArray& value);
    bool attributes(Attributes& value);
    QByteArray rest();
    size_t left() const { return left_; }
    bool ok() const { return ok_; }

private:
    bool take(void* to, size_t size);
    const char* data_;
    size_t left_;
    bool ok_ = true;
};

// One reply as it came: `type` says which of the fields hold it.
struct Reply {
    uint8_t type = 0;
    uint32_t id = 0;
    uint32_t status = Ok;  // STATUS
    QByteArray message;    // STATUS: the server's words (UTF-8), perhaps empty
    QByteArray bytes;  // HANDLE: the handle; DATA: the data; EXTENDED_REPLY: what follows the id
    Attributes attributes;         // ATTRS
    std::vector<NameEntry> names;  // NAME
};

// Reads the body of one reply (from its type byte on, the length not included).
// False when it is malformed or no reply type: fields missing, a count beyond
// the bytes there, a handle longer than MaxHandleLength. Bytes after the last
// field are passed over, as OpenSSH does (the length frames each packet); a
// STATUS may lack its message and language, as old servers send it.
bool DecodeReply(QByteArrayView body, Reply& reply);

// Reads the body of VERSION: the version and the extensions the server names.
bool DecodeVersion(QByteArrayView body, uint32_t& version,
                   std::vector<std::pair<QByteArray, QByteArray>>& extensions);

}  // namespace sftpwire
