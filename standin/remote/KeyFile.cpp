#include "remote/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QByteArray>
#include <QFile>

#include "FileDescriptor.h"
#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/SecretWipe.h"

namespace KeyFile {

namespace {

// The file's format, by its first line.
QString Format(const QByteArray& text) {
    if (text.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----")) return QStringLiteral("von OpenSSH");
    if (text.startsWith("-----BEGIN PRIVATE KEY-----") || text.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"))
        return QStringLiteral("PKCS#8");
    return QStringLiteral("PEM");
}

QString TypeName(ssh_key key) {
    switch (ssh_key_type(key)) {
        case SSH_KEYTYPE_ED25519: return QStringLiteral("Ed25519");
        case SSH_KEYTYPE_ECDSA_P256: case SSH_KEYTYPE_ECDSA_P384: case SSH_KEYTYPE_ECDSA_P521:
            return QStringLiteral("ECDSA");
        case SSH_KEYTYPE_RSA: return QStringLiteral("RSA");
        default: return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    }
}

// Whether the login can show the key's public half.
bool HasPublicHalf(ssh_key key) {
    ssh_key publicKey = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(key, &publicKey) != SSH_OK || !publicKey) return false;
    char* text = nullptr;
    const bool exported = ssh_pki_export_pubkey_base64(publicKey, &text) == SSH_OK && text;
    ssh_string_free_char(text);
    ssh_key_free(publicKey);
    return exported;
}

}  // namespace

int RefusePassphrase(const char*, char* buffer, size_t length, int, int, void* data) {
    if (buffer && length > 0) buffer[0] = '\0';
    if (data) *static_cast<bool*>(data) = true;
    return -1;
}

ssh_callbacks RefusingCallbacks() {
    static ssh_callbacks_struct callbacks = [] {
        ssh_callbacks_struct made{};
        made.auth_function = RefusePassphrase;
        ssh_callbacks_init(&made);
        return made;
    }();
    return &callbacks;
}

Loaded Load(const QString& path) {
    Loaded loaded;
    const QByteArray name = QFile::encodeName(path);
    FileDescriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        loaded.error = errno;
        loaded.trouble = loaded.error == ENOENT ? Loaded::Trouble::Missing : Loaded::Trouble::Unreadable;
        return loaded;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        loaded.error = errno;
        loaded.trouble = Loaded::Trouble::Unreadable;
        return loaded;
    }
    if (!S_ISREG(status.st_mode)) {
        loaded.trouble = Loaded::Trouble::NotRegular;
        return loaded;
    }
    if (status.st_size > MaxSize) {
        loaded.trouble = Loaded::Trouble::TooLarge;
        return loaded;
    }
    // One byte more than allowed tells a file that grew since.
    QByteArray text(MaxSize + 1, '\0');
    qint64 size = 0;
    while (size < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + size, size_t(text.size() - size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            loaded.error = errno;
            loaded.trouble = Loaded::Trouble::Unreadable;
            SecretWipe::Wipe(text);
            return loaded;
        }
        if (got == 0) break;
        size += got;
    }
    if (size > MaxSize) {
        loaded.trouble = Loaded::Trouble::TooLarge;
    } else {
        text.truncate(size);  // keeps the terminating NUL the library reads up to
        bool asked = false;
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_base64(text.constData(), nullptr, RefusePassphrase, &asked, &key) == SSH_OK)
            loaded.key.reset(key);
        else
            loaded.trouble = asked ? Loaded::Trouble::Passphrase : Loaded::Trouble::NotAKey;
        if (loaded.key && !HasPublicHalf(loaded.key.get())) {
            loaded.kind = QStringLiteral("%1-Schlüssel im Format %2").arg(TypeName(loaded.key.get()), Format(text));
            loaded.key.reset();
            loaded.trouble = Loaded::Trouble::Unsupported;
        }
    }
    SecretWipe::Wipe(text);
    return loaded;
}

QString Problem(const QString& path, const Loaded& loaded) {
    const QString key = QStringLiteral("der Schlüssel %1 ").arg(path);
    switch (loaded.trouble) {
        case Loaded::Trouble::None: return QString();
        case Loaded::Trouble::Passphrase:
            return key + QStringLiteral("ist durch eine Passphrase geschützt, nach der der Server nie fragt; laden "
                                        "Sie ihn mit „ssh-add %1“ in den ssh-agent (SSH_AUTH_SOCK) und wählen Sie "
                                        "erneut")
                             .arg(path);
        case Loaded::Trouble::NotRegular:
            return key + QStringLiteral("lässt sich nicht lesen: ") + LocalFileErrors::NotRegularReason();
        case Loaded::Trouble::TooLarge:
            return key + QStringLiteral("lässt sich nicht lesen: mit mehr als %1 Bytes ist die Datei kein Schlüssel")
                             .arg(ServerTexts::Number(MaxSize));
        case Loaded::Trouble::NotAKey:
            return key + QStringLiteral("lässt sich nicht lesen: die Datei ist kein privater Schlüssel im Format "
                                        "von OpenSSH, PEM oder PKCS#8");
        case Loaded::Trouble::Unsupported:
            return key + QStringLiteral("lässt sich nicht verwenden: ein %1 wird nicht unterstützt (Ed25519-Schlüssel "
                                        "nur im Format von OpenSSH, wie „ssh-keygen -t ed25519“ sie schreibt)")
                             .arg(loaded.kind);
        case Loaded::Trouble::Missing:
        case Loaded::Trouble::Unreadable:
            return key + QStringLiteral("lässt sich nicht lesen: ") +
                   LocalFileErrors::Reason(loaded.error, LocalFileErrors::Access::Read);
    }
    return QString();
}

}  // namespace KeyFile
