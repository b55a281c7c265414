// Puts an exported object on the session bus: calls to its path arrive on the
// UI thread through the event loop, are looked up by name in its type library and
// dispatched by identifier. Only the peer the object was handed to may call it.
#pragma once

#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>

#include "ExportedObject.h"

namespace automation::bus {

class ExportedObjectAdaptor : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Holds a reference to `object` for as long as the adaptor lives.
    ExportedObjectAdaptor(ExportedRef object, QString allowedPeer);

    const ExportedRef& object() const { return object_; }

    QString introspect(const QString& path) const override;
    // Answers every call it takes, also failures: as Automation.Error.Failed with
    // the failure's text.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // Each method's signatures, worked out once rather than for every call.
    struct MethodShape {
        QString in;
        QStringList outs;
    };

    ExportedRef object_;
    QString allowedPeer_;
    QHash<int, MethodShape> shapes_;  // by dispatch identifier
};

}  // namespace automation::bus
