// A machine by its name: the number of Connect may be `[user@]host` or
// `ssh://[user@]host[:port]` in place of a phone-book number. The machine is
// then dialled as `ssh` would dial it: its client configuration (SshConfig.h)
// says which host, port, user, key and jump hosts the name stands for.
//
// Which it is: a number with `@` or in the ssh:// form always names a machine;
// any other is looked up in the phone books first (by its digits, as ever), and
// only a number no station answers that is a host name (letters, digits, `.`,
// `-`, `_`, with at least one letter or `.`) names a machine.
//
// A machine by name has no station.ini: what one would give is chosen here, and
// so is its one drive: C: is the machine's root `/`; it sees all the login may
// see, and a connection starts in the login's home in the machine's own
// notation (/home/zarnik).
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "Station.h"
#include "remote/RemoteLine.h"

namespace MachineByName {

struct Address {
    QString user;  // empty: none written
    QString host;  // a name, an address, or an ssh_config alias
    int port = 0;  // 0: none written
};

// Whether `number` names a machine whatever the phone books hold.
bool IsExplicit(const QString& number);
// `number` read as a machine's name; nothing when it is none.
std::optional<Address> Parse(const QString& number);
// Whether `number` can be tried as a machine once no station answers it.
bool IsName(const QString& number);

// The settings of the machine `number` names (the ssh configuration read);
// `problem` set when it cannot be dialled.
RemoteLine::Settings Settings(const QString& number);

// The drive that is the machine's root, and the place a path of the machine is.
constexpr char16_t RootDrive = u'C';
// The place of the machine's folder `path` (absolute, as REALPATH gives it) in
// the machine's own notation; its root "/" when a name in it cannot be spelled.
Station::Place PlaceOf(const QByteArray& path);

}  // namespace MachineByName
