// The session bus connection every program of this system uses, set up so that
// a message of any size the bus delivers is read and never stops the
// connection.
//
// The bus library stops reading a connection while the messages it has handed
// on hold more than its received-size limit (about 63 MiB by default). It
// starts again when the program frees them, from the thread that frees them;
// Qt 6.4's D-Bus module cannot re-enable its socket watch from that thread, so
// one message above the limit would leave the connection unread for good. The
// limit is lifted instead: the bus itself bounds what one message may hold
// (128 MiB at most) and how much it queues for one connection.
#pragma once

#include <QDBusConnection>

namespace platform {

// Lifts the received-size limit of `bus` and lets it take messages up to the
// protocol's maximum. Any thread; harmless to repeat; nothing for a connection
// that is not open.
void ReadEveryMessage(const QDBusConnection& bus);

// QDBusConnection::sessionBus() after ReadEveryMessage.
QDBusConnection SessionBus();

}  // namespace platform
