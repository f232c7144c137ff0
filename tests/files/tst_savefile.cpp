/*
 * Checks that replacing a file is all or nothing when the system refuses to let it grow past a
 * size. Each row writes blocks through SaveFile under a lowered file size limit, then looks at
 * what is on disk: the complete new file if it fits, otherwise the old content and an error. On
 * systems other than Unix the test is skipped.
 */
#include "files/savefile.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

class tst_SaveFile : public QObject
{
    Q_OBJECT

private slots:
    void sizeLimitKeepsTheOldFile_data();
    void sizeLimitKeepsTheOldFile();
};

namespace {

constexpr qint64 sizeLimit = 64 * 1024;

#ifdef Q_OS_UNIX
// Lowers this process's file size limit for its lifetime; nothing else
// may write a file meanwhile, the test's log included.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor may
        // raise the soft limit again without special rights.
        rlimit lowered = before;
        lowered.rlim_cur = rlim_t(bytes);
        set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (set)
            setrlimit(RLIMIT_FSIZE, &before);
    }
    // A copy would restore the limit a second time, possibly while another object still relies on
    // the lowered one.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool set = false;

private:
    rlimit before{};
};
#endif

} // namespace

void tst_SaveFile::sizeLimitKeepsTheOldFile_data()
{
    QTest::addColumn<int>("writeSize");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("lastWriteSize");

    // The file's buffer holds the byte past the limit until commit().
    QTest::newRow("last byte past the limit flushed by the commit") << 1024 << 64 << 1;
    // 65 writes make 65,000 bytes, so the 66th crosses the limit of 65,536.
    QTest::newRow("small writes crossing the limit") << 1000 << 80 << 1000;
    // Larger than the buffer: the system writes what fits and no more.
    QTest::newRow("one large write crossing the limit") << 40000 << 1 << 40000;
    QTest::newRow("one write of the whole file") << 0 << 0 << 100000;
    // 63 × 1024 + 1024 is exactly 65,536, which is still allowed: the one row that must commit.
    QTest::newRow("exactly at the limit") << 1024 << 63 << 1024;
}

void tst_SaveFile::sizeLimitKeepsTheOldFile()
{
#ifndef Q_OS_UNIX
    QSKIP("Needs a file size limit of the process's own");
#else
    QFETCH(int, writeSize);
    QFETCH(int, writes);
    QFETCH(int, lastWriteSize);
    const qint64 total = qint64(writeSize) * writes + lastWriteSize;

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("limited.dat"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    files::SaveFile file(path);
    QVERIFY(file.open());
    bool written = true;
    bool committed = false;
    {
        FileSizeLimit limit(sizeLimit);
        QVERIFY(limit.set);
        const QByteArray block(writeSize, 'x');
        // Stops at the first short or failed write. The commit below is tried only if every write
        // reported success, which is how a byte still in the buffer gets to fail there.
        for (int i = 0; i < writes && written; ++i)
            written = file.device()->write(block) == block.size();
        const QByteArray last(lastWriteSize, 'y');
        written = written && file.device()->write(last) == last.size();
        committed = written && file.commit();
    }

    QFile result(path);
    QVERIFY(result.open(QIODevice::ReadOnly));
    if (total <= sizeLimit) {
        QVERIFY2(committed, qPrintable(file.error()));
        QCOMPARE(result.size(), total);
        return;
    }
    QVERIFY(!committed);
    QCOMPARE(file.error(), QStringLiteral("File too large"));
    QCOMPARE(result.readAll(), QByteArray("old"));
    // The refused attempt must not leave a temporary file beside the old one.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
             QStringList{QStringLiteral("limited.dat")});
#endif
}

QTEST_GUILESS_MAIN(tst_SaveFile)
#include "tst_savefile.moc"
