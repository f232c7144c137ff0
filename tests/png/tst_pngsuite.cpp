// The PNG test files of libpng's source (fetched by scripts/pngsuite.sh into
// a cache named by OSTREL_PNGSUITE), read the way the program reads a
// picture, against the pixels pypng, a decoder of its own, reads from each.

#include "files/imagefiles.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

// Two data-driven tests read the suite's pictures through files::readImage. The one addFiles lists
// the files for both, and the oracle file lying beside a picture's name decides which test it
// enters: .rgba64 for pixels to compare, .broken for a picture pypng refuses. initTestCase must
// set suite first, since both data functions build their paths from it.
class tst_PngSuite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validFilesReadToTheirPixels_data();
    void validFilesReadToTheirPixels();
    void brokenFilesAreRefusedInOneLine_data();
    void brokenFilesAreRefusedInOneLine();

private:
    void addFiles(const char *oracleSuffix);
    QDir suite;
};

void tst_PngSuite::initTestCase()
{
    // An unset variable skips the whole suite, while a folder that is named but has no "ready"
    // entry fails it, so a wrong path does not pass unnoticed.
    const QString folder = qEnvironmentVariable("OSTREL_PNGSUITE");
    if (folder.isEmpty())
        QSKIP("OSTREL_PNGSUITE is not set; scripts/test.sh fetches the suite and sets it");
    suite.setPath(folder);
    QVERIFY2(QFile::exists(suite.filePath(QStringLiteral("ready"))), qPrintable(folder));
}

void tst_PngSuite::addFiles(const char *oracleSuffix)
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("oracle");
    const QDir oracles(suite.filePath(QStringLiteral("oracle")));
    const QStringList names = QDir(suite.filePath(QStringLiteral("files")))
                                  .entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        // Dropping the four characters of ".png" turns a.png into a.rgba64 or a.broken. A picture
        // without that oracle gets no row.
        const QString oracle = oracles.filePath(name.chopped(4) + QLatin1String(oracleSuffix));
        if (QFile::exists(oracle))
            QTest::newRow(qPrintable(name))
                << suite.filePath(QStringLiteral("files/") + name) << oracle;
    }
}

void tst_PngSuite::validFilesReadToTheirPixels_data()
{
    addFiles(".rgba64");
}

void tst_PngSuite::validFilesReadToTheirPixels()
{
    QFETCH(QString, file);
    QFETCH(QString, oracle);
    QString error;
    const QImage read = files::readImage(file, &error);
    QVERIFY2(!read.isNull(), qPrintable(error));
    QFile expectedFile(oracle);
    QVERIFY(expectedFile.open(QIODevice::ReadOnly));
    const QByteArray expected = expectedFile.readAll();
    // The size is read from the first eight bytes, so they must exist before values is used.
    QVERIFY(expected.size() >= 8);
    const auto *values = reinterpret_cast<const uchar *>(expected.constData());
    const QSize size(int(qFromBigEndian<quint32>(values)),
                     int(qFromBigEndian<quint32>(values + 4)));
    QCOMPARE(read.size(), size);
    // Eight bytes of header and eight a pixel: 32x32 needs 8 + 1024 * 8 = 8200. An exact match
    // here and an equal size above keep the loops inside both buffers.
    QCOMPARE(expected.size(), 8 + qsizetype(size.width()) * size.height() * 8);
    // Both sides are compared at 16 bits a channel without premultiplying, whatever format the
    // reader chose. An 8-bit 128 widens to 128 * 257 = 32896.
    const QImage wide = read.convertToFormat(QImage::Format_RGBA64);
    for (int y = 0; y < size.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgba64 *>(wide.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // In a picture 32 wide, pixel 1,2 lies at 8 + (2 * 32 + 1) * 8 = 528. The cast keeps
            // the product out of int.
            const uchar *at = values + 8 + (qsizetype(y) * size.width() + x) * 8;
            const quint16 r = qFromBigEndian<quint16>(at), g = qFromBigEndian<quint16>(at + 2),
                          b = qFromBigEndian<quint16>(at + 4), a = qFromBigEndian<quint16>(at + 6);
            const QRgba64 p = line[x];
            // A transparent pixel's colour is not kept by every format.
            const bool same = a == 0
                ? p.alpha() == 0
                : p.red() == r && p.green() == g && p.blue() == b && p.alpha() == a;
            // The format reported is that of read, because wide is RGBA64 for every file.
            QVERIFY2(same,
                     qPrintable(QStringLiteral("pixel %1,%2 is %3 %4 %5 %6, pypng reads %7 %8 %9 "
                                               "%10 (format %11)")
                                    .arg(x)
                                    .arg(y)
                                    .arg(p.red())
                                    .arg(p.green())
                                    .arg(p.blue())
                                    .arg(p.alpha())
                                    .arg(r)
                                    .arg(g)
                                    .arg(b)
                                    .arg(a)
                                    .arg(read.format())));
        }
    }
}

void tst_PngSuite::brokenFilesAreRefusedInOneLine_data()
{
    // Here the oracle only selects the rows; the test never fetches that column.
    addFiles(".broken");
}

// What pypng refuses, libpng may read with a warning: either way the
// program answers with a picture or with one line, never a crash.
void tst_PngSuite::brokenFilesAreRefusedInOneLine()
{
    QFETCH(QString, file);
    QString error;
    const QImage read = files::readImage(file, &error);
    // A picture that does come back passes as it is, since there are no pixels to hold it against.
    if (read.isNull()) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(tst_PngSuite)
#include "tst_pngsuite.moc"
