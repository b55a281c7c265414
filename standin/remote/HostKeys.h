// The host key of a machine: what HostKey= pins, and what known_hosts revokes.
//
// A pin is the key's SHA256 fingerprint as `ssh-keygen -lf` prints it; the
// whole line it prints is taken too ("256 SHA256:… host (ED25519)"), and then
// its key type says which key to ask the machine for. A machine has one key of
// each type and shows only one per connection: a pin of another type than the
// one shown is tried by dialling again and asking for that type.
//
// known_hosts is read here, not by libssh: the library passes over `@revoked`
// lines, and it takes a line whose negated pattern names the host
// (`!host,*`) as one that knows it. Here, as in OpenSSH, a key that any
// `@revoked` line holds is never accepted, whatever else says it is known, and
// a negated pattern that matches keeps its line from matching at all.
#pragma once

#include <QString>
#include <QStringList>

#include <libssh/libssh.h>

namespace HostKeys {

struct Pin {
    QString fingerprint;  // "SHA256:…"
    QString type;         // "ED25519", "ECDSA", "RSA"; empty when not said
};
Pin ParsePin(const QString& value);

// "ED25519", "ECDSA", "RSA" as ssh-keygen names them; else libssh's name.
QString TypeName(ssh_key key);
// The host-key algorithms that ask for a key of `type`; empty for an unknown type.
QByteArray Algorithms(const QString& type);
// The key types a machine may have, in the order they are asked for.
QStringList Types();

// The key's SHA256 fingerprint, "SHA256:…"; empty when it has none.
QString Fingerprint(ssh_key key);

// Whether an `@revoked` line of one of `files` holds `key`.
bool Revoked(const QStringList& files, ssh_key key);

// What the plain lines of `files` (no marker) say of `key` for the machine
// `host` at `port`: one of them names the machine with this key; lines name the
// machine, each with another key; or none names it. The machine is named as
// OpenSSH names it, `host` on port 22 and `[host]:port` otherwise, in lower case.
enum class Known { Yes, OtherKey, No };
Known Lookup(const QStringList& files, const QString& host, int port, ssh_key key);

// Whether `name` matches the host field of a known_hosts line: a hashed name
// (`|1|salt|hash`), or a comma-separated list of patterns with `*` and `?`,
// where a matching pattern preceded by `!` makes the whole list not match.
bool HostMatches(const QByteArray& name, const QByteArray& field);

// Whether `path` may be handed to the library to read: absent, or a regular
// file (a FIFO or a device there would make it wait).
bool Readable(const QString& path);

}  // namespace HostKeys
