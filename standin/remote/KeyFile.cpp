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

int RefusePassphrase(const char*, char* buffer, size_t length, int, int, void* data) {
    if (buffer && length > 0) buffer[0] = '\0';
    if (data) *static_cast<bool*>(data) = true;
    return -1;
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
        case Loaded::Trouble::Missing:
        case Loaded::Trouble::Unreadable:
            return key + QStringLiteral("lässt sich nicht lesen: ") +
                   LocalFileErrors::Reason(loaded.error, LocalFileErrors::Access::Read);
    }
    return QString();
}

}  // namespace KeyFile
