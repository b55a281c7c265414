#include "SessionBus.h"

#include <dbus/dbus.h>

#include <climits>

namespace platform {

void ReadEveryMessage(const QDBusConnection& bus) {
    // QtDBus hands out the bus library's connection for exactly this kind of setting.
    auto* raw = static_cast<DBusConnection*>(bus.internalPointer());
    if (!raw) return;
    dbus_connection_set_max_message_size(raw, DBUS_MAXIMUM_MESSAGE_LENGTH);
    dbus_connection_set_max_received_size(raw, LONG_MAX);
}

QDBusConnection SessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ReadEveryMessage(bus);
    return bus;
}

}  // namespace platform
