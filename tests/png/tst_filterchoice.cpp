/*
 * Rows are filtered with Up, offered to png::preferSub, which may turn them into Sub rows in
 * place, and then unfiltered and compared with the picture. The data rows are drawn so that one
 * filter clearly wins, or leave the choice open with an empty filter list. Where filters are
 * named, the choice is checked before the pixels.
 */
#include "png/filterchoice.h"
#include "png/rows.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Rows filtered as the writer does, Up, and then offered Sub.
std::vector<std::uint8_t> filteredRows(const QImage &image, int channels)
{
    const std::size_t rowBytes = 1 + std::size_t(image.width()) * std::size_t(channels);
    std::vector<std::uint8_t> bytes(rowBytes * std::size_t(image.height()));
    // PNG takes the row above the first one as zeros.
    const std::vector<QRgb> zeros(std::size_t(image.width()), 0);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb *above
            = y ? reinterpret_cast<const QRgb *>(image.constScanLine(y - 1)) : zeros.data();
        std::uint8_t *out = bytes.data() + std::size_t(y) * rowBytes;
        // 2 is PNG's number for Up and 1 the one for Sub; this byte shows later which of them won.
        out[0] = 2;
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t *pixel = out + 1 + std::size_t(x) * std::size_t(channels);
            // Differences wrap at 256: 3 below 250 is stored as 9, and 250 + 9 wraps back to 3.
            pixel[0] = std::uint8_t(qRed(row[x]) - qRed(above[x]));
            pixel[1] = std::uint8_t(qGreen(row[x]) - qGreen(above[x]));
            pixel[2] = std::uint8_t(qBlue(row[x]) - qBlue(above[x]));
            if (channels == 4)
                pixel[3] = std::uint8_t(qAlpha(row[x]) - qAlpha(above[x]));
        }
        // Gets the unfiltered row as well, since Sub works from left neighbours, which the Up
        // bytes no longer show.
        png::preferSub(row, image.width(), channels, out);
    }
    return bytes;
}

QImage picture(int width, int height, bool alpha, const std::function<QRgb(int, int)> &pixel)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Pixels are asked for row by row, so a callback drawing from a generator gives the same noise
    // on each run.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, alpha ? pixel(x, y) : pixel(x, y) | 0xff000000u);
    return image;
}

} // namespace

class tst_FilterChoice : public QObject
{
    Q_OBJECT

private slots:
    void rowsUnfilterToTheirPixels_data();
    void rowsUnfilterToTheirPixels();
};

// `filters` holds each row's filter type, or is empty where either may win.
void tst_FilterChoice::rowsUnfilterToTheirPixels_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("filters");
    const auto ramp = [](int x, int) { return qRgba(x & 255, x & 255, x & 255, 255); };
    // Sub leaves 1 at each step, also from 255 to 0 since bytes wrap. From the second row on Up
    // leaves zeros, which Sub cannot beat.
    QTest::newRow("ramp across: Sub first, then rows like the one above")
        << picture(1000, 3, false, ramp) << QByteArray("\x01\x02\x02");
    // Up leaves colours at zero but 90 in each alpha byte of the second row, while Sub leaves the
    // small steps 1, 2, 3 and 1.
    QTest::newRow("translucent ramp across, changing down too") << picture(
        700, 2, true, [](int x, int y) { return qRgba(x, 2 * x, 3 * x, (x + y * 90) & 255); })
                                                                << QByteArray("\x01\x01");
    QTest::newRow("vertical gradient: Up leaves small steps, alike in every row")
        << picture(300, 4, false, [](int, int y) { return qRgb(y * 3, y, 255 - y); })
        << QByteArray("\x02\x02\x02\x02");
    // In the first row Up would repeat 9, 8, 7, 6 for each pixel; Sub leaves them once and zeros
    // after.
    QTest::newRow("flat: Up leaves zeros below the first row")
        << picture(64, 3, true, [](int, int) { return qRgba(9, 8, 7, 6); })
        << QByteArray("\x01\x02\x02");
    // Without a left neighbour Sub keeps the pixel as it is.
    QTest::newRow("one pixel wide ramp down")
        << picture(1, 5, false, [](int, int y) { return qRgb(y * 50, 0, 0); }) << QByteArray();
    QRandomGenerator random(11);
    QTest::newRow("noise") << picture(257, 6, true, [&](int, int) { return random.generate(); })
                           << QByteArray();
}

// Whichever filter a row gets, it unfilters to the row's pixels.
void tst_FilterChoice::rowsUnfilterToTheirPixels()
{
    QFETCH(QImage, image);
    QFETCH(QByteArray, filters);
    const int channels = image.hasAlphaChannel() ? 4 : 3;
    std::vector<std::uint8_t> bytes = filteredRows(image, channels);
    const std::size_t rowBytes = 1 + std::size_t(image.width()) * std::size_t(channels);
    // Looked at before unfilterRows gets the buffer, which it takes as writable.
    if (!filters.isEmpty()) {
        for (int y = 0; y < image.height(); ++y)
            QCOMPARE(int(bytes[std::size_t(y) * rowBytes]), int(filters[y]));
    }

    // No line length is passed on: both formats used here have four bytes a pixel, so lines have
    // no padding.
    QImage read(image.size(), image.format());
    QVERIFY(png::unfilterRows(bytes.data(), read.bits(), std::size_t(image.width()),
                              std::size_t(image.height()), channels));
    QCOMPARE(read, image);
}

QTEST_GUILESS_MAIN(tst_FilterChoice)
#include "tst_filterchoice.moc"
