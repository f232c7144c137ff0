/*
 * Checks the image reader and the memory helpers against Qt's own behaviour. Big pictures are
 * saved as PNG, read through files::readImage and compared with what QImage loads from the same
 * file; the other tests cover shared copies of an allocated image and blocks of zeroed bytes. On
 * Linux, big buffers must also start on a 2 MiB boundary.
 */
#include "files/imagefiles.h"
#include "memory/largepages.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

class tst_ImageMemory : public QObject
{
    Q_OBJECT

private slots:
    void bigPicturesReadAsTheReaderReadsThem_data();
    void bigPicturesReadAsTheReaderReadsThem();
    void copiesOutliveTheOriginal();
    void zeroedBytesStartZeroed_data();
    void zeroedBytesStartZeroed();
};

// Big enough for large pages; odd widths make lines end in padding.
void tst_ImageMemory::bigPicturesReadAsTheReaderReadsThem_data()
{
    QTest::addColumn<QImage>("picture");

    // qRgba keeps the low eight bits of each channel, so the ramps wrap: at x = 40 red is 280 -
    // 256 = 24. Alpha stays within 128 to 255, so no pixel is fully transparent.
    const auto pattern = [](QSize size, QImage::Format format) {
        QImage picture(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = qRgba(x * 7, y * 3, (x ^ y) & 0xFF, 128 + (x + y) % 128);
        }
        return picture.convertToFormat(format);
    };
    QTest::newRow("opaque colour") << pattern(QSize(1100, 700), QImage::Format_RGB32);
    QTest::newRow("colour with alpha") << pattern(QSize(1100, 700), QImage::Format_ARGB32);
    // QImage aligns lines to 4 bytes: 1501 grey pixels take 1504 bytes, and 1500 such lines make
    // 2,256,000 bytes, just above 2 MiB.
    QTest::newRow("grey, lines padded") << pattern(QSize(1501, 1500), QImage::Format_Grayscale8);
    QTest::newRow("palette, lines padded") << pattern(QSize(1501, 1500), QImage::Format_Indexed8);
    // 4999 bits need 625 bytes, padded to 628; 3500 lines give 2,198,000 bytes, again just above 2
    // MiB.
    QTest::newRow("one bit per pixel, lines padded")
        << pattern(QSize(4999, 3500), QImage::Format_Mono);
    QTest::newRow("16 bits per channel") << pattern(QSize(900, 700), QImage::Format_RGBA64);
}

void tst_ImageMemory::bigPicturesReadAsTheReaderReadsThem()
{
    QFETCH(QImage, picture);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    QVERIFY(picture.save(path));

    QString error;
    const QImage read = files::readImage(path, &error);
    QVERIFY2(!read.isNull(), qPrintable(error));
    // The yardstick is Qt's reading of the file, not the picture saved, because a PNG round trip
    // may change the format.
    const QImage expected(path);
    QCOMPARE(read.format(), expected.format());
    QCOMPARE(read.bytesPerLine(), expected.bytesPerLine());
    QCOMPARE(read, expected);
    // Else the rows above would not test the large-page memory at all.
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        QCOMPARE(quintptr(read.constBits()) % (quintptr(2) << 20), quintptr(0));
}

void tst_ImageMemory::copiesOutliveTheOriginal()
{
    QImage copy;
    {
        QImage original = memory::allocateImage(QSize(1024, 1024), QImage::Format_RGB32);
        original.fill(Qt::red);
        // The copy shares the pixel buffer, so the memory must live until its last user is gone,
        // not just until original is destroyed.
        copy = original;
    }
    QCOMPARE(copy.pixel(1023, 1023), qRgb(255, 0, 0));

    // Painting has to detach first; drawing straight into the shared buffer would turn copy blue
    // as well.
    QImage painted = copy;
    QPainter(&painted).fillRect(0, 0, 10, 10, Qt::blue);
    QCOMPARE(painted.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(copy.pixel(0, 0), qRgb(255, 0, 0));
}

void tst_ImageMemory::zeroedBytesStartZeroed_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("small, from the allocator") << qsizetype(3000);
    QTest::newRow("big, in large pages") << qsizetype(5 << 20);
}

// Pass 1 never writes the slack after each row of classes, so a block must
// be zero even where a dirty block of the same size lay just before.
void tst_ImageMemory::zeroedBytesStartZeroed()
{
    QFETCH(qsizetype, size);
    const auto length = size_t(size);
    // Each round leaves its block full of 0xA5. If the next round receives the same memory, a
    // missing clear shows up there, which a single round could not reveal.
    for (int round = 0; round < 3; ++round) {
        memory::ZeroedBytes bytes(length);
        QCOMPARE(bytes.size(), length);
        const quint8 *data = bytes.data();
        QVERIFY(std::all_of(data, data + size, [](quint8 byte) { return byte == 0; }));
        std::fill(bytes.data(), bytes.data() + size, quint8(0xA5));
        if (size >= (2 << 20) && QSysInfo::kernelType() == QLatin1String("linux"))
            QCOMPARE(quintptr(data) % (quintptr(2) << 20), quintptr(0));
    }
    // A move must empty its source; if both objects kept the pointer, one block would have two
    // owners.
    memory::ZeroedBytes moved(length);
    memory::ZeroedBytes target = std::move(moved);
    QCOMPARE(moved.data(), nullptr);
    QCOMPARE(target.size(), length);
}

// A QCoreApplication is enough, since QImage and painting on it need no window system.
QTEST_GUILESS_MAIN(tst_ImageMemory)
#include "tst_imagememory.moc"
