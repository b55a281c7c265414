/*
 * Resolves an ssh alias by letting libssh parse the user's and the system's configuration into a
 * scratch session, then reading host, port, user, IdentityFile and ProxyCommand back out of it.
 * Before parsing, it requires each of the two files to be either absent or a regular file. A
 * second session that never gets options serves as a baseline, to tell a configured IdentityFile
 * from libssh's default. A ProxyCommand is accepted only in the shape libssh builds for ProxyJump,
 * and is unpacked into a list of jumps. Every failure returns through Resolved::problem, with
 * whatever fields were already set.
 */
#include "remote/SshConfig.h"

#include <libssh/libssh.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace SshConfig {

QString LocalLogin() {
    // Takes the effective user's passwd entry. Only when there is none does it fall back to $USER,
    // which may itself be empty.
    if (const passwd* entry = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

namespace {

using Session = std::unique_ptr<ssh_session_struct, decltype(&ssh_free)>;

// ssh_options_get hands out a string the caller must release with ssh_string_free_char. A failed
// lookup and an unset option both yield an empty QString.
QString Get(ssh_session session, ssh_options_e option) {
    char* value = nullptr;
    if (ssh_options_get(session, option, &value) != SSH_OK || !value) return QString();
    const QString text = QString::fromUtf8(value);
    ssh_string_free_char(value);
    return text;
}

// OpenSSH's escapes of IdentityFile that mean something here; `~` is the home.
QString Expand(QString path, const QString& sshDir, const Resolved& resolved) {
    // Only "~" alone and a leading "~/" become the home folder. A form like "~name" stays as
    // written.
    if (path == QLatin1String("~")) path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    QString out;
    for (qsizetype i = 0; i < path.size(); ++i) {
        // A '%' that is the last character is copied as is. Otherwise the character after it is
        // consumed as the escape.
        if (path[i] != QLatin1Char('%') || i + 1 == path.size()) {
            out += path[i];
            continue;
        }
        switch (path[++i].unicode()) {
            case 'd': out += sshDir; break;
            case 'h': out += resolved.host; break;
            case 'p': out += QString::number(resolved.port); break;
            // With no configured user, %r is the local login, which is the name ssh would log in
            // with.
            case 'r': out += resolved.user.isEmpty() ? LocalLogin() : resolved.user; break;
            case 'u': out += LocalLogin(); break;
            case '%': out += QLatin1Char('%'); break;
            // An escape not handled here keeps its '%', e.g. "%x" stays "%x". For example,
            // "%d/id_%r" with sshDir "/home/a/.ssh" and no user gives "/home/a/.ssh/id_" followed
            // by the local login.
            default: out += QLatin1Char('%') + path[i];
        }
    }
    return out;
}

// One entry of a ProxyJump list: [user@]host[:port], the host possibly in brackets.
bool ParseJump(const QString& entry, Jump* jump) {
    // An optional user before '@' is followed by a host. The host is either in brackets, which may
    // hold colons (an IPv6 address), or has no ':', '@' or brackets. An optional numeric port
    // comes last. For example, "admin@[::1]:2200" gives user "admin", host "::1" and port 2200.
    static const QRegularExpression form(QStringLiteral(R"(^(?:([^@\s]+)@)?(\[[^\]\s]+\]|[^:@\s\[\]]+)(?::(\d+))?$)"));
    const QRegularExpressionMatch match = form.match(entry);
    if (!match.hasMatch()) return false;
    jump->user = match.captured(1);
    jump->host = match.captured(2);
    if (jump->host.startsWith(QLatin1Char('['))) jump->host = jump->host.mid(1, jump->host.size() - 2);
    // With no port the jump keeps 0, meaning the configuration's port or 22. A number such as
    // 70000 makes the entry invalid.
    jump->port = match.captured(3).isEmpty() ? 0 : match.captured(3).toInt();
    return jump->port >= 0 && jump->port < 65536;
}

// A configuration file that is there must be a regular file: reading a FIFO would never end.
QString Unreadable(const QString& path) {
    struct stat status {};
    // A failed stat (most often, no file) returns no problem, because a missing file is allowed.
    // stat follows links, so a link to a regular file passes.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode)) return QString();
    return QStringLiteral("die SSH-Konfiguration %1 ist keine gewöhnliche Datei").arg(path);
}

}  // namespace

Resolved Resolve(const QString& alias, const QString& sshDir) {
    Resolved resolved;
    resolved.host = alias;
    // The user's file is checked first. The first offending file ends the resolve with `host`
    // still set to the alias.
    for (const QString& file : {sshDir + QStringLiteral("/config"), QStringLiteral("/etc/ssh/ssh_config")}) {
        resolved.problem = Unreadable(file);
        if (!resolved.problem.isEmpty()) return resolved;
    }
    Session fresh(ssh_new(), &ssh_free);
    Session session(ssh_new(), &ssh_free);
    if (!fresh || !session) {
        resolved.problem = QStringLiteral("kein Speicher für die SSH-Konfiguration");
        return resolved;
    }
    const QByteArray dir = QFile::encodeName(sshDir);
    const QByteArray host = alias.toUtf8();
    // The SSH directory is set before parsing, so that parse_config with a null path reads the
    // config file under `sshDir`, not under the process's home.
    ssh_options_set(session.get(), SSH_OPTIONS_SSH_DIR, dir.constData());
    if (ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.constData()) != SSH_OK ||
        ssh_options_parse_config(session.get(), nullptr) != SSH_OK) {
        resolved.problem = QStringLiteral("die SSH-Konfiguration (%1/config, /etc/ssh/ssh_config) lässt sich für "
                                          "„%2“ nicht lesen: %3")
                               .arg(sshDir, alias, QString::fromUtf8(ssh_get_error(session.get())));
        return resolved;
    }
    // After parsing, HOST holds HostName if one is configured, else the alias itself.
    resolved.host = Get(session.get(), SSH_OPTIONS_HOST);
    unsigned int port = 22;
    // Resolved keeps 22 unless libssh reports a port within 1–65535.
    if (ssh_options_get_port(session.get(), &port) == SSH_OK && port > 0 && port < 65536) resolved.port = int(port);
    resolved.user = Get(session.get(), SSH_OPTIONS_USER);
    // IdentityFile goes before the library's default keys: a first key other than
    // a fresh session's is the configuration's.
    const QString identity = Get(session.get(), SSH_OPTIONS_IDENTITY);
    // A first identity that differs from a fresh session's must come from the configuration. An
    // identity equal to the default is treated as not configured.
    if (!identity.isEmpty() && identity != Get(fresh.get(), SSH_OPTIONS_IDENTITY))
        resolved.identityFile = Expand(identity, sshDir, resolved);

    const QString command = Get(session.get(), SSH_OPTIONS_PROXYCOMMAND);
    // No ProxyCommand, or "none" in any case, means a direct connection with no jumps.
    if (command.isEmpty() || command.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return resolved;
    // libssh's form of ProxyJump: its first host, and the others after -J.
    static const QRegularExpression jumpForm(
        QStringLiteral(R"(^ssh(?: -l (\S+))?(?: -p (\d+))?(?: -J (\S+))? -W '\[%h\]:%p' (\S+)$)"));
    const QRegularExpressionMatch match = jumpForm.match(command);
    if (!match.hasMatch()) {
        resolved.problem = QStringLiteral("die SSH-Konfiguration nennt für „%1“ ein ProxyCommand; "
                                          "der Server führt keine Befehle aus, nur ProxyJump wird unterstützt")
                               .arg(alias);
        return resolved;
    }
    Jump first;
    first.user = match.captured(1);
    // With no -p the capture is empty and toInt gives 0, which means the default port.
    first.port = match.captured(2).toInt();
    first.host = match.captured(4);
    resolved.jumps.push_back(first);
    // SkipEmptyParts drops empty entries, so "b,,c" counts as two. On a bad entry the resolve
    // stops, keeping the jumps pushed before it.
    for (const QString& entry : match.captured(3).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        Jump next;
        if (!ParseJump(entry, &next)) {
            resolved.problem = QStringLiteral("ProxyJump für „%1“ nennt „%2“, das ist kein [Benutzer@]Rechner[:Port]")
                                   .arg(alias, entry);
            return resolved;
        }
        resolved.jumps.push_back(next);
    }
    return resolved;
}

}  // namespace SshConfig
