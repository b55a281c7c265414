#include "remote/HostKeys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <QFile>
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
    for (const QString& path : files) {
        int error = 0;
        FileDescriptor fd = OpenRegular(path, &error);
        if (!fd) continue;
        QFile file;
        if (!file.open(fd.get(), QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().simplified();
            if (!line.startsWith("@revoked ")) continue;
            // "@revoked hosts type base64 [comment]": the key alone counts, for whatever hosts it names.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 4 && QByteArray::fromBase64(fields[3]) == blob) return true;
        }
    }
    return false;
}

bool Readable(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

}  // namespace HostKeys
