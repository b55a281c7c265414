#include "ClientLocale.h"

#include <QFile>
#include <QList>

namespace ClientLocale {

namespace {

// An environment block is never this large (the kernel bounds the arguments and
// environment together far below it); anything beyond is not read.
constexpr qint64 MaxEnvironment = 4 * 1024 * 1024;

}  // namespace

QLocale FromEnvironment(const QByteArray& environment) {
    QByteArray values[3];  // LC_ALL, LC_TIME, LANG
    const QByteArray names[3] = {"LC_ALL=", "LC_TIME=", "LANG="};
    for (const QByteArray& entry : environment.split('\0'))
        for (int i = 0; i < 3; ++i)
            if (entry.startsWith(names[i])) values[i] = entry.mid(names[i].size());
    // Read as Qt reads it in the client: an empty value counts as unset, a name
    // Qt does not know (or none at all) is the C locale.
    for (const QByteArray& value : values)
        if (!value.isEmpty()) return QLocale(QString::fromLatin1(value));
    return QLocale::c();
}

std::optional<QLocale> OfProcess(quint32 pid) {
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return FromEnvironment(file.read(MaxEnvironment));
}

}  // namespace ClientLocale
