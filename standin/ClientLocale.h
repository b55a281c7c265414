// The locale in which a client reads the dates of its listings: its own, as its
// process's environment names it (LC_ALL, else LC_TIME, else LANG, as Qt reads
// them for dates). A bus-activated server inherits the bus daemon's environment,
// which need not be the client's; both run as the same user, so the server can
// read the client's environment through the bus's credentials for the caller.
#pragma once

#include <optional>

#include <QByteArray>
#include <QLocale>

namespace ClientLocale {

// The date locale of a process whose environment block (NAME=value entries,
// each ended by a NUL byte, as /proc/<pid>/environ holds them) is given: the C
// locale where it names none, or one Qt does not know, as in that process.
QLocale FromEnvironment(const QByteArray& environment);
// The same for a running process of this user; nothing when its environment cannot be read.
std::optional<QLocale> OfProcess(quint32 pid);

}  // namespace ClientLocale
