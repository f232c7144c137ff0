// How many CPUs this process may really use: the machine's count says 15
// inside a two-CPU affinity mask or a container's quota, and threads sized
// from it only queue for the same CPUs.
#pragma once

#include <QByteArray>

namespace processor {

// The CPUs of the affinity mask, lowered to a CPU quota of the process's
// cgroup where one is set (v2's cpu.max, v1's cfs quota), rounded up; at
// least 1. Read once per process.
int usableCpus();

// The CPUs a quota grants, rounded up: from cpu.max ("max 100000" or
// "150000 100000"), or from v1's quota and period in microseconds. 0 when
// it sets no limit or cannot be read.
int cpusOfCpuMax(const QByteArray &cpuMax);
int cpusOfCfsQuota(const QByteArray &quota, const QByteArray &period);

// The folder of the cgroup holding this process for `controller` ("" for
// v2's unified tree) from the lines of /proc/self/cgroup; empty when it is
// not there.
QByteArray cgroupPath(const QByteArray &procSelfCgroup, const QByteArray &controller);

} // namespace processor
