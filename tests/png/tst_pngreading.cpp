/*
 * Holds the PNG reader to what Qt's own reader gives, on pictures and files put together in
 * memory. The largest test sends each file through every inflater the fixtures list and accepts
 * either Qt's pixels or a refusal that leaves the device where Qt can still read from it. Another
 * unfilters runs of rows from the last to the first and compares them with a single pass from the
 * top; another reads files from disk through files::readImage(). The last, on 16-bit RGB with a
 * transparent colour, works out its expected pixels from the samples it wrote and not from Qt.
 */
#include "pngfixtures.h"

#include "files/imagefiles.h"
#include "memory/shortage.h"
#include "png/inflate.h"

#include <QImageReader>
#include <QTemporaryDir>

using namespace pngfixtures;

// Qt Test runs initTestCase() once, then each test slot once for every row that the slot of the
// same name ending in _data adds. The two are tied by column name and type, which QFETCH looks up
// only at run time, so a column renamed on one side still compiles and then fails.
class tst_PngReading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatQtReads_data();
    void readsWhatQtReads();
    void rowChainsUnfilterOnTheirOwn_data();
    void rowChainsUnfilterOnTheirOwn();
    void readingGivesQtsPicture_data();
    void readingGivesQtsPicture();
    void deepPicturesWithATransparentColour_data();
    void deepPicturesWithATransparentColour();
};

void tst_PngReading::initTestCase()
{
    checkKernelSet();
}

// A corpus of every colour type, depth, interlacing, palette and colour
// chunk, from Qt's writer and from chunks put together here. The fast reader
// reads the common files exactly as Qt does and hands every other one back
// untouched, so that Qt still reads it from the same device.
void tst_PngReading::readsWhatQtReads_data()
{
    // Each row below streams its values in the order of these columns. False for both flags means
    // that the reader must refuse the file with every inflater.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("handled");
    // Picture data giving more than the rows and the spare room behind them,
    // read to the rows where the inflater can stop there.
    QTest::addColumn<bool>("farMoreThanTheRows");

    const QImage colour = pattern({67, 45}, QImage::Format_ARGB32);
    QTest::newRow("Qt, 8-bit RGB")
        << qtWritten(pattern({301, 203}, QImage::Format_RGB32)) << true << false;
    QTest::newRow("Qt, 8-bit RGBA")
        << qtWritten(pattern({301, 203}, QImage::Format_ARGB32)) << true << false;
    QTest::newRow("Qt, 8-bit RGB, one pixel")
        << qtWritten(pattern({1, 1}, QImage::Format_RGB32)) << true << false;
    // The three variants share these pixels and differ only in what is attached to them:
    // setColorSpace() tags an image without converting it, and `text` has its tag cleared again so
    // that the text alone sets it apart.
    QImage srgb = colour.convertToFormat(QImage::Format_RGB32);
    srgb.setColorSpace(QColorSpace::SRgb);
    QImage p3 = srgb;
    p3.setColorSpace(QColorSpace::DisplayP3);
    QImage text = srgb;
    text.setColorSpace(QColorSpace());
    text.setText(QStringLiteral("Title"), QStringLiteral("map"));
    QTest::newRow("Qt, sRGB chunk") << qtWritten(srgb) << true << false;
    QTest::newRow("Qt, colour profile") << qtWritten(p3) << true << false;
    QTest::newRow("Qt, text") << qtWritten(text) << true << false;
    // From here to the one-bit row, Qt writes valid files of kinds that the reader must hand back.
    // 16-bit RGB is refused only in this plain form: with a transparent colour it is read, as the
    // last test checks.
    QTest::newRow("Qt, 16-bit RGB")
        << qtWritten(colour.convertToFormat(QImage::Format_RGBX64)) << false << false;
    QTest::newRow("Qt, 16-bit RGBA")
        << qtWritten(colour.convertToFormat(QImage::Format_RGBA64)) << false << false;
    QTest::newRow("Qt, 8-bit grey")
        << qtWritten(colour.convertToFormat(QImage::Format_Grayscale8)) << false << false;
    QTest::newRow("Qt, 16-bit grey")
        << qtWritten(colour.convertToFormat(QImage::Format_Grayscale16)) << false << false;
    QTest::newRow("Qt, palette") << qtWritten(colour.convertToFormat(QImage::Format_Indexed8))
                                 << false << false;
    QTest::newRow("Qt, one bit") << qtWritten(colour.convertToFormat(QImage::Format_Mono)) << false
                                 << false;

    const QByteArray rgbRows = filteredRows(colour, false, {0});
    const QByteArray rgbaRows = filteredRows(colour, true, {0});
    // The last two arguments are the bit depth and PNG's colour type: 2 is RGB, 6 is RGBA, 0 grey,
    // 3 palette and 4 grey with alpha. A row of this picture is one filter byte and 67 * 3 bytes,
    // 202 in all, so its 45 rows come to 9090 bytes.
    const QByteArray rgbHeader = header(67, 45, 8, 2);
    QTest::newRow("every row Sub")
        << pngFile(rgbHeader, filteredRows(colour, false, {1})) << true << false;
    QTest::newRow("every row Up") << pngFile(rgbHeader, filteredRows(colour, false, {2})) << true
                                  << false;
    QTest::newRow("every row Average")
        << pngFile(rgbHeader, filteredRows(colour, false, {3})) << true << false;
    QTest::newRow("every row Paeth")
        << pngFile(rgbHeader, filteredRows(colour, false, {4})) << true << false;
    QTest::newRow("RGBA, filters taking turns")
        << pngFile(header(67, 45, 8, 6), filteredRows(colour, true, {0, 1, 2, 3, 4})) << true
        << false;
    // Flat areas, gradients and noise under every filter, at a width no
    // vector step divides.
    const QImage varied = pattern({301, 130}, QImage::Format_ARGB32, 11);
    QTest::newRow("RGB, filters taking turns over varied content")
        << pngFile(header(301, 130, 8, 2), filteredRows(varied, false, {0, 1, 2, 3, 4})) << true
        << false;
    QTest::newRow("RGBA, filters taking turns over varied content")
        << pngFile(header(301, 130, 8, 6), filteredRows(varied, true, {4, 3, 2, 1, 0})) << true
        << false;
    // Over a megabyte of rows, unfiltered on a second thread as they inflate,
    // or in chains of rows from each None or Sub row on where the thread is
    // behind.
    const QImage big = pattern({640, 600}, QImage::Format_ARGB32, 5);
    QTest::newRow("big RGBA, filters taking turns")
        << pngFile(header(640, 600, 8, 6), filteredRows(big, true, {0, 1, 2, 3, 4})) << true
        << false;
    // 600 rows of 1 + 640 * 3 bytes are 1152600, still over a megabyte. Every row with Paeth needs
    // the one above it, so below the first row there is nowhere to start a chain.
    QTest::newRow("big RGB, every row Paeth")
        << pngFile(header(640, 600, 8, 2), filteredRows(big, false, {4})) << true << false;
    // Megabytes of rows left when the stream is inflated, so that helpers
    // take chains of them.
    const QImage bigger = pattern({1200, 900}, QImage::Format_RGB32, 9);
    QTest::newRow("bigger RGB, Average with a None or Sub row now and then") << pngFile(
        header(1200, 900, 8, 2), filteredRows(bigger, false, {3, 3, 3, 1, 3, 3, 3, 3, 0}))
                                                                             << true << false;
    // The same refusal is asked for below on a small picture. At this size rows may already have
    // been unfiltered by the time the extra byte is noticed, and the result must still be
    // NotHandled with a null image.
    QTest::newRow("big RGB, a byte after the stream") << signature + header(640, 600, 8, 2)
            + chunk("IDAT", zlib(filteredRows(big, false, {1})) + QByteArray(1, '\0'))
            + chunk("IEND", {}) << false << false;
    // A pHYs chunk holds the pixels per unit across and down, four big-endian bytes each, and then
    // the unit, where 1 is the metre. The two densities differ so that swapping them would show.
    QByteArray physical(9, '\0');
    qToBigEndian(quint32(5000), physical.data());
    qToBigEndian(quint32(4000), physical.data() + 4);
    physical[8] = 1;
    QTest::newRow("resolution") << pngFile(rgbHeader, rgbRows, chunk("pHYs", physical)) << true
                                << false;
    QTest::newRow("a few bytes after the end")
        << pngFile(rgbHeader, rgbRows) + QByteArray(100, 'x') << true << false;
    // The picture takes 67 * 45 * 4 = 12060 bytes in memory, well under the 80000 that follow its
    // end here, while the 100 in the row above must not stop the reader.
    QTest::newRow("far more bytes after the end than the picture holds")
        << pngFile(rgbHeader, rgbRows) + QByteArray(80000, 'x') << false << false;
    const QByteArray longText = chunk("tEXt", QByteArray("Comment\0") + QByteArray(70000, 'w'));
    QTest::newRow("long text before the data")
        << pngFile(rgbHeader, rgbRows, longText) << true << false;
    QTest::newRow("text after the data")
        << pngFile(rgbHeader, rgbRows, {}, longText) << true << false;
    // A chunk ends in its checksum, so changing one bit of the last byte spoils that and leaves
    // the length, type and data as they were.
    QByteArray badText = chunk("tEXt", QByteArray("Title\0map"));
    badText[badText.size() - 1] = char(badText.back() ^ 0x10);
    QTest::newRow("text with a broken checksum, Qt's to warn about")
        << pngFile(rgbHeader, rgbRows, badText) << false << false;
    QTest::newRow("resolution after the data, which Qt ignores")
        << pngFile(rgbHeader, rgbRows, {}, chunk("pHYs", physical)) << true << false;
    QTest::newRow("modification time after the data")
        << pngFile(rgbHeader, rgbRows, {}, chunk("tIME", QByteArray(7, '\1'))) << true << false;
    // Qt stops inflating at the last row; the fast reader leaves such
    // streams to Qt.
    QTest::newRow("a byte after the stream") << signature + rgbHeader
            + chunk("IDAT", zlib(rgbRows) + QByteArray(1, '\0'))
            + chunk("IEND", {}) << false << false;
    QTest::newRow("a second stream after the first") << signature + rgbHeader
            + chunk("IDAT", zlib(rgbRows) + zlib(rgbRows.left(100)))
            + chunk("IEND", {}) << false << false;
    // libpng reads such files to their rows and ignores the rest.
    QTest::newRow("a stream giving a row more than the picture has")
        << pngFile(rgbHeader, rgbRows + rgbRows.left(1 + 67 * 3)) << true << false;
    QTest::newRow("a stream giving a byte more than the picture has")
        << pngFile(rgbHeader, rgbRows + QByteArray(1, '\0')) << true << false;
    // 300000 bytes beyond the rows are more than the spare room takes, so the outcome depends on
    // the inflater: one that can stop at the rows reads the file, any other leaves it to Qt. That
    // is why `handled` is false and the last column true.
    QTest::newRow("big RGB, a stream giving rows more than the picture has") << pngFile(
        header(640, 600, 8, 2), filteredRows(big, false, {1, 4}) + QByteArray(300000, '\7'))
                                                                             << false << true;
    // Compressing the same rows twice gives the same stream, so the two pieces join up exactly.
    // The cut at 100 bytes falls inside the stream, which the reader must carry on across the
    // chunks.
    QTest::newRow("picture data in several chunks") << signature + rgbHeader
            + chunk("IDAT", zlib(rgbRows).left(100)) + chunk("IDAT", zlib(rgbRows).mid(100))
            + chunk("IEND", {}) << true << false;

    // gAMA stores the gamma times 100000, so this is 0.45455, or about 1 / 2.2. The file must be
    // read with its pixel values unchanged.
    QByteArray gamma(4, '\0');
    qToBigEndian(quint32(45455), gamma.data());
    QTest::newRow("gamma") << pngFile(rgbHeader, rgbRows, chunk("gAMA", gamma)) << true << false;
    QTest::newRow("chromaticities")
        << pngFile(rgbHeader, rgbRows, chunk("cHRM", QByteArray(32, '\x10'))) << true << false;
    QTest::newRow("RGB with a transparent colour")
        << pngFile(rgbHeader, rgbRows, chunk("tRNS", QByteArray(6, '\0'))) << false << false;
    QTest::newRow("RGB with a suggested palette")
        << pngFile(rgbHeader, rgbRows, chunk("PLTE", QByteArray(6, '\x40'))) << false << false;
    // The size is passed because the row begins with a zero, its filter byte, where a C string
    // would end. A single pixel falls in the first interlacing pass and leaves the others empty,
    // so this one row is all the data.
    QTest::newRow("interlaced RGB")
        << pngFile(header(1, 1, 8, 2, 1), QByteArray("\0\x10\x20\x30", 4)) << false << false;
    QTest::newRow("interlaced RGBA")
        << pngFile(header(1, 1, 8, 6, 1), QByteArray("\0\x10\x20\x30\x40", 5)) << false << false;
    // Five pixels do not fill whole bytes at these depths, so the row size is rounded up: 5, 10
    // and 20 bits take 1, 2 and 3 bytes. The palette has 2^depth entries of three bytes, hence 3
    // << depth: 6, 12 and 48 bytes.
    for (int depth : {1, 2, 4}) {
        const int rowBytes = (5 * depth + 7) / 8;
        QByteArray rows;
        for (int y = 0; y < 3; ++y)
            rows += QByteArray(1, '\0') + QByteArray(rowBytes, char(0x5A + y));
        QTest::addRow("%d-bit grey", depth)
            << pngFile(header(5, 3, depth, 0), rows) << false << false;
        QTest::addRow("%d-bit palette", depth)
            << pngFile(header(5, 3, depth, 3), rows, chunk("PLTE", QByteArray(3 << depth, '\x33')))
            << false << false;
    }
    // Each pixel is a grey and an alpha sample, so a row of five takes 10 bytes at depth 8 and 20
    // at depth 16, after its filter byte.
    for (int depth : {8, 16}) {
        QByteArray rows;
        for (int y = 0; y < 3; ++y)
            rows += QByteArray(1, '\0') + QByteArray(5 * 2 * depth / 8, char(0x70 + y));
        QTest::addRow("%d-bit grey with alpha", depth)
            << pngFile(header(5, 3, depth, 4), rows) << false << false;
    }
}

// Qt's picture is read once and must not be null, so that a file Qt cannot read fails here and is
// not taken for a refusal both sides agree on. Each inflater then reads the file twice, with and
// without a thread for the rows, and both readings must match before either is held against Qt's.
void tst_PngReading::readsWhatQtReads()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, handled);
    QFETCH(bool, farMoreThanTheRows);
    const QImage byQt = qtRead(file);
    QVERIFY(!byQt.isNull());

    for (const QByteArray &inflater : inflaters) {
        const bool read = handled || (farMoreThanTheRows && stopsAtTheRows(inflater));
        // Made anew for each inflater, so that the reader starts at the first byte. The data goes
        // in before open() because QBuffer ignores setData() once it is open.
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        png::Reading fast = fastReadThrough(inflater, buffer);
        // Without a thread for the rows they are unfiltered after the stream.
        QBuffer again;
        again.setData(file);
        again.open(QIODevice::ReadOnly);
        {
            // The block ends the shortage object's life before the fallback read. The second
            // reading has a buffer of its own, because the position in the first is what the
            // fallback depends on.
            memory::ForcedShortage noThread(memory::Need::Thread);
            const png::Reading alone = fastReadThrough(inflater, again);
            QCOMPARE(alone.outcome, fast.outcome);
            QCOMPARE(alone.image, fast.image);
        }
        QString why;
        if (read) {
            // A colour space is passed over with the pixels as they are.
            QImage pixelsByQt = byQt;
            // Done on a copy: `byQt` keeps its colour space for the fallback comparison and for
            // the next inflater.
            pixelsByQt.setColorSpace(QColorSpace());
            QCOMPARE(fast.outcome, Outcome::Done);
            QVERIFY2(sameAsQt(fast.image, pixelsByQt, &why), qPrintable(inflater + ": " + why));
        } else {
            QCOMPARE(fast.outcome, Outcome::NotHandled);
            QVERIFY(fast.image.isNull());
            // Reads on from wherever the refusal left the buffer, with no seek in between, so a
            // reader that kept even the signature it had looked at would fail here.
            const QImage fallback = QImageReader(&buffer, "png").read();
            QVERIFY2(sameAsQt(fallback, byQt, &why), qPrintable(inflater + ": " + why));
        }
    }
}

// A chain can begin only at a None or Sub row, as those do not use the row above. The count is not
// that of such rows: with Sub everywhere every row qualifies, and three chains are still expected.
// With only Average, Paeth and Up there is no place to begin, hence 0.
void tst_PngReading::rowChainsUnfilterOnTheirOwn_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QList<int>>("filters");
    QTest::addColumn<int>("chains");
    QTest::newRow("Average, a Sub or None row now and then")
        << false << QList<int>{3, 3, 3, 1, 3, 3, 4, 3, 0} << 3;
    QTest::newRow("every filter taking turns, alpha") << true << QList<int>{4, 3, 2, 1, 0} << 3;
    QTest::newRow("every row Sub") << false << QList<int>{1} << 3;
    QTest::newRow("no row without the row above") << false << QList<int>{3, 4, 2} << 0;
}

// The rows from each chain start on unfilter to the same bytes whether the
// rows above them are unfiltered yet or not, so chains may go in any order.
void tst_PngReading::rowChainsUnfilterOnTheirOwn()
{
    QFETCH(bool, alpha);
    QFETCH(QList<int>, filters);
    QFETCH(int, chains);
    const QImage picture
        = pattern({157, 240}, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32, 3);
    const std::size_t width = std::size_t(picture.width()), height = std::size_t(picture.height());
    const int channels = alpha ? 4 : 3;
    const QByteArray rows = filteredRows(picture, alpha, filters);
    // Two copies of the filtered bytes, as each way of unfiltering gets its own to write into.
    std::vector<std::uint8_t> whole(rows.begin(), rows.end()), chained = whole;
    std::vector<QRgb> expected(width * height), actual(width * height);
    QVERIFY(png::unfilterRows(whole.data(), reinterpret_cast<std::uint8_t *>(expected.data()),
                              width, height, channels));

    // Only rows from 10 up to `height` may start a chain, so the rows before the first start are
    // left over and are added as a range of their own below.
    const std::vector<std::size_t> starts
        = png::chainStarts(chained.data(), width, channels, 10, height, 3);
    QCOMPARE(int(starts.size()), chains);
    const std::size_t rowIn = 1 + width * std::size_t(channels);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        QVERIFY(starts[i] >= 10 && (i == 0 || starts[i] > starts[i - 1]));
        // Looks at the filter byte that begins the row, before anything in `chained` is
        // unfiltered: 0 is None and 1 is Sub.
        QVERIFY(chained[starts[i] * rowIn] <= 1);
    }
    // The last chain first, the rows above every chain last.
    std::vector<std::size_t> bounds = starts;
    // With the two ends added, neighbouring bounds enclose one range each: three starts give five
    // bounds and four ranges. With no starts, the single range is the whole picture.
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(height);
    // The test in the loop head lowers i before the body runs, so five bounds are visited as i =
    // 3, 2, 1, 0. A chain that did look at the row above it would find bytes still filtered there
    // and end up different from `expected`.
    for (std::size_t i = bounds.size() - 1; i-- > 0;)
        QVERIFY(
            png::unfilterRowsInPlace(chained.data(), width, bounds[i], bounds[i + 1], channels));
    // Unfiltering in place leaves the rows in their file layout, filter bytes included. This turns
    // them into four-byte pixels that can be compared with those of the single pass.
    png::expandRows(chained.data(), reinterpret_cast<std::uint8_t *>(actual.data()), width, 0,
                    height, channels);
    QVERIFY(actual == expected);
}

void tst_PngReading::readingGivesQtsPicture_data()
{
    QTest::addColumn<QByteArray>("file");
    const QImage colour = pattern({301, 203}, QImage::Format_ARGB32);
    QByteArray fast;
    QBuffer buffer(&fast);
    buffer.open(QIODevice::WriteOnly);
    png::write(colour.convertToFormat(QImage::Format_RGB32), buffer);
    QTest::newRow("written here") << fast;
    QTest::newRow("RGBA from Qt") << qtWritten(colour);
    QTest::newRow("palette from Qt, read by Qt")
        << qtWritten(colour.convertToFormat(QImage::Format_Indexed8));
    QTest::newRow("16-bit from Qt, read by Qt")
        << qtWritten(colour.convertToFormat(QImage::Format_RGBA64));
}

// Goes through a real file, as the application's own reading does by path, whereas the expected
// picture comes from the same bytes in memory.
void tst_PngReading::readingGivesQtsPicture()
{
    QFETCH(QByteArray, file);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    QFile out(path);
    // The number of bytes written is checked too, so a full disk shows up here and not as a
    // damaged picture. QFile buffers its writes, and close() must come before the reading for the
    // whole file to be there.
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();

    QString error, why;
    const QImage read = files::readImage(path, &error);
    QVERIFY2(!read.isNull(), qPrintable(error));
    QVERIFY2(sameAsQt(read, qtRead(file), &why), qPrintable(why));
}

// Qt's reader leaves pixels of 16-bit RGB files with a transparent colour
// as the memory held them; libpng gives that colour alpha 0, every other 1.
void tst_PngReading::deepPicturesWithATransparentColour_data()
{
    QTest::addColumn<QList<int>>("filters");
    QTest::newRow("rows as they are") << QList<int>{0};
    // The picture has four rows, so each filter is used exactly once, Sub on the first row and
    // Paeth on the last.
    QTest::newRow("every filter, six bytes a pixel") << QList<int>{1, 2, 3, 4};
}

// Filters the rows by hand, since this needs 16-bit samples with chosen values. A row is 5 pixels
// of three two-byte samples, 30 bytes.
void tst_PngReading::deepPicturesWithATransparentColour()
{
    QFETCH(QList<int>, filters);
    constexpr int width = 5, height = 4, bytes = width * 6;
    QRandomGenerator random(29);
    std::vector<quint16> values(width * height * 3);
    for (quint16 &value : values)
        value = quint16(random.bounded(4) * 0x5555 + random.bounded(3));
    // The key's colour twice, and once with only its low byte changed.
    const quint16 key[3] = {values[3], values[4], values[5]};
    // The key is pixel 1. Pixel 7, at x = 2 in the second row, becomes the same colour and must
    // turn out clear; pixel 12, at x = 2 in the third, differs in the last bit of its blue and
    // must stay opaque.
    std::copy(key, key + 3, values.begin() + 3 * 7);
    std::copy(key, key + 3, values.begin() + 3 * 12);
    values[3 * 12 + 2] ^= 1;
    QByteArray rows, above(bytes, '\0');
    for (int y = 0; y < height; ++y) {
        QByteArray row(bytes, '\0');
        for (int i = 0; i < width * 3; ++i)
            qToBigEndian(values[size_t(y * width * 3 + i)], row.data() + 2 * i);
        const int filter = filters[y % filters.size()];
        rows += char(filter);
        for (int i = 0; i < bytes; ++i) {
            // The neighbour to the left is the same byte of the previous pixel, six back, and
            // counts as 0 in the first pixel. The sum for Average is taken in int: 200 and 100
            // give 150, where a sum cut to eight bits would give 22.
            const int a = i >= 6 ? uchar(row[i - 6]) : 0, b = uchar(above[i]);
            const int c = i >= 6 ? uchar(above[i - 6]) : 0;
            const int predictor[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            // The difference is kept modulo 256, so a byte of 10 with a predictor of 20 is stored
            // as 246, and adding 20 back gives 10 again.
            rows += char(uchar(row[i]) - predictor[filter]);
        }
        // Predictors are formed from unfiltered bytes, which is what a decoder has at that point,
        // so the plain row is kept and not the one just written to `rows`.
        above = row;
    }
    // For RGB, tRNS holds one colour as three big-endian 16-bit samples, in the same form as the
    // pixels.
    QByteArray transparent(6, '\0');
    for (int c = 0; c < 3; ++c)
        qToBigEndian(key[c], transparent.data() + 2 * c);
    const QByteArray file = pngFile(header(width, height, 16, 2), rows, chunk("tRNS", transparent));

    const png::Reading fast = fastRead(file);
    QCOMPARE(fast.outcome, Outcome::Done);
    // Has to come before the loop, which reads the scan lines as QRgba64 and would misread any
    // other format.
    QCOMPARE(fast.image.format(), QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const quint16 *colour = values.data() + 3 * (y * width + x);
            // All three samples must match in all 16 bits. Going by the colour and not by the
            // positions set above also covers a random pixel that happens to equal the key.
            const bool clear = std::equal(colour, colour + 3, key);
            const QRgba64 expected
                = QRgba64::fromRgba64(colour[0], colour[1], colour[2], clear ? 0 : 0xFFFF);
            QCOMPARE(reinterpret_cast<const QRgba64 *>(fast.image.constScanLine(y))[x], expected);
        }
    }
}

// Images are only read and compared in memory, so an application object without a window system is
// enough.
QTEST_GUILESS_MAIN(tst_PngReading)
#include "tst_pngreading.moc"
