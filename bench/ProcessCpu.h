// What the benchmarks measure of the processes around a transfer: how much
// processor time each has used and how much memory it holds, found by its bus
// name, and the benchmark's own.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QList>
#include <QString>

namespace bench {

// Processor seconds a process has used so far (user + system), from /proc; 0 when
// it cannot be read.
inline double CpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// Processor seconds this process has used so far (user + system).
inline double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory of a process in MB, from /proc: "VmRSS:" now or "VmHWM:" at its peak.
inline double MemoryOf(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Starts a process's "VmHWM:" afresh from what it holds now (Linux 4.0 and later;
// a process of the same user); false where that is not possible.
inline bool ResetPeakMemory(qint64 pid) {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The process that owns a name on the session bus.
inline qint64 PidOfName(const QString& name) {
    return QDBusConnection::sessionBus().interface()->servicePid(name).value();
}

}  // namespace bench
