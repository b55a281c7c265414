// The login on a session whose host key is trusted, on the line's thread.
//
// Tried in order: the station's IdentityFile=, else the agent and ssh's default
// keys (~/.ssh/id_ed25519, id_ecdsa, id_rsa); then the password (Param3), when
// one is given, by the method the machine offers for it: "password", else
// "keyboard-interactive" (the password answers its first hidden question).
// A password never goes to a machine that offers neither.
//
// A key protected by a passphrase is never unlocked (KeyFile.h). The agent is
// talked to over a socket of the login's own, shut down once the dial's
// deadline passes (AgentSocket.h): an agent that does not answer in time is
// passed over, and a note says so. A default key that is there but cannot be
// used (a link, a passphrase, a format) is passed over with a note as well.
#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libssh/libssh.h>

namespace LineLogin {

struct Asked {
    ssh_session ssh = nullptr;
    QString identityFile;  // empty: the agent, then the default keys
    QString sshDir;        // where the default keys are
    std::chrono::steady_clock::time_point deadline;  // the dial's: bounds the agent
    int boundSeconds = 0;                             // Timeout=, for the notes
    std::function<bool()> stop;
    std::function<void()> answered;  // the machine or the agent answered, or was passed over
};

struct Tried {
    // SSH_AUTH_SUCCESS, or how the last try ended: _DENIED, _PARTIAL, _ERROR, or
    // _AGAIN when the machine did not answer in time.
    int auth = SSH_AUTH_DENIED;
    QStringList notes;    // keys and agent not used, and why; for the journal and the refusal
    QStringList methods;  // what the machine offers, as OpenSSH names them; empty when unknown
};

// Logs in; `secret` is the password (may be empty) and is not wiped here.
Tried LogIn(const Asked& asked, const QByteArray& secret);

}  // namespace LineLogin
