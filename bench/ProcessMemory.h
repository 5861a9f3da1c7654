#pragma once
// The process's own memory, as the benchmarks report it.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in MiB; 0 when it cannot be read.
inline double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted(field);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Starts the peak resident memory again from the present one.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
