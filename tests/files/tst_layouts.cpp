/*
 * Checks which names a layout may have, which files in the layouts' folder count as layouts, and
 * what writing one does when it succeeds or is refused. The tests use relative paths, so init()
 * moves the whole process into a fresh temporary folder and cleanup() moves it back. Qt Test calls
 * the two around every row, so no row sees the files of another.
 */
#include "files/imagefiles.h"
#include "files/layouts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The layouts' files, each case in a working folder of its own.
class tst_Layouts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void names_data();
    void names();
    void listing();
    void writing_data();
    void writing();

private:
    QTemporaryDir *folder = nullptr;
    QString previous;
};

void tst_Layouts::init()
{
    // Must be read before setCurrent() below, as cleanup() returns to it.
    previous = QDir::currentPath();
    folder = new QTemporaryDir;
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));
}

void tst_Layouts::cleanup()
{
    // Leave the folder before deleting the object, whose destructor removes the folder from disk:
    // Windows does not remove a folder that is a process's current one.
    QDir::setCurrent(previous);
    delete folder;
}

void tst_Layouts::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a word") << "harbour" << true;
    QTest::newRow("words, digits, - and _") << "Event map_2-b" << true;
    QTest::newRow("letters beyond ASCII") << QStringLiteral("Straße am Fluss") << true;
    // The longest name accepted; the row with 65 characters tests the other side of the limit.
    QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) << false;
    QTest::newRow("up out of the folder") << "../background" << false;
    QTest::newRow("into a folder") << "a/b" << false;
    QTest::newRow("Windows separator") << "a\\b" << false;
    QTest::newRow("hidden file") << ".harbour" << false;
    QTest::newRow("another suffix") << "harbour.jpg" << false;
    QTest::newRow("drive letter") << "c:harbour" << false;
    QTest::newRow("leading space") << " harbour" << false;
    QTest::newRow("trailing space, dropped by Windows") << "harbour " << false;
    QTest::newRow("Windows device") << "con" << false;
    QTest::newRow("Windows port") << "COM1" << false;
    QTest::newRow("not a port") << "COM0" << true;
}

void tst_Layouts::names()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // An empty text means the name is fine. When the row fails, the message shows the problem that
    // was reported, if there was one.
    QVERIFY2(files::layoutNameProblem(name).isEmpty() == accepted,
             qPrintable(files::layoutNameProblem(name)));
}

void tst_Layouts::listing()
{
    // No folder at all and an empty folder must both give an empty list.
    QVERIFY(files::layoutNames().isEmpty());
    QVERIFY(QDir().mkdir(files::layoutsFolder));
    QVERIFY(files::layoutNames().isEmpty());
    const QImage picture(40, 30, QImage::Format_RGB32);
    // The expected order ignores case, with "Home" after "harbour", and compares digits as
    // characters, so "layout 10" comes before "layout 9".
    for (const char *name : {"harbour", "Home", "layout 10", "layout 9"})
        QVERIFY(files::writeLayout(picture, QString::fromLatin1(name)));
    QVERIFY(QDir(files::layoutsFolder).mkdir(QStringLiteral("folder.png")));
    // These are copies of a layout that is listed, so only the name or the suffix can keep them
    // out: a character that is not allowed, an upper-case suffix and a foreign one.
    QVERIFY(QFile::copy(files::layoutPath(QStringLiteral("harbour")),
                        QStringLiteral("backgrounds/bad name!.png")));
    QVERIFY(QFile::copy(files::layoutPath(QStringLiteral("harbour")),
                        QStringLiteral("backgrounds/upper.PNG")));
    QVERIFY(QFile::copy(files::layoutPath(QStringLiteral("harbour")),
                        QStringLiteral("backgrounds/notes.txt")));
#ifndef Q_OS_WIN
    // A relative link target is resolved from the link's own folder. The link to harbour.png is
    // listed like a file, and the one whose target does not exist is left out.
    QVERIFY(QFile::link(QStringLiteral("harbour.png"), QStringLiteral("backgrounds/linked.png")));
    QVERIFY(QFile::link(QStringLiteral("gone.png"), QStringLiteral("backgrounds/dangling.png")));
    const QStringList expected{"harbour", "Home", "layout 10", "layout 9", "linked"};
#else
    const QStringList expected{"harbour", "Home", "layout 10", "layout 9"};
#endif
    QCOMPARE(files::layoutNames(), expected);
}

void tst_Layouts::writing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folderIsFile");
    QTest::addColumn<bool>("written");
    QTest::newRow("makes the folder") << "harbour" << false << true;
    QTest::newRow("a name that leaves the folder") << "../background" << false << false;
    QTest::newRow("a file where the folder goes") << "harbour" << true << false;
}

void tst_Layouts::writing()
{
    QFETCH(QString, name);
    QFETCH(bool, folderIsFile);
    QFETCH(bool, written);
    // A plain file under the folder's name keeps the folder from being created, so writing must
    // fail.
    if (folderIsFile) {
        QFile file(files::layoutsFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(qRgb(20, 140, 40));
    QString error;
    QCOMPARE(files::writeLayout(picture, name, &error), written);
    QCOMPARE(error.isEmpty(), written);
    // The name "../background" would land here, one level above the layouts' folder. No row may
    // create this file.
    QCOMPARE(QFile::exists(QStringLiteral("background.png")), false);
    // The reader may return another format than the one written, so the picture is converted back
    // before its pixels are compared.
    if (written)
        QCOMPARE(files::readImage(files::layoutPath(name)).convertToFormat(picture.format()),
                 picture);
}

QTEST_GUILESS_MAIN(tst_Layouts)
#include "tst_layouts.moc"
