/*
 * The tests cover how the program works out the number of CPUs it may use. One narrows the real
 * affinity mask and asks for the count; the others feed text in the form of Linux's cgroup files
 * to the parsing functions, so they need no cgroup set up. In the quota tests 0 means that no
 * limit could be derived, and any real quota gives at least 1.
 */
#include "processor/cpus.h"

#include <QtTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

class tst_Cpus : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order they are declared, so this one has to stay at the top.
    void maskOfOneCpuGivesOne();
    void cpuMaxQuota_data();
    void cpuMaxQuota();
    void cfsQuota_data();
    void cfsQuota();
    void cgroupOfTheProcess_data();
    void cgroupOfTheProcess();
};

// The count is read once, so this runs first, in a mask of the CPU the test
// started on.
void tst_Cpus::maskOfOneCpuGivesOne()
{
#ifdef Q_OS_LINUX
    cpu_set_t before, one;
    QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
    CPU_ZERO(&one);
    // The CPU the thread is running on is known to be allowed, whereas a fixed number such as 0
    // might lie outside the mask.
    const int cpu = sched_getcpu();
    QVERIFY(cpu >= 0);
    CPU_SET(cpu, &one);
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
    const int cpus = processor::usableCpus();
    // The old mask is put back before the comparison, because a failing QCOMPARE returns at once
    // and would leave the thread on one CPU.
    sched_setaffinity(0, sizeof before, &before);
    QCOMPARE(cpus, 1);
#else
    QSKIP("the mask is set here through Linux's call only");
#endif
}

void tst_Cpus::cpuMaxQuota_data()
{
    QTest::addColumn<QByteArray>("cpuMax");
    QTest::addColumn<int>("cpus");
    QTest::newRow("no limit") << QByteArray("max 100000") << 0;
    QTest::newRow("two CPUs") << QByteArray("200000 100000\n") << 2;
    // 150000 / 100000 is 1.5 and rounds up to 2; in the next row 0.1 becomes 1 the same way.
    QTest::newRow("a CPU and a half, rounded up") << QByteArray("150000 100000") << 2;
    QTest::newRow("a tenth of a CPU is one") << QByteArray("10000 100000") << 1;
    QTest::newRow("no file") << QByteArray() << 0;
    QTest::newRow("no period") << QByteArray("200000") << 0;
    // A zero period must give 0 instead of being divided by.
    QTest::newRow("a zero period") << QByteArray("200000 0") << 0;
    QTest::newRow("words") << QByteArray("lots often") << 0;
}

void tst_Cpus::cpuMaxQuota()
{
    QFETCH(QByteArray, cpuMax);
    QFETCH(int, cpus);
    QCOMPARE(processor::cpusOfCpuMax(cpuMax), cpus);
}

void tst_Cpus::cfsQuota_data()
{
    QTest::addColumn<QByteArray>("quota");
    QTest::addColumn<QByteArray>("period");
    QTest::addColumn<int>("cpus");
    // In cgroup v1 the quota and period are separate files, and -1 rather than "max" means no
    // limit.
    QTest::newRow("no limit") << QByteArray("-1") << QByteArray("100000") << 0;
    QTest::newRow("three CPUs") << QByteArray("300000\n") << QByteArray("100000\n") << 3;
    QTest::newRow("half a CPU is one") << QByteArray("50000") << QByteArray("100000") << 1;
    QTest::newRow("no period file") << QByteArray("300000") << QByteArray() << 0;
}

void tst_Cpus::cfsQuota()
{
    QFETCH(QByteArray, quota);
    QFETCH(QByteArray, period);
    QFETCH(int, cpus);
    QCOMPARE(processor::cpusOfCfsQuota(quota, period), cpus);
}

void tst_Cpus::cgroupOfTheProcess_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("controller");
    QTest::addColumn<QByteArray>("path");
    // Each line is id:controllers:path, and the v2 line has no controllers. The cpuacct line
    // stands before cpu with another path, so matching by prefix would give "/" instead of
    // "/job/7".
    const QByteArray hybrid("4:memory:/job/7\n2:cpuacct:/\n1:cpu:/job/7\n0::/user.slice\n");
    QTest::newRow("v2 alone") << QByteArray("0::/system.slice/build.service\n") << QByteArray()
                              << QByteArray("/system.slice/build.service");
    QTest::newRow("v2 beside v1") << hybrid << QByteArray() << QByteArray("/user.slice");
    QTest::newRow("v1 cpu alone") << hybrid << QByteArray("cpu") << QByteArray("/job/7");
    // Controllers mounted together share a line, so the name must be found within a
    // comma-separated list.
    QTest::newRow("v1 cpu with cpuacct") << QByteArray("3:cpu,cpuacct:/docker/ab12\n")
                                         << QByteArray("cpu") << QByteArray("/docker/ab12");
    QTest::newRow("cpuacct is not cpu")
        << QByteArray("2:cpuacct:/x\n") << QByteArray("cpu") << QByteArray();
    // An empty controller asks for the v2 line; a v1 line must not be given in its place.
    QTest::newRow("v1 only, no v2 line") << QByteArray("1:cpu:/\n") << QByteArray() << QByteArray();
}

void tst_Cpus::cgroupOfTheProcess()
{
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, controller);
    QFETCH(QByteArray, path);
    QCOMPARE(processor::cgroupPath(lines, controller), path);
}

QTEST_GUILESS_MAIN(tst_Cpus)
#include "tst_cpus.moc"
