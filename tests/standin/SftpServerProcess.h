// OpenSSH's own sftp-server, run as a child process at the other end of a
// socketpair: what the SFTP layer is tested and measured against without SSH.
// Killed with the object.
#pragma once

#include <sys/types.h>

#include <memory>

#include <QString>

#include "remote/SftpClient.h"

namespace standin_test {

// The installed sftp-server, or empty (Debian: openssh-sftp-server).
QString SftpServerProgram();

class SftpServerProcess {
public:
    SftpServerProcess() = default;
    ~SftpServerProcess();
    SftpServerProcess(const SftpServerProcess&) = delete;
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    // Starts the server; a client over the socketpair (not yet started), or null.
    std::unique_ptr<SftpClient> start();

private:
    pid_t pid_ = -1;
};

}  // namespace standin_test
