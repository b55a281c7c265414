// A private key file for the login, read so that nothing can hang or prompt.
//
// The file is opened without waiting (a FIFO does not block) and without
// following a link; only a regular file of at most MaxSize bytes is read, into
// memory, and the key is taken from there. A key protected by a passphrase is
// never unlocked here: the library's question for the passphrase is answered
// with a refusal, so it neither writes to a terminal nor waits for one, and
// the caller learns that the key is protected (it belongs in ssh-agent).
//
// A key is taken only when its public half can be derived from it, as the
// login needs that half: libssh reads an Ed25519 key in PKCS#8's format but
// cannot derive it, so such a key is refused for its format, before the login.
#pragma once

#include <memory>

#include <QString>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

namespace KeyFile {

// Far above any private key (a 16384-bit RSA key is about 13 KB).
inline constexpr qint64 MaxSize = 256 * 1024;

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct Loaded {
    enum class Trouble { None, Missing, Passphrase, NotRegular, TooLarge, Unreadable, NotAKey, Unsupported };
    Key key;
    Trouble trouble = Trouble::None;
    int error = 0;  // the errno value when Unreadable
    QString kind;   // when Unsupported: the key's type and format ("Ed25519-Schlüssel im Format PKCS#8")
};

Loaded Load(const QString& path);

// Why the key at `path` cannot be used, in German, as the end of a sentence
// about the key ("der Schlüssel … ist durch eine Passphrase geschützt; …").
QString Problem(const QString& path, const Loaded& loaded);

// The answer given to the library when it asks for a passphrase: a refusal.
// `data` may point to a bool that is set when the question came.
int RefusePassphrase(const char* prompt, char* buffer, size_t length, int echo, int verify, void* data);
// Callbacks for a session that answer every question for a passphrase the
// library asks while it runs with that refusal. Without them, OpenSSL would ask
// on the terminal.
ssh_callbacks RefusingCallbacks();

}  // namespace KeyFile
