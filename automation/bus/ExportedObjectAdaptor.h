// Puts an exported object on the session bus: calls to its path are looked up by
// name in its type library and dispatched by identifier on the UI thread. Only the
// peer the object was handed to may call it.
//
// The adaptor itself lives on a reader thread of its own (moveToThread before it is
// registered): there each call is checked and counted, and handed to the UI thread
// while what waits there stays within a bound. A peer that sends faster than the UI
// thread takes its calls in cannot fill the client's memory: past the bound further
// calls are answered with a failure at once and dropped, and the object is told.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>

#include "ExportedObject.h"

namespace automation::bus {

// How many calls, and how many bytes of their arguments, may wait for the UI
// thread: ZARNIK_AUTOMATION_UNREAD_LIMIT calls (default 16,777,216) and
// ZARNIK_AUTOMATION_UNREAD_BYTES bytes (default 4 GiB).
struct UnreadLimit {
    size_t calls;
    size_t bytes;
    static UnreadLimit FromEnvironment();
};

class ExportedObjectAdaptor : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Holds a reference to `object` for as long as the adaptor lives. Created on the
    // UI thread; deleted there too, once its reader thread has ended.
    ExportedObjectAdaptor(ExportedRef object, QString allowedPeer, UnreadLimit limit = UnreadLimit::FromEnvironment());
    ~ExportedObjectAdaptor() override;

    const ExportedRef& object() const;

    QString introspect(const QString& path) const override;
    // Runs on the reader thread. Answers every call it takes, also failures: as
    // Automation.Error.Failed with the failure's text.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    class Core;
    std::shared_ptr<Core> core_;  // what the UI thread works with
    QObject* uiContext_;          // on the UI thread: where calls are handed to
};

}  // namespace automation::bus
