/*
 * Runs the installed sftp-server as a child process whose stdin and stdout are one end of a
 * socketpair, and builds an SftpClient over the other end. start spawns the child and keeps its
 * pid, and the destructor kills and reaps it. A failed spawn leaves pid_ at -1, so the destructor
 * does nothing.
 */
#include "SftpServerProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>

#include "remote/SftpFdTransport.h"

extern char** environ;

namespace standin_test {

QString SftpServerProgram() {
    // The first of these paths that is executable wins; an empty string means none is.
    for (const char* path : {"/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server",
                             "/usr/libexec/sftp-server"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable()) return QString::fromLatin1(path);
    return QString();
}

SftpServerProcess::~SftpServerProcess() {
    // pid_ is positive only after a successful spawn; waitpid reaps the killed child so none is
    // left as a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::unique_ptr<SftpClient> SftpServerProcess::start() {
    int ends[2];
    // Both ends are close-on-exec; the child gets ends[1] only through the dup2 onto 0 and 1,
    // which clears that flag on the new descriptors.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    const QByteArray program = SftpServerProgram().toLocal8Bit();
    char* argv[] = {const_cast<char*>(program.constData()), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        // Reset so that the destructor does not signal a pid that was never started.
        pid_ = -1;
        ::close(ends[0]);
        return nullptr;
    }
    // The one socket descriptor serves both reading and writing.
    return std::make_unique<SftpClient>(std::make_unique<SftpFdTransport>(ends[0], ends[0]));
}

}  // namespace standin_test
