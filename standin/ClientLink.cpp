#include "ClientLink.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>

namespace {

constexpr char HandlerInterface[] = "ZarnikDataMessageHandler.IZarnikDataMessageHandler";

// The empty variant travels as a variant holding an empty array of variants.
QDBusVariant ToWire(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) return QDBusVariant(ClientLink::Bounded(value.toString()));
    return QDBusVariant(value.isValid() ? value : QVariant::fromValue(QVariantList()));
}

}  // namespace

QString ClientLink::Bounded(const QString& text) {
    return text.size() <= MaxTextLength ? text : text.left(MaxTextLength);
}

void ClientLink::setHandler(const QString& service, const QString& path) {
    service_ = service;
    path_ = path;
}

void ClientLink::post(qint16 message, qint32 lParam, const QVariant& vParam) const {
    if (!hasHandler()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_,
                                                       QString::fromLatin1(HandlerInterface),
                                                       QStringLiteral("PutMessage"));
    call << QVariant::fromValue<qint16>(message) << QVariant::fromValue<qint32>(lParam)
         << QVariant::fromValue(ToWire(vParam)) << QVariant::fromValue<qint32>(0);
    bus_.send(call);
}

void ClientLink::ask(qint16 message, const QVariant& vParam, QObject* context,
                     std::function<void(qint32)> answered) const {
    if (!hasHandler()) {
        QTimer::singleShot(0, context, [answered] { answered(0); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_,
                                                       QString::fromLatin1(HandlerInterface),
                                                       QStringLiteral("PutMessage"));
    call << QVariant::fromValue<qint16>(message) << QVariant::fromValue<qint32>(0)
         << QVariant::fromValue(ToWire(vParam)) << QVariant::fromValue<qint32>(0);
    // The watcher belongs to the context: when the request ends first, the late
    // answer goes nowhere.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answered](QDBusPendingCallWatcher* self) {
                         self->deleteLater();
                         const QDBusMessage reply = self->reply();
                         const QVariantList args = reply.arguments();
                         const bool wellFormed = reply.type() == QDBusMessage::ReplyMessage &&
                                                 args.size() == 1 &&
                                                 args.first().metaType() == QMetaType::fromType<int>();
                         answered(wellFormed ? args.first().toInt() : 0);
                     });
}

void ClientLink::whenBusHasRead(QObject* context, std::function<void()> read) const {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [read](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        read();
    });
}
