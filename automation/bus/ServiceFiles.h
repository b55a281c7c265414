// The session bus's activation files (dbus-1/services/*.service), read the way
// the bus reads them, to say what it tried when starting a server failed.
#pragma once

#include <optional>

#include <QString>

namespace automation::bus {

struct ServiceFile {
    QString path;     // the .service file
    QString program;  // the program its Exec line starts
};

// The file a session bus with the standard folders takes for `busName`:
// $XDG_DATA_HOME (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), under dbus-1/services; the first whose Name= is
// busName. None when no folder has one.
std::optional<ServiceFile> FindServiceFile(const QString& busName);

}  // namespace automation::bus
