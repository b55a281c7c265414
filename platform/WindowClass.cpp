/*
 * Lets a top-level window announce its class on the session bus, and lets any process ask whether
 * such a window is shown. The class is escaped into a valid bus-name element and prefixed.
 * WindowClassDeclaration, a child of the window, filters the window's Show and Hide events to own
 * or give up that name, and its destructor gives the name up. IsWindowClassPresent asks the bus
 * daemon whether the name has an owner.
 */
#include "WindowClass.h"

#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEvent>

namespace platform {

QString EscapeWindowClass(const QString& windowClass) {
    static const char hexDigits[] = "0123456789abcdef";
    const QByteArray bytes = windowClass.toUtf8();
    QString escaped;
    escaped.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        const bool digit = byte >= '0' && byte <= '9';
        // A bus-name element may not start with a digit, so a leading digit is escaped. For
        // example, "9x" becomes "_39x", and "!" becomes "_21".
        if (letter || (digit && i > 0)) {
            escaped += QLatin1Char(static_cast<char>(byte));
        } else {
            escaped += QLatin1Char('_');
            escaped += QLatin1Char(hexDigits[byte >> 4]);
            escaped += QLatin1Char(hexDigits[byte & 0xF]);
        }
    }
    return escaped;
}

QString WindowClassBusName(const QString& windowClass) {
    return QStringLiteral("WindowClass.") + EscapeWindowClass(windowClass);
}

bool IsWindowClassPresent(const QString& windowClass) {
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(WindowClassBusName(windowClass));
    return reply.isValid() && reply.value();
}

WindowClassDeclaration::WindowClassDeclaration(QObject* window, const QString& windowClass)
    : QObject(window), busName_(WindowClassBusName(windowClass)) {
    // As the window's child, this object is destroyed with the window, and its destructor releases
    // the name.
    window->installEventFilter(this);
}

WindowClassDeclaration::~WindowClassDeclaration() { declare(false); }

bool WindowClassDeclaration::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) declare(true);
    else if (event->type() == QEvent::Hide) declare(false);
    // The event is never consumed, so the window still handles its own Show and Hide.
    return QObject::eventFilter(watched, event);
}

void WindowClassDeclaration::declare(bool shown) {
    // A repeated Show or Hide does nothing while the state already matches.
    if (shown == declared_) return;
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected()) return;
    // declared_ follows the bus: it becomes true only when registering succeeds, and stays true
    // when giving the name up fails.
    declared_ = shown ? bus.registerService(busName_) : !bus.unregisterService(busName_);
}

}  // namespace platform
