#include "remote/HostKeys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include "FileDescriptor.h"

namespace HostKeys {

namespace {

// A file opened without waiting: a regular file or nothing.
FileDescriptor OpenRegular(const QString& path, int* error) {
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    *error = file ? 0 : errno;
    struct stat status {};
    if (file && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        *error = EINVAL;
        file.reset();
    }
    return file;
}

QByteArray Blob(ssh_key key) {
    char* text = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK || !text) return QByteArray();
    const QByteArray blob = QByteArray::fromBase64(QByteArray(text));
    ssh_string_free_char(text);
    return blob;
}

// One line of a known_hosts file: "[@marker] hosts type base64 [comment]".
struct KnownHostsLine {
    QByteArray marker;  // "@revoked", "@cert-authority", or empty
    QByteArray hosts;
    QByteArray blob;  // the key, decoded
};

// Calls `take` with each line of each of `files` that holds a key; a file that
// is not there or is no regular file holds none.
void ForEachLine(const QStringList& files, const std::function<void(const KnownHostsLine&)>& take) {
    for (const QString& path : files) {
        int error = 0;
        FileDescriptor fd = OpenRegular(path, &error);
        if (!fd) continue;
        QFile file;
        if (!file.open(fd.get(), QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QByteArray text = file.readLine().simplified();
            if (text.isEmpty() || text.startsWith('#')) continue;
            QList<QByteArray> fields = text.split(' ');
            KnownHostsLine line;
            if (fields.first().startsWith('@')) line.marker = fields.takeFirst();
            if (fields.size() < 3) continue;
            line.hosts = fields[0];
            line.blob = QByteArray::fromBase64(fields[2]);
            take(line);
        }
    }
}

// OpenSSH's wildcards: `*` any run of characters, `?` any one. After a
// mismatch the last star takes one character more (no recursion, no blow-up).
bool Glob(const QByteArray& name, const QByteArray& pattern) {
    qsizetype n = 0, p = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

Pin ParsePin(const QString& value) {
    Pin pin;
    static const QRegularExpression fingerprint(QStringLiteral("SHA256:[A-Za-z0-9+/=]+"));
    static const QRegularExpression type(QStringLiteral("\\(([A-Za-z0-9-]+)\\)\\s*$"));
    const QRegularExpressionMatch found = fingerprint.match(value);
    // Anything else is kept as written: it matches no key, and the refusal shows it.
    pin.fingerprint = found.hasMatch() ? found.captured() : value.trimmed();
    if (found.hasMatch()) {
        // ssh-keygen prints the digest without base64's padding.
        while (pin.fingerprint.endsWith(QLatin1Char('='))) pin.fingerprint.chop(1);
        const QRegularExpressionMatch typed = type.match(value);
        if (typed.hasMatch() && Types().contains(typed.captured(1).toUpper())) pin.type = typed.captured(1).toUpper();
    }
    return pin;
}

QStringList Types() { return {QStringLiteral("ED25519"), QStringLiteral("ECDSA"), QStringLiteral("RSA")}; }

QString TypeName(ssh_key key) {
    switch (ssh_key_type(key)) {
        case SSH_KEYTYPE_ED25519: return QStringLiteral("ED25519");
        case SSH_KEYTYPE_ECDSA_P256: case SSH_KEYTYPE_ECDSA_P384: case SSH_KEYTYPE_ECDSA_P521:
            return QStringLiteral("ECDSA");
        case SSH_KEYTYPE_RSA: return QStringLiteral("RSA");
        default: return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    }
}

QByteArray Algorithms(const QString& type) {
    if (type == QLatin1String("ED25519")) return "ssh-ed25519";
    if (type == QLatin1String("ECDSA")) return "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521";
    if (type == QLatin1String("RSA")) return "rsa-sha2-512,rsa-sha2-256";
    return QByteArray();
}

QString Fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) return QString();
    QString fingerprint;
    if (char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
        fingerprint = QString::fromLatin1(text);
        ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
    return fingerprint;
}

bool Revoked(const QStringList& files, ssh_key key) {
    const QByteArray blob = Blob(key);
    if (blob.isEmpty()) return false;
    bool revoked = false;
    // "@revoked hosts type base64 [comment]": the key alone counts, for whatever hosts it names.
    ForEachLine(files, [&](const KnownHostsLine& line) { revoked = revoked || (line.marker == "@revoked" && line.blob == blob); });
    return revoked;
}

Known Lookup(const QStringList& files, const QString& host, int port, ssh_key key) {
    const QByteArray blob = Blob(key);
    const QByteArray name =
        (port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port)).toLower().toUtf8();
    Known known = Known::No;
    ForEachLine(files, [&](const KnownHostsLine& line) {
        if (known == Known::Yes || !line.marker.isEmpty() || !HostMatches(name, line.hosts)) return;
        known = !blob.isEmpty() && line.blob == blob ? Known::Yes : Known::OtherKey;
    });
    return known;
}

bool HostMatches(const QByteArray& name, const QByteArray& field) {
    if (field.startsWith("|1|")) {
        // "|1|salt|hash": HMAC-SHA1 of the name, keyed with the salt; one name alone.
        const QList<QByteArray> parts = field.split('|');
        if (parts.size() != 4) return false;
        return QMessageAuthenticationCode::hash(name, QByteArray::fromBase64(parts[2]), QCryptographicHash::Sha1) ==
               QByteArray::fromBase64(parts[3]);
    }
    bool matched = false;
    for (const QByteArray& entry : field.split(',')) {
        const bool negated = entry.startsWith('!');
        if (!Glob(name, (negated ? entry.mid(1) : entry).toLower())) continue;
        if (negated) return false;
        matched = true;
    }
    return matched;
}

bool Readable(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

}  // namespace HostKeys
