#include "remote/MachineByName.h"

#include <QDir>
#include <QRegularExpression>

#include "remote/SshConfig.h"

namespace MachineByName {

namespace {

const QLatin1String Scheme("ssh://");

bool IsHostName(const QString& host, bool explicitly) {
    static const QRegularExpression form(QStringLiteral(R"(^[A-Za-z0-9._-]+$)"));
    static const QRegularExpression letterOrDot(QStringLiteral(R"([A-Za-z.])"));
    return host.size() <= 253 && form.match(host).hasMatch() && !host.startsWith(QLatin1Char('-')) &&
           (explicitly || letterOrDot.match(host).hasMatch());
}

// The `+` needs at least one character, so "@host" with an empty user is refused.
bool IsUser(const QString& user) {
    static const QRegularExpression form(QStringLiteral(R"(^[^\s@/:\\]+$)"));
    return form.match(user).hasMatch();
}

}  // namespace

bool IsExplicit(const QString& number) {
    return number.startsWith(Scheme, Qt::CaseInsensitive) || number.contains(QLatin1Char('@'));
}

std::optional<Address> Parse(const QString& number) {
    Address address;
    QString rest = number;
    const bool scheme = rest.startsWith(Scheme, Qt::CaseInsensitive);
    if (scheme) {
        rest = rest.mid(Scheme.size());
        if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    }
    // The last `@` splits, so "a@b@host" gives the user "a@b", which IsUser then refuses.
    if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        address.user = rest.left(at);
        rest = rest.mid(at + 1);
        if (!IsUser(address.user)) return std::nullopt;
    }
    if (scheme) {
        // The port, after the host or its bracketed address.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // A colon inside brackets is not a port: for "[::1]" the last `]` lies after the last `:`;
        // for "[::1]:2222" the colon follows it and the port is 2222.
        if (colon >= 0 && colon > rest.lastIndexOf(QLatin1Char(']'))) {
            bool ok = false;
            address.port = rest.mid(colon + 1).toInt(&ok);
            // An empty port ("host:") fails toInt, and 0 is refused like anything above 65535.
            if (!ok || address.port < 1 || address.port > 65535) return std::nullopt;
            rest = rest.left(colon);
        }
        if (rest.startsWith(QLatin1Char('[')) && rest.endsWith(QLatin1Char(']')) && rest.size() > 2) {
            address.host = rest.mid(1, rest.size() - 2);
            static const QRegularExpression v6(QStringLiteral(R"(^[0-9A-Fa-f:.]+$)"));
            return v6.match(address.host).hasMatch() ? std::optional(address) : std::nullopt;
        }
    }
    // With a user or ssh:// any host name goes, an alias of digits alone too.
    if (!IsHostName(rest, IsExplicit(number))) return std::nullopt;
    address.host = rest;
    return address;
}

bool IsName(const QString& number) { return Parse(number).has_value(); }

RemoteLine::Settings Settings(const QString& number) {
    RemoteLine::Settings settings;
    settings.name = number.left(255);
    settings.host = number;
    settings.longFileNames = true;
    settings.startAtHome = true;
    settings.ownPaths = true;
    settings.drives[QChar(RootDrive)] = QStringLiteral("/");
    settings.dialAs = number;
    const std::optional<Address> address = Parse(number);
    // The settings still go back, with `host` and `dialAs` as typed, so the caller can show
    // `problem`.
    if (!address) {
        settings.problem = QStringLiteral("„%1“ ist weder eine Nummer noch [Benutzer@]Rechner oder "
                                          "ssh://[Benutzer@]Rechner[:Port]")
                               .arg(number.left(80));
        return settings;
    }
    const SshConfig::Resolved resolved = SshConfig::Resolve(address->host, QDir::homePath() + QStringLiteral("/.ssh"));
    settings.problem = resolved.problem;
    settings.host = resolved.host;
    // What the number says wins over the configuration, as on ssh's command line.
    settings.port = address->port ? address->port : resolved.port;
    settings.user = address->user.isEmpty() ? resolved.user : address->user;
    settings.userWins = !address->user.isEmpty();
    settings.identityFile = resolved.identityFile;
    for (const SshConfig::Jump& jump : resolved.jumps) {
        // A jump host is a name of the configuration too.
        const SshConfig::Resolved hop = SshConfig::Resolve(jump.host, QDir::homePath() + QStringLiteral("/.ssh"));
        // Only the first problem is kept, the target's before any hop's.
        if (settings.problem.isEmpty()) settings.problem = hop.problem;
        // As for the target, a port or user written in the jump specification wins over the hop's
        // own configuration.
        settings.jumps.push_back({hop.host, jump.port ? jump.port : hop.port,
                                  jump.user.isEmpty() ? hop.user : jump.user, hop.identityFile});
    }
    return settings;
}

// Empty names from a leading or doubled slash are skipped: "/home//x" gives the folders home and
// x.
Station::Place PlaceOf(const QByteArray& path) {
    Station::Place place;
    for (const QByteArray& name : path.split('/')) {
        if (name.isEmpty()) continue;
        const QString spelled = QString::fromUtf8(name);
        // A name that does not survive a UTF-8 round trip or is no own name gives up the whole
        // path as an empty Place.
        if (spelled.toUtf8() != name || !Station::IsOwnName(spelled)) return Station::Place();
        place.folders << spelled;
    }
    return place;
}

}  // namespace MachineByName
