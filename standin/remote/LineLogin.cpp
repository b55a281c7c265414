#include "remote/LineLogin.h"

#include "remote/AgentSocket.h"
#include "remote/KeyFile.h"
#include "remote/LineTexts.h"

namespace LineLogin {

namespace {

// The methods of `offered` (ssh_userauth_list) as OpenSSH names them.
QStringList MethodNames(int offered) {
    QStringList names;
    if (offered & SSH_AUTH_METHOD_PUBLICKEY) names << QStringLiteral("publickey");
    if (offered & SSH_AUTH_METHOD_PASSWORD) names << QStringLiteral("password");
    if (offered & SSH_AUTH_METHOD_INTERACTIVE) names << QStringLiteral("keyboard-interactive");
    if (offered & SSH_AUTH_METHOD_HOSTBASED) names << QStringLiteral("hostbased");
    if (offered & SSH_AUTH_METHOD_GSSAPI_MIC) names << QStringLiteral("gssapi-with-mic");
    return names;
}

// "keyboard-interactive" with the password: it answers the first question
// whose answer is hidden, every other question gets an empty answer.
int KeyboardInteractive(ssh_session ssh, const QByteArray& secret) {
    int auth = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    bool given = false;
    // A machine that still asks after a few rounds wants more than a password.
    for (int round = 0; auth == SSH_AUTH_INFO && round < 8; ++round) {
        const int questions = ssh_userauth_kbdint_getnprompts(ssh);
        for (int i = 0; i < questions; ++i) {
            char echo = 1;
            ssh_userauth_kbdint_getprompt(ssh, unsigned(i), &echo);
            const bool password = !echo && !given;
            given = given || password;
            if (ssh_userauth_kbdint_setanswer(ssh, unsigned(i), password ? secret.constData() : "") < 0)
                return SSH_AUTH_ERROR;
        }
        auth = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    }
    return auth == SSH_AUTH_INFO ? SSH_AUTH_DENIED : auth;
}

}  // namespace

Tried LogIn(const Asked& asked, const QByteArray& secret) {
    Tried tried;
    ssh_session ssh = asked.ssh;
    // A machine that did not answer in time leaves a call pending that no other may follow.
    const auto over = [&] {
        return tried.auth == SSH_AUTH_SUCCESS || tried.auth == SSH_AUTH_AGAIN || !ssh_is_connected(ssh) ||
               asked.stop();
    };
    const auto attempt = [&](int auth) {
        tried.auth = auth;
        if (auth == SSH_AUTH_SUCCESS || auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) asked.answered();
    };
    // Its refusal names the methods the machine offers.
    attempt(ssh_userauth_none(ssh, nullptr));

    bool agentTried = false;
    const auto tryAgent = [&] {
        if (agentTried || over()) return;
        agentTried = true;
        const QByteArray path = qgetenv("SSH_AUTH_SOCK");
        if (path.isEmpty()) return;
        AgentSocket::Connected agent = AgentSocket::Connect(path, asked.deadline, asked.stop);
        if (agent.trouble == AgentSocket::Connected::Trouble::Silent) {
            tried.notes << LineTexts::AgentSilent(asked.boundSeconds);
            asked.answered();
        }
        // No agent there (SSH_AUTH_SOCK left from one that ended) is no agent, as for ssh.
        if (!agent.socket) return;
        const int fd = agent.socket.get();
        if (ssh_set_agent_socket(ssh, fd) != SSH_OK) return;
        agent.socket.release();  // the session's from now on: it closes it
        bool late = false;
        {
            AgentSocket::Watch watch(fd, asked.deadline, asked.stop, asked.answered);
            tried.auth = ssh_userauth_agent(ssh, nullptr);
            late = watch.expired();
        }
        if (late) {
            tried.notes << LineTexts::AgentSilent(asked.boundSeconds);
            // What failed was the agent, not the session: the keys come next.
            if (tried.auth == SSH_AUTH_ERROR) tried.auth = SSH_AUTH_DENIED;
        } else if (tried.auth == SSH_AUTH_SUCCESS || tried.auth == SSH_AUTH_DENIED) {
            asked.answered();
        }
    };

    if (!asked.identityFile.isEmpty()) {
        const KeyFile::Loaded identity = KeyFile::Load(asked.identityFile);
        if (identity.key) {
            if (!over()) attempt(ssh_userauth_publickey(ssh, nullptr, identity.key.get()));
        } else if (identity.trouble == KeyFile::Loaded::Trouble::Passphrase) {
            tryAgent();
            if (tried.auth != SSH_AUTH_SUCCESS) tried.notes << KeyFile::Problem(asked.identityFile, identity);
        } else {
            tried.notes << KeyFile::Problem(asked.identityFile, identity) + QStringLiteral(" (IdentityFile= der station.ini)");
        }
    } else {
        tryAgent();
        // ssh's default keys; one that is not there is passed over in silence, one that cannot be used with a note.
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            if (over()) break;
            const QString path = asked.sshDir + QLatin1Char('/') + QLatin1String(name);
            const KeyFile::Loaded loaded = KeyFile::Load(path);
            if (loaded.key) attempt(ssh_userauth_publickey(ssh, nullptr, loaded.key.get()));
            else if (loaded.trouble != KeyFile::Loaded::Trouble::Missing) tried.notes << KeyFile::Problem(path, loaded);
        }
    }
    // The password goes only where the machine asks for one.
    if (!over() && !secret.isEmpty()) {
        const int offered = ssh_userauth_list(ssh, nullptr);
        if (offered & SSH_AUTH_METHOD_PASSWORD) attempt(ssh_userauth_password(ssh, nullptr, secret.constData()));
        else if (offered & SSH_AUTH_METHOD_INTERACTIVE) attempt(KeyboardInteractive(ssh, secret));
        else tried.notes << QStringLiteral("das Kennwort (Param3) wurde nicht gesendet, die Gegenstelle nimmt keins an");
    }
    if (tried.auth != SSH_AUTH_SUCCESS && ssh_is_connected(ssh)) tried.methods = MethodNames(ssh_userauth_list(ssh, nullptr));
    return tried;
}

}  // namespace LineLogin
