// Reading and writing whole files, for tests that put files on a station or a
// local drive and compare what arrives.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace standin_test {

// The file's bytes; empty when it cannot be read.
inline QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `data` as the whole file; false when its folder is missing or it cannot be written.
inline bool Write(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

}  // namespace standin_test
