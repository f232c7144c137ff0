/*
 * Works out how many CPUs the process may really use, as the lower of two limits: its affinity
 * mask and the CPU bandwidth quota of its cgroups. On Linux the quota side finds the process's own
 * cgroup path, reads the limit files from that folder upwards, and turns quota and period into a
 * whole number of CPUs. Throughout the quota code 0 means that no limit was found, so a missing
 * file or a malformed value simply drops out of the comparison. The result is computed once and
 * kept for the life of the process.
 */
#include "processor/cpus.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <thread>

#ifdef Q_OS_LINUX
#include <sched.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace processor {

namespace {

int affinityCpus()
{
#ifdef Q_OS_LINUX
    // Sized for machines of up to 8192 CPUs; a larger one falls back below.
    constexpr int most = 8192;
    cpu_set_t *set = CPU_ALLOC(most);
    if (set) {
        const std::size_t bytes = CPU_ALLOC_SIZE(most);
        CPU_ZERO_S(bytes, set);
        const int count = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (count > 0)
            return count;
    }
#elif defined(Q_OS_WIN)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        int count = 0;
        // Clears the lowest set bit each round, so the loop runs once per allowed CPU: 1011
        // becomes 1010, 1000, then 0, a count of 3.
        for (; process; process &= process - 1)
            ++count;
        return count;
    }
#endif
    // hardware_concurrency() may return 0 when it can't tell, hence the floor of 1.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

#ifdef Q_OS_LINUX
QByteArray readSmall(const QByteArray &path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads up to a fixed size rather than asking for the file's size, which /proc reports as 0.
    return file.read(4096).trimmed();
}

// Each folder from the process's own cgroup up to the root of a mount, for
// a limit set on any of them; inside a container the path is often the
// mount's root itself.
template <typename Limit>
int lowestOnTheWayUp(const QByteArray &mount, QByteArray path, Limit limit)
{
    int lowest = 0;
    for (;;) {
        const int cpus = limit(mount + path);
        if (cpus > 0 && (lowest == 0 || cpus < lowest))
            lowest = cpus;
        if (path.isEmpty() || path == "/")
            break;
        // "/a/b" is tried as "/a/b", "/a" and "", the last being the mount itself. Without a slash
        // lastIndexOf() gives -1, and the floor of 0 empties the path so that the loop ends.
        path.truncate(std::max<qsizetype>(path.lastIndexOf('/'), 0));
    }
    return lowest;
}

int quotaCpus()
{
    const QByteArray own = readSmall("/proc/self/cgroup");
    if (own.isEmpty())
        return 0;
    int cpus = 0;
    const QByteArray unified = cgroupPath(own, "");
    // v2 alone, or beside v1 in the hybrid layout.
    for (const QByteArray mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        if (unified.isEmpty())
            break;
        const int limit = lowestOnTheWayUp(mount, unified, [](const QByteArray &folder) {
            return cpusOfCpuMax(readSmall(folder + "/cpu.max"));
        });
        if (limit > 0 && (cpus == 0 || limit < cpus))
            cpus = limit;
    }
    const QByteArray v1 = cgroupPath(own, "cpu");
    if (!v1.isEmpty()) {
        for (const QByteArray mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            const int limit = lowestOnTheWayUp(mount, v1, [](const QByteArray &folder) {
                return cpusOfCfsQuota(readSmall(folder + "/cpu.cfs_quota_us"),
                                      readSmall(folder + "/cpu.cfs_period_us"));
            });
            if (limit > 0 && (cpus == 0 || limit < cpus))
                cpus = limit;
        }
    }
    return cpus;
}
#else
int quotaCpus()
{
    return 0;
}
#endif

int quotient(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    // Rounds up, so a quota of 150000 in a period of 100000 gives 2 CPUs and a small fraction
    // still gives 1. The cap keeps the cast to int in range.
    return int(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

} // namespace

int cpusOfCpuMax(const QByteArray &cpuMax)
{
    const QList<QByteArray> fields = cpuMax.simplified().split(' ');
    if (fields.size() != 2 || fields[0] == "max")
        return 0;
    bool quotaRead = false, periodRead = false;
    const long long quota = fields[0].toLongLong(&quotaRead);
    const long long period = fields[1].toLongLong(&periodRead);
    return quotaRead && periodRead ? quotient(quota, period) : 0;
}

int cpusOfCfsQuota(const QByteArray &quota, const QByteArray &period)
{
    bool quotaRead = false, periodRead = false;
    const long long microseconds = quota.trimmed().toLongLong(&quotaRead);
    const long long of = period.trimmed().toLongLong(&periodRead);
    return quotaRead && periodRead ? quotient(microseconds, of) : 0; // -1: no limit
}

QByteArray cgroupPath(const QByteArray &procSelfCgroup, const QByteArray &controller)
{
    // Lines read "id:controllers:path"; v2's has no controllers.
    for (const QByteArray &line : procSelfCgroup.split('\n')) {
        const qsizetype first = line.indexOf(':'), second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        // Controller names are compared whole, so "cpu" matches "cpu,cpuacct" but not "cpuset".
        const bool matches = controller.isEmpty() ? controllers.isEmpty()
                                                  : controllers.split(',').contains(controller);
        if (matches)
            return line.mid(second + 1).trimmed();
    }
    return {};
}

int usableCpus()
{
    static const int cpus = [] {
        const int mask = affinityCpus(), quota = quotaCpus();
        // A quota of 0 must not enter the minimum, or it would win over the mask: mask 8 with
        // quota 2 gives 2, with quota 0 it gives 8.
        return std::max(1, quota > 0 ? std::min(mask, quota) : mask);
    }();
    return cpus;
}

} // namespace processor
