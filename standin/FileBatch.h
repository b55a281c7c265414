// One element of PutFiles(a(sisx)): a file of a CopyFiles request that ended,
// as it travels in a batch: its relative path in the source side's notation,
// its result (0 arrived, else the class-4 code), the failure's text (empty on
// success) and its size in bytes. Call RegisterFileBatchTypes() once before the
// first batch is sent or received.
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>

struct FileEnded {
    QString path;
    qint32 result = 0;
    QString text;
    qint64 size = 0;
};
Q_DECLARE_METATYPE(FileEnded)

inline QDBusArgument& operator<<(QDBusArgument& argument, const FileEnded& file) {
    argument.beginStructure();
    argument << file.path << file.result << file.text << file.size;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, FileEnded& file) {
    argument.beginStructure();
    argument >> file.path >> file.result >> file.text >> file.size;
    argument.endStructure();
    return argument;
}

inline void RegisterFileBatchTypes() {
    qDBusRegisterMetaType<FileEnded>();
    qDBusRegisterMetaType<QList<FileEnded>>();
}
