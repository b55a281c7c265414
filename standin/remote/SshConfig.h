// What OpenSSH's client configuration says about a host, read by libssh's own
// parser (ssh_options_parse_config: ~/.ssh/config, then /etc/ssh/ssh_config,
// with their Host and Match blocks and Include): the host name, port, user,
// identity file and jump hosts that an alias stands for.
//
// libssh 0.10 turns ProxyJump into a ProxyCommand `ssh … -W '[%h]:%p' host`;
// that form is read back into the jump hosts, which the line dials itself
// (LineJump.h). Any other ProxyCommand is refused: the line runs no command.
#pragma once

#include <vector>

#include <QString>

namespace SshConfig {

struct Jump {
    QString user;  // empty: the configuration's, else the local login
    QString host;
    int port = 0;  // 0: the configuration's, else 22
};

struct Resolved {
    QString host;          // HostName, else the name given
    int port = 22;
    QString user;          // empty: none configured
    QString identityFile;  // the last IdentityFile given, expanded; empty: none
    std::vector<Jump> jumps;
    QString problem;  // German, why the configuration cannot be used; empty when it can
};

// Reads the configuration of `alias` in `sshDir` (the user's ~/.ssh) and the system's.
Resolved Resolve(const QString& alias, const QString& sshDir);

// The login name of this process's user, the last default of a login as ssh takes it.
QString LocalLogin();

}  // namespace SshConfig
