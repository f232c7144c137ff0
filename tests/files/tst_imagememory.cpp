/*
 * Checks the memory that pictures and buffers live in, and the reading, converting and scaling
 * built on it. Reading and converting are held against Qt's own results for the same input,
 * scaling against averages worked out by hand. The remaining tests cover ownership, zeroed blocks
 * and shortages forced on purpose. The alignment checks run on Linux only.
 */
#include "files/imagefiles.h"
#include "memory/largepages.h"
#include "memory/pictures.h"
#include "memory/shortage.h"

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
    void conversionsMatchQts_data();
    void conversionsMatchQts();
    void scalingAveragesTheArea_data();
    void scalingAveragesTheArea();
    void forcedShortageFailsItsKindOnly();
};

namespace {

// Pixels are written as 32-bit QRgb values first and converted last, so one loop serves every
// format. qRgba keeps the low 8 bits of each channel: at x = 40 red is 280, stored as 24. Alpha
// runs from 128 to 255, so no pixel is fully transparent and loses its colour when premultiplied.
QImage patterned(QSize size, QImage::Format format)
{
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgba(x * 7, y * 3, (x ^ y) & 0xFF, 128 + (x + y) % 128);
    }
    return picture.convertToFormat(format);
}

} // namespace

// Big enough for large pages; odd widths make lines end in padding.
void tst_ImageMemory::bigPicturesReadAsTheReaderReadsThem_data()
{
    QTest::addColumn<QImage>("picture");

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
    // QImage aligns lines to 4 bytes, so 1501 one-byte pixels take 1504 bytes. The 1500 lines make
    // 2,256,000 bytes, just above the 2,097,152 of a 2 MiB page.
    QTest::newRow("grey, lines padded") << pattern(QSize(1501, 1500), QImage::Format_Grayscale8);
    QTest::newRow("palette, lines padded") << pattern(QSize(1501, 1500), QImage::Format_Indexed8);
    // 4999 bits need 625 bytes, padded to 628; 3500 such lines make 2,198,000 bytes, which is why
    // the one-bit picture has to be so much larger in pixels.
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
    // Qt's load of the same file is the reference, not the picture that was saved, because a PNG
    // may load in another format than the one it was saved from. Format and line length are
    // compared first, so that a mismatch there shows up as such.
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
    // Declared outside the block so that it outlives the original. QImage copies share their
    // pixels, so the memory must stay until the last copy goes, not until the first picture does.
    QImage copy;
    {
        QImage original = memory::allocateImage(QSize(1024, 1024), QImage::Format_RGB32);
        original.fill(Qt::red);
        copy = original;
    }
    // The last pixel lies at the far end of the 4 MiB block.
    QCOMPARE(copy.pixel(1023, 1023), qRgb(255, 0, 0));

    // Painting makes this copy detach and take pixels of its own; the picture it was copied from
    // must stay red.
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
    // Each round dirties its block with 0xA5 before the destructor gives it back, so the next
    // round may be handed the same memory. The first round alone could pass on memory that merely
    // happened to be fresh.
    for (int round = 0; round < 3; ++round) {
        memory::ZeroedBytes bytes(length);
        QCOMPARE(bytes.size(), length);
        const quint8 *data = bytes.data();
        QVERIFY(std::all_of(data, data + size, [](quint8 byte) { return byte == 0; }));
        std::fill(bytes.data(), bytes.data() + size, quint8(0xA5));
        // Only a block of at least 2 MiB is expected to start on a 2 MiB boundary; the 3000-byte
        // row skips this check.
        if (size >= (2 << 20) && QSysInfo::kernelType() == QLatin1String("linux"))
            QCOMPARE(quintptr(data) % (quintptr(2) << 20), quintptr(0));
    }
    // The source of a move must end up with a null pointer, so that only the target still holds
    // the block. Reading it after std::move is the point of the check.
    memory::ZeroedBytes moved(length);
    memory::ZeroedBytes target = std::move(moved);
    QCOMPARE(moved.data(), nullptr);
    QCOMPARE(target.size(), length);
}

// Converted a band at a time, so Qt never waits for its pool, with Qt's own
// pixels; pictures far above a band, with padded lines.
void tst_ImageMemory::conversionsMatchQts_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QImage::Format>("target");

    QTest::newRow("grey to colour")
        << patterned({1501, 400}, QImage::Format_Grayscale8) << QImage::Format_RGB32;
    QTest::newRow("16-bit grey to colour")
        << patterned({701, 400}, QImage::Format_Grayscale16) << QImage::Format_RGB32;
    QTest::newRow("palette to colour")
        << patterned({1501, 400}, QImage::Format_Indexed8) << QImage::Format_RGB32;
    QTest::newRow("one bit to colour with alpha")
        << patterned({1501, 400}, QImage::Format_Mono) << QImage::Format_ARGB32;
    QTest::newRow("24-bit to colour")
        << patterned({1001, 400}, QImage::Format_RGB888) << QImage::Format_RGB32;
    QTest::newRow("premultiplied to plain alpha")
        << patterned({1001, 400}, QImage::Format_ARGB32_Premultiplied) << QImage::Format_ARGB32;
    QTest::newRow("16 bits a channel to colour with alpha")
        << patterned({701, 400}, QImage::Format_RGBA64) << QImage::Format_ARGB32;
}

void tst_ImageMemory::conversionsMatchQts()
{
    QFETCH(QImage, picture);
    QFETCH(QImage::Format, target);
    // Set before both conversions and checked by itself at the end, because comparing two QImages
    // compares pixels and not resolution.
    picture.setDotsPerMeterX(5000);
    const QImage converted = memory::convertImage(picture, target);
    const QImage expected = picture.convertToFormat(target);
    QCOMPARE(converted.format(), target);
    QCOMPARE(converted, expected);
    QCOMPARE(converted.dotsPerMeterX(), 5000);
}

// Each target pixel is the average of the source area it covers: a
// two-colour stripe pattern averages exactly when whole periods fall into a
// pixel, and a flat picture stays flat whatever the ratio.
void tst_ImageMemory::scalingAveragesTheArea_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");

    // 3840 / 640 is 6, so each target pixel covers three black and three white columns. This is
    // the one row that reaches the exact grey check; 1366 and 100 are not multiples of 640.
    QTest::newRow("4K to the preview") << QSize(3840, 2160) << QSize(640, 360);
    QTest::newRow("uneven ratio") << QSize(1366, 768) << QSize(640, 359);
    QTest::newRow("small picture grown") << QSize(100, 50) << QSize(640, 320);
}

void tst_ImageMemory::scalingAveragesTheArea()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);

    QImage flat(from, QImage::Format_RGB32);
    flat.fill(qRgb(40, 120, 200));
    // Averaging equal values must give the same value back, so any rounding loss or weights that
    // do not add up to one would show as a changed colour.
    const QImage scaledFlat = memory::scaleImage(flat, to);
    QCOMPARE(scaledFlat.size(), to);
    for (int y = 0; y < to.height(); y += 7)
        for (int x = 0; x < to.width(); x += 5)
            QCOMPARE(scaledFlat.pixel(x, y), qRgb(40, 120, 200));

    // Columns alternate black and white; where a target pixel covers whole
    // pairs of them, it is grey.
    QImage stripes(from, QImage::Format_RGB32);
    for (int y = 0; y < from.height(); ++y)
        for (int x = 0; x < from.width(); ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage scaled = memory::scaleImage(stripes, to);
    // The ratio must be whole and even for every target pixel to cover complete black and white
    // pairs. Their average is 127.5, which is expected to round up to 128.
    if (from.width() % to.width() == 0 && (from.width() / to.width()) % 2 == 0) {
        for (int x = 0; x < to.width(); ++x)
            QCOMPARE(qGray(scaled.pixel(x, to.height() / 2)), 128);
    }
    // However the ratio, a row keeps the picture's mean brightness.
    qint64 total = 0;
    // The row's sum divided by its width must lie within 2 of 127.5, half of 255. The tolerance
    // leaves room for rounding and for an uneven share of stripes in a pixel.
    for (int x = 0; x < to.width(); ++x)
        total += qGray(scaled.pixel(x, 0));
    QVERIFY2(qAbs(double(total) / to.width() - 127.5) < 2.0, qPrintable(QString::number(total)));
}

void tst_ImageMemory::forcedShortageFailsItsKindOnly()
{
    {
        // The shortage lasts as long as this object, so the block around it sets where allocation
        // works again. Both a 16 MB picture and one of 1600 bytes must fail, while a buffer is
        // still granted.
        memory::ForcedShortage shortage(memory::Need::Picture);
        QVERIFY(memory::allocateImage(QSize(2000, 2000), QImage::Format_RGB32).isNull());
        QVERIFY(memory::allocateImage(QSize(20, 20), QImage::Format_RGB32).isNull());
        memory::ZeroedBytes bytes(1000);
        QCOMPARE(bytes.size(), size_t(1000));
    }
    QVERIFY(!memory::allocateImage(QSize(20, 20), QImage::Format_RGB32).isNull());
    // The same with the other kind. A picture shortage shows as a null image, but ZeroedBytes
    // reports its own by throwing std::bad_alloc.
    memory::ForcedShortage shortage(memory::Need::Buffer);
    // Stays false if the constructor succeeds, so a missing exception fails the test as well.
    bool thrown = false;
    try {
        memory::ZeroedBytes bytes(1000);
    } catch (const std::bad_alloc &) {
        thrown = true;
    }
    QVERIFY(thrown);
}

QTEST_GUILESS_MAIN(tst_ImageMemory)
#include "tst_imagememory.moc"
