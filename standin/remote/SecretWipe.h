// Clearing a secret (a password) where it lies, before its memory is given back.
//
// Qt's containers share their data between copies, and fill() on a shared copy
// would only detach it and clear the new buffer. These clear the one buffer
// all copies share, so that no copy of this process keeps the secret readable.
#pragma once

#include <sys/prctl.h>

#include <cstring>

#include <QByteArray>
#include <QString>

namespace SecretWipe {

inline void Clear(void* data, size_t size) {
    // Through a volatile function pointer: the compiler may not drop the write as dead.
    static void* (*const volatile set)(void*, int, size_t) = std::memset;
    set(data, 0, size);
}

inline void Wipe(QString& secret) {
    if (secret.data_ptr().isMutable()) Clear(const_cast<QChar*>(secret.constData()), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

inline void Wipe(QByteArray& secret) {
    if (secret.data_ptr().isMutable()) Clear(const_cast<char*>(secret.constData()), size_t(secret.size()));
    secret.clear();
}

// Called when a secret arrives: from then on the process is not dumpable, so
// no core dump holds its memory and no other process of the user may read it
// (nor its /proc/<pid>/fd or environ). Before the first secret it stays
// dumpable, so that a person or a test may look at its descriptors.
inline void KeepFromDumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace SecretWipe
