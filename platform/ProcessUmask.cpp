/*
 * Gets the process umask from the Umask line of /proc/self/status, and falls back to setting and
 * restoring it.
 */
#include "ProcessUmask.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>

namespace platform {

mode_t ProcessUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            // The value after "Umask:" is octal, for example "0022"; only the permission bits are
            // kept.
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return static_cast<mode_t>(mask & 0777);
        }
    }
    // umask returns the old mask while it sets 022; the next line puts the old mask back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace platform
