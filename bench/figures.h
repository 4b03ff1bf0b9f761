#pragma once
// How every benchmark sums up its rounds (Qt Core only).
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

inline double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

inline double maximum(const QList<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

inline QString ms(double v)
{
    return QString::number(v, 'f', v < 10 ? 2 : 1) + QStringLiteral(" ms");
}

// A figure of a running process from /proc/<pid>/status as written there
// (kB for "VmRSS:" and "VmHWM:", a count for "Threads:"); 0 when it cannot be read.
inline double statusValue(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// A memory figure of a running process, in MB ("VmRSS:" resident now,
// "VmHWM:" its peak); 0 when it cannot be read.
inline double statusMb(qint64 pid, const char *field)
{
    return statusValue(pid, field) / 1024.0;
}

// This process's resident memory in MB.
inline double residentMiB()
{
    return statusMb(QCoreApplication::applicationPid(), "VmRSS:");
}
