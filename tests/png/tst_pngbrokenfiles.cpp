/*
 * Damaged PNG files are put together from the shared fixtures, and png::read has to refuse them
 * with one error text and no image, through each inflater in turn. Most cases start from one small
 * sound file and change one thing in it, with the surrounding checksums made right again where the
 * damage lies deeper. The second test gives headers without picture data, so that the outcome
 * tells whether the pixel limit or the missing data stopped the reader.
 */
#include "pngfixtures.h"

using namespace pngfixtures;

class tst_PngBrokenFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void brokenFilesFail_data();
    void brokenFilesFail();
    void pixelLimitComesBeforeAnyAllocation_data();
    void pixelLimitComesBeforeAnyAllocation();
};

void tst_PngBrokenFiles::initTestCase()
{
    // Runs ahead of the other slots, so a wrong set of row kernels shows before any file is read.
    checkKernelSet();
}

void tst_PngBrokenFiles::brokenFilesFail_data()
{
    QTest::addColumn<QByteArray>("file");
    const QImage picture = pattern({40, 30}, QImage::Format_RGB32);
    // A row is 1 + 40 * 3 = 121 bytes, and the 30 rows make 3630.
    const QByteArray rows = filteredRows(picture, false, {2});
    const QByteArray ihdr = header(40, 30, 8, 2);
    const QByteArray good = pngFile(ihdr, rows);
    // If the undamaged file did not read, the failures below would prove nothing.
    QVERIFY(fastRead(good).outcome == Outcome::Done);

    // The name follows a four-byte length, so the chunk starts four bytes earlier, and the byte
    // before that ends the checksum of the chunk ahead.
    const int idat = good.indexOf("IDAT") - 4;
    const int iend = good.indexOf("IEND") - 4;
    // Takes its bytes by value, so `good` stays whole for the next case.
    const auto flipped = [](QByteArray bytes, int at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    QByteArray wrongAdler = zlib(rows);
    // The last byte belongs to the Adler-32. chunk() works out its CRC afterwards, so the inner
    // checksum alone is wrong.
    wrongAdler[wrongAdler.size() - 1] = char(wrongAdler.back() ^ 0x01);
    QByteArray unknownFilter = rows;
    // PNG's filter types end at 4.
    unknownFilter[0] = 5;

    QTest::newRow("header checksum") << flipped(good, idat - 1);
    QTest::newRow("header not first")
        << signature + chunk("tIME", QByteArray(7, '\1')) + good.mid(8);
    QTest::newRow("zero width") << pngFile(header(0, 30, 8, 2), rows);
    // Keeps width, height, depth and colour type, then sets compression method 1. The rest starts
    // at 33, after 8 bytes of signature and 25 of IHDR.
    QTest::newRow("unknown compression method")
        << signature + chunk("IHDR", ihdr.mid(8, 10) + QByteArray("\1\0\0", 3)) + good.mid(33);
    QTest::newRow("picture data checksum") << flipped(good, iend - 1);
    QTest::newRow("compressed data checksum")
        << signature + ihdr + chunk("IDAT", wrongAdler) + chunk("IEND", {});
    QTest::newRow("not a compressed stream")
        << signature + ihdr + chunk("IDAT", QByteArray(300, '\x55')) + chunk("IEND", {});
    QByteArray checksumHigh = zlib(rows);
    // The Adler-32 is stored high byte first, so this damages its top bit.
    checksumHigh[checksumHigh.size() - 4] = char(checksumHigh[checksumHigh.size() - 4] ^ 0x80);
    QTest::newRow("compressed data checksum, its first byte")
        << signature + ihdr + chunk("IDAT", checksumHigh) + chunk("IEND", {});
    QTest::newRow("stream without its checksum")
        << signature + ihdr + chunk("IDAT", zlib(rows).chopped(4)) + chunk("IEND", {});
    QTest::newRow("stream cut after half the rows") << signature + ihdr
            + chunk("IDAT", zlib(rows).left(zlib(rows).size() / 2)) + chunk("IEND", {});
    // A stream header with the check bits kept right after each change.
    const auto streamHeader = [&](int cmf, int flags) {
        QByteArray stream = zlib(rows);
        stream[0] = char(cmf);
        // Header bytes must divide by 31 as one number: 0x8800 is 34816 and leaves 3, so 28 is
        // added. The outer remainder turns an addition of 31 into 0.
        stream[1] = char(flags + (31 - ((cmf << 8) + flags) % 31) % 31);
        return signature + ihdr + chunk("IDAT", stream) + chunk("IEND", {});
    };
    QTest::newRow("stream header check bits")
        << signature + ihdr + chunk("IDAT", flipped(zlib(rows), 1)) + chunk("IEND", {});
    QTest::newRow("stream with a preset dictionary") << streamHeader(0x78, 0x20);
    QTest::newRow("stream window over 32 KiB") << streamHeader(0x88, 0);
    QTest::newRow("stream not deflate") << streamHeader(0x79, 0);
    // Exactly one row is missing, and the stream itself is sound.
    QTest::newRow("too few rows") << pngFile(ihdr, rows.left(rows.size() - 121));
    // Over a megabyte of rows, unfiltered on a second thread as they inflate.
    const QImage big = pattern({640, 600}, QImage::Format_RGB32, 5);
    const QByteArray bigHeader = header(640, 600, 8, 2);
    QByteArray bigRows = filteredRows(big, false, {1, 2, 3, 4});
    QByteArray bigStream = zlib(bigRows);
    bigStream[bigStream.size() - 1] = char(bigStream.back() ^ 0x01);
    QTest::newRow("big picture, compressed data checksum")
        << signature + bigHeader + chunk("IDAT", bigStream) + chunk("IEND", {});
    QTest::newRow("big picture, too few rows")
        << pngFile(bigHeader, bigRows.left(bigRows.size() - 5000));
    // The filter byte of row 560 out of 600, with more than a million bytes of good rows ahead of
    // it.
    bigRows[560 * (1 + 640 * 3)] = 7;
    QTest::newRow("big picture, unknown row filter far down") << pngFile(bigHeader, bigRows);
    QTest::newRow("unknown row filter") << pngFile(ihdr, unknownFilter);
    QTest::newRow("picture data interrupted") << signature + ihdr
            + chunk("IDAT", zlib(rows).left(100)) + chunk("tIME", QByteArray(7, '\1'))
            + chunk("IDAT", zlib(rows).mid(100)) + chunk("IEND", {});
    QTest::newRow("no picture data") << signature + ihdr + chunk("IEND", {});
    QTest::newRow("end chunk checksum") << flipped(good, good.size() - 1);
    QTest::newRow("cut inside the header") << good.left(20);
    QTest::newRow("cut inside the picture data") << good.left(idat + 40);
    QTest::newRow("cut before the end chunk") << good.left(iend);
    // The header calls for 36003000 bytes of rows, and the stream gives 64.
    QTest::newRow("a big picture in a few bytes")
        << pngFile(header(4000, 3000, 8, 2), QByteArray(64, '\0'));
    // The length is 0x7f000000, about two billion bytes, so it must not be believed before it is
    // compared with what is there.
    QTest::newRow("chunk longer than the file")
        << signature + ihdr + QByteArray("\x7f\0\0\0IDAT", 8) + zlib(rows);
}

void tst_PngBrokenFiles::brokenFilesFail()
{
    QFETCH(QByteArray, file);
    // Reading moves the device, so each inflater gets a buffer of its own.
    for (const QByteArray &inflater : inflaters) {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        const png::Reading fast = fastReadThrough(inflater, buffer);
        QCOMPARE(fast.outcome, Outcome::Failed);
        QCOMPARE(fast.error, QStringLiteral("corrupt PNG data"));
        QVERIFY(fast.image.isNull());
    }
}

// A forged header is refused from its size alone: the file has no picture
// data at all, so reading on would fail as corrupt instead.
void tst_PngBrokenFiles::pixelLimitComesBeforeAnyAllocation_data()
{
    QTest::addColumn<QByteArray>("ihdr");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("RGB over the limit")
        << header(100000, 100000, 8, 2) << (qint64(1) << 20) << Outcome::TooLarge;
    // 32768 * 32768 is 1073741824 pixels. At one bit each they would take 128 MiB, so it is pixels
    // that count, not bytes.
    QTest::newRow("one bit over the limit, Qt's kind")
        << header(32768, 32768, 1, 0) << qint64(100000000) << Outcome::TooLarge;
    QTest::newRow("one pixel over")
        << header(1000, 1001, 8, 6) << qint64(1000000) << Outcome::TooLarge;
    // A limit equal to the pixel count lets the header pass, and the reader then fails for want of
    // picture data.
    QTest::newRow("exactly at the limit")
        << header(1000, 1000, 8, 6) << qint64(1000000) << Outcome::Failed;
}

void tst_PngBrokenFiles::pixelLimitComesBeforeAnyAllocation()
{
    QFETCH(QByteArray, ihdr);
    QFETCH(qint64, limit);
    QFETCH(Outcome, outcome);
    const png::Reading fast = fastRead(signature + ihdr + chunk("IEND", {}), limit);
    QCOMPARE(fast.outcome, outcome);
    // The size is reported whatever the outcome; in the chunk, width and height follow the length
    // and the type, at 8 and 12.
    QCOMPARE(fast.size,
             QSize(qFromBigEndian<qint32>(ihdr.constData() + 8),
                   qFromBigEndian<qint32>(ihdr.constData() + 12)));
}

QTEST_GUILESS_MAIN(tst_PngBrokenFiles)
#include "tst_pngbrokenfiles.moc"
