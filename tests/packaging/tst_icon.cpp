#include <QImage>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// Where the SVG draws the ring, in pixels of the 256 px rendering: its centre
// line and the half width of its red stroke, inside the light outline.
constexpr double centre = 128.0;
constexpr double ringRadius = 76.0;
constexpr double ringHalfWidth = 17.0;
// Pixels this close to an edge blend two colours when rendered.
constexpr double edgeMargin = 3.0;

// WCAG's relative luminance of an sRGB colour.
double luminance(QRgb pixel)
{
    const auto linear = [](int channel) {
        const double value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel))
        + 0.0722 * linear(qBlue(pixel));
}

struct Range
{
    double darkest = 1.0;
    double lightest = 0.0;
    int pixels = 0;
    int translucent = 0;
};

// The luminance range of the pixels whose centres lie between the two radii.
Range annulus(const QImage &icon, double inner, double outer)
{
    Range range;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const double distance = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            if (distance < inner || distance > outer)
                continue;
            const QRgb pixel = icon.pixel(x, y);
            if (qAlpha(pixel) != 255)
                ++range.translucent;
            const double value = luminance(pixel);
            range.darkest = std::min(range.darkest, value);
            range.lightest = std::max(range.lightest, value);
            ++range.pixels;
        }
    }
    return range;
}

// The contrast ratio of the closest pair, one pixel from each range, whichever
// of the two is the lighter one.
double worstContrast(const Range &a, const Range &b)
{
    return std::max((a.darkest + 0.05) / (b.lightest + 0.05),
                    (b.darkest + 0.05) / (a.lightest + 0.05));
}

} // namespace

class tst_Icon : public QObject
{
    Q_OBJECT

private slots:
    void ringStandsOutFromTile_data();
    void ringStandsOutFromTile();
};

void tst_Icon::ringStandsOutFromTile_data()
{
    QTest::addColumn<double>("inner");
    QTest::addColumn<double>("outer");
    // Between the find in the middle and the ring, and between the ring and
    // the tile's rim.
    QTest::newRow("tile inside the ring") << 30.0 + edgeMargin << 56.0 - edgeMargin;
    QTest::newRow("tile around the ring") << 96.0 + edgeMargin << 108.0;
}

// Greyscale and red-green colour blindness leave little but luminance, so the
// ring must differ from the tile in luminance alone, by WCAG's 3:1 for graphics.
void tst_Icon::ringStandsOutFromTile()
{
    QFETCH(double, inner);
    QFETCH(double, outer);
    const QString path = QStringLiteral(OSTREL_ICON_DIR "/ostrel-finder-256.png");
    const QImage icon = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!icon.isNull(), qPrintable(path));
    QCOMPARE(icon.size(), QSize(256, 256));

    const Range ring = annulus(icon, ringRadius - ringHalfWidth + edgeMargin,
                               ringRadius + ringHalfWidth - edgeMargin);
    const Range tile = annulus(icon, inner, outer);
    QVERIFY(ring.pixels > 0 && tile.pixels > 0);
    QCOMPARE(ring.translucent + tile.translucent, 0);
    const double contrast = worstContrast(ring, tile);
    QVERIFY2(contrast >= 3.0,
             qPrintable(QStringLiteral("contrast %1:1, ring luminance %2..%3, tile %4..%5")
                            .arg(contrast, 0, 'f', 2)
                            .arg(ring.darkest, 0, 'f', 3)
                            .arg(ring.lightest, 0, 'f', 3)
                            .arg(tile.darkest, 0, 'f', 3)
                            .arg(tile.lightest, 0, 'f', 3)));
    qInfo("contrast %.2f:1", contrast);
}

QTEST_GUILESS_MAIN(tst_Icon)
#include "tst_icon.moc"
