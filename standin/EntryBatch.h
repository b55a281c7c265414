// One element of PutEntries(a(ns)): a listing entry as it travels in a batch,
// its message (1 a folder, 2 a file) and its line as PutMessage's VParam
// carries it. Call RegisterEntryBatchTypes() once before the first batch is
// sent or received.
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>

struct EntryMessage {
    qint16 message = 0;
    QString line;
};
Q_DECLARE_METATYPE(EntryMessage)

inline QDBusArgument& operator<<(QDBusArgument& argument, const EntryMessage& entry) {
    argument.beginStructure();
    argument << entry.message << entry.line;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, EntryMessage& entry) {
    argument.beginStructure();
    argument >> entry.message >> entry.line;
    argument.endStructure();
    return argument;
}

inline void RegisterEntryBatchTypes() {
    qDBusRegisterMetaType<EntryMessage>();
    qDBusRegisterMetaType<QList<EntryMessage>>();
}
