// An open file descriptor that closes itself, and the one way the server opens
// anything below a folder it has to keep confined: by descriptor, following no
// link, never leaving that folder.
#pragma once

#include <sys/stat.h>

#include <functional>

#include <QByteArray>

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return isOpen(); }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Whether two statuses are of one file (device and inode).
inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace BeneathOpen {

// Opens `relative` (names joined by "/", no leading "/") below the folder
// `folder` with `flags` (O_CLOEXEC, O_NOFOLLOW, O_NONBLOCK and O_NOCTTY are
// added): no link is followed on the way or at the end, and nothing outside
// `folder` is reached ("..", an absolute path). A link anywhere on the way
// fails with ELOOP. openat2 resolves the whole path in one call where the
// kernel has it; elsewhere it is one openat with O_NOFOLLOW per name. A closed
// descriptor and errno on failure.
FileDescriptor Open(int folder, const QByteArray& relative, int flags);

// The same, always one name at a time; for kernels without openat2 (and tests).
FileDescriptor OpenByNames(int folder, const QByteArray& relative, int flags);

// Calls `visit` with each name in the open folder `folder` but "." and "..",
// in the order the folder holds them; false (errno set) when it cannot be read.
bool EachName(int folder, const std::function<void(const char* name)>& visit);

// Whether the kernel resolves paths with openat2 (looked up on first use).
bool KernelResolves();

}  // namespace BeneathOpen
