// Registering the server for bus activation: a .service file for
// ZarnikData.Document in $XDG_DATA_HOME/dbus-1/services (default
// ~/.local/share), whose Exec line starts this program with --activated.
#pragma once

#include <QString>

namespace ServiceRegistration {

// The flag a bus-activated server is started with: it shows no window.
inline constexpr char ActivatedFlag[] = "--activated";

// The .service file's text for the program at `programPath`.
QString ServiceFileText(const QString& programPath);
// Where the per-user .service file goes.
QString ServiceFilePath();

// Installs the file naming this program and says in `report` what it wrote
// where; false with the reason otherwise.
bool Register(QString* report, QString* error);
// Removes the file and says in `report` what it removed from where, or that
// there was nothing to remove; having none is no error.
bool Unregister(QString* report, QString* error);

}  // namespace ServiceRegistration
