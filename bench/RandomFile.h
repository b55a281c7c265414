// A file of random bytes to download: nothing along the way can compress it or
// find it already in a cache.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

namespace bench {

// Writes `mebibytes` MiB of random bytes to `path`, 1 MiB at a time.
inline void WriteRandomFile(const QString& path, qint64 mebibytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < mebibytes; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        file.write(chunk);
    }
}

}  // namespace bench
