/*
 * Random bytes, cut into bands at random places, go through png::DeflateBands, and the joined
 * output has to inflate back to the input. The bytes and the cuts come from one seeded generator,
 * so a seed names a whole case. zlibStream wraps the joined bands, and the two inflate helpers
 * hand back a reason that goes into the failure message. A second test holds the size of one large
 * band against zlib's, and a third writes pictures under two settings of OSTREL_PNG_DEFLATE and
 * reads them back. The comparisons with zlib itself need OSTREL_HAVE_ZLIB.
 */
#include "png/codec.h"
#include "png/deflatebands.h"
#include "randombands.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include <libdeflate.h>
#ifdef OSTREL_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

using bandbytes::Statistics;

namespace {

// Band boundaries at odd places: bands from empty to the whole input.
std::vector<std::size_t> randomBandSizes(std::size_t size, QRandomGenerator &random)
{
    std::vector<std::size_t> bands;
    // An empty band leaves `at` where it was, so the loop ends through the draws that do advance;
    // the last band of a non-empty input therefore holds at least one byte.
    for (std::size_t at = 0; at < size;) {
        std::size_t band;
        switch (random.bounded(4)) {
        case 0:
            // The upper bound is exclusive: 0, 1 or 2 bytes, so empty bands turn up between
            // others.
            band = random.bounded(0, 3);
            break;
        case 1:
            band = random.bounded(1, 300);
            break;
        case 2:
            // Up to 69999 bytes, which goes past the 65535 a single stored deflate block can hold.
            band = random.bounded(1, 70000);
            break;
        default:
            band = size;
            break;
        }
        // With 10 bytes left, a draw of 250 becomes 10, so the sizes add up to exactly `size`.
        band = std::min(band, size - at);
        bands.push_back(band);
        at += band;
    }
    // Without a band there would be no last one to close the stream.
    if (bands.empty())
        bands.push_back(0);
    return bands;
}

// The raw stream in a zlib wrapper, as a PNG holds it, so zlib checks the
// Adler-32 of what it inflated as well.
std::vector<std::uint8_t> zlibStream(const std::vector<std::uint8_t> &raw,
                                     const std::vector<std::uint8_t> &input)
{
    // Two header bytes, the deflate data, four checksum bytes.
    std::vector<std::uint8_t> stream(2 + raw.size() + 4);
    // 0x78 stands for deflate with a 32 KiB window. The two bytes read as one number must divide
    // by 31: 0x7801 is 30721, or 31 * 991.
    stream[0] = 0x78;
    stream[1] = 0x01;
    std::copy(raw.begin(), raw.end(), stream.begin() + 2);
    // The checksum covers the uncompressed bytes, and 1 is the value Adler-32 starts from.
    const std::uint32_t adler = libdeflate_adler32(1, input.data(), input.size());
    // Most significant byte first, by shifts of 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        stream[2 + raw.size() + std::size_t(i)] = std::uint8_t(adler >> (24 - 8 * i));
    return stream;
}

#ifdef OSTREL_HAVE_ZLIB
bool zlibInflates(const std::vector<std::uint8_t> &stream, const std::vector<std::uint8_t> &input,
                  QByteArray *why)
{
    // The spare byte lets a stream that gives one byte too many show in the count, and keeps the
    // buffer from being empty when the input is.
    std::vector<std::uint8_t> out(input.size() + 1);
    z_stream z = {};
    // The comma expression fills in the reason and then yields false; the failures below use the
    // same form.
    if (inflateInit(&z) != Z_OK)
        return *why = "inflateInit failed", false;
    // zlib's field may be declared without const, but inflate does not write to its input.
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // All input and room are offered at once, so a result other than Z_STREAM_END means damage, a
    // missing end or too much output.
    const int result = inflate(&z, Z_FINISH);
    // What the checks need is copied out before inflateEnd releases the state.
    const std::size_t produced = z.total_out;
    const bool allRead = z.avail_in == 0;
    const QByteArray message = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (result != Z_STREAM_END)
        return *why = "zlib: " + QByteArray::number(result) + " " + message, false;
    if (!allRead)
        return *why = "zlib: bytes after the end of the stream", false;
    if (produced != input.size() || !std::equal(input.begin(), input.end(), out.begin()))
        return *why = "zlib: other bytes than the input", false;
    return true;
}
#endif

bool libdeflateInflates(const std::vector<std::uint8_t> &stream,
                        const std::vector<std::uint8_t> &input, QByteArray *why)
{
    // One byte too many fits here too and is caught by the comparison of lengths.
    std::vector<std::uint8_t> out(input.size() + 1);
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    size_t used = 0, produced = 0;
    // With `used` and `produced` passed in, neither bytes left over nor a short output is an error
    // to libdeflate, so both are checked below.
    const auto result = libdeflate_zlib_decompress_ex(inflater, stream.data(), stream.size(),
                                                      out.data(), out.size(), &used, &produced);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS)
        return *why = "libdeflate: " + QByteArray::number(int(result)), false;
    if (used != stream.size())
        return *why = "libdeflate: bytes after the end of the stream", false;
    if (produced != input.size() || !std::equal(input.begin(), input.end(), out.begin()))
        return *why = "libdeflate: other bytes than the input", false;
    return true;
}

// Every kind of content, by name.
const std::pair<const char *, Statistics> kinds[] = {
    {"noise", Statistics::Noise},
    {"long runs", Statistics::LongRuns},
    {"short periods", Statistics::ShortPeriods},
    {"gradient", Statistics::Gradient},
    {"screen rows", Statistics::ScreenRows},
    {"few values", Statistics::FewValues},
    {"long periods", Statistics::LongPeriods},
    {"periodic rows", Statistics::PeriodicRows},
    {"periods in noise", Statistics::PeriodsInNoise},
};

// The kinds that repeat from farther back than a run: what the coder's
// search for copies is for.
bool periodic(Statistics statistics)
{
    return statistics == Statistics::ShortPeriods || statistics == Statistics::LongPeriods
        || statistics == Statistics::PeriodicRows || statistics == Statistics::PeriodsInNoise;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with `_data` adds.
class tst_DeflateBands : public QObject
{
    Q_OBJECT

private slots:
    void randomBandsInflateToTheirBytes_data();
    void randomBandsInflateToTheirBytes();
    void periodicBandsComeNearZlib_data();
    void periodicBandsComeNearZlib();
    void libdeflateSwitchKeepsThePixels_data();
    void libdeflateSwitchKeepsThePixels();
};

// Each kind of content at sizes from one byte to a few megabytes; a few
// seeds each, so a failure names a case that can be run again.
void tst_DeflateBands::randomBandsInflateToTheirBytes_data()
{
    QTest::addColumn<Statistics>("statistics");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("seed");
    // 258 is deflate's longest copy and 65535 its largest stored block, so sizes sit on both sides
    // of each limit.
    const int sizes[] = {1, 2, 3, 258, 259, 65535, 65536, 200003, 3 << 20};
    for (const auto &[name, statistics] : kinds) {
        for (const int size : sizes) {
            // Of the sizes listed, 3 << 20 alone gets a single seed.
            const int seeds = size > (1 << 20) ? 1 : 4;
            for (int seed = 1; seed <= seeds; ++seed) {
                // The row shows the small seed, the failure message the real one: seed 2 at 258
                // bytes runs with 2 * 7919 + 258 = 16096.
                QTest::addRow("%s, %d bytes, seed %d", name, size, seed)
                    << statistics << size << quint32(seed * 7919 + size);
            }
        }
    }
}

void tst_DeflateBands::randomBandsInflateToTheirBytes()
{
    QFETCH(Statistics, statistics);
    QFETCH(int, size);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const std::vector<std::uint8_t> input
        = bandbytes::randomBytes(statistics, std::size_t(size), random);
    // This goes on drawing from the generator that made the bytes, so swapping the two calls would
    // change what a seed stands for.
    const std::vector<std::size_t> bands = randomBandSizes(input.size(), random);

    png::DeflateBands coder;
    std::vector<std::uint8_t> raw;
    std::size_t at = 0;
    // One coder takes all bands in order, and its output is copied out before the next band is
    // compressed.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        QVERIFY(coder.compress(input.data() + at, bands[i], i == bands.size() - 1));
        raw.insert(raw.end(), coder.data(), coder.data() + coder.size());
        at += bands[i];
    }
    const std::vector<std::uint8_t> stream = zlibStream(raw, input);

    QByteArray why;
    const QByteArray which = " (seed " + QByteArray::number(seed) + ", "
        + QByteArray::number(qulonglong(bands.size())) + " bands)";
    QVERIFY2(libdeflateInflates(stream, input, &why), why + which);
#ifdef OSTREL_HAVE_ZLIB
    QVERIFY2(zlibInflates(stream, input, &why), why + which);
#else
    // libdeflate's check has already passed by now; the skip records that half of the test did not
    // run.
    QSKIP("no zlib in this build: libdeflate alone inflated the bands");
#endif
}

void tst_DeflateBands::periodicBandsComeNearZlib_data()
{
    QTest::addColumn<Statistics>("statistics");
    QTest::addColumn<quint32>("seed");
    for (const auto &[name, statistics] : kinds) {
        if (!periodic(statistics))
            continue;
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::addRow("%s, seed %u", name, seed) << statistics << seed;
    }
}

// A band of periodic content costs at most twice what zlib's default level
// makes of it: runs alone made such bands tens of times larger.
void tst_DeflateBands::periodicBandsComeNearZlib()
{
#ifdef OSTREL_HAVE_ZLIB
    QFETCH(Statistics, statistics);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    // One mebibyte, given to the coder as a single closing band.
    const std::vector<std::uint8_t> input
        = bandbytes::randomBytes(statistics, std::size_t(1) << 20, random);
    png::DeflateBands coder;
    QVERIFY(coder.compress(input.data(), input.size(), true));
    // Goes in as the room of the buffer and comes back from compress2 as the size used.
    uLongf zlibSize = compressBound(uLong(input.size()));
    std::vector<Bytef> zlibBytes(zlibSize);
    QCOMPARE(compress2(zlibBytes.data(), &zlibSize, input.data(), uLong(input.size()), 6), Z_OK);
    QVERIFY2(
        coder.size() <= 2 * zlibSize,
        qPrintable(QStringLiteral("%1 bytes against zlib's %2").arg(coder.size()).arg(zlibSize)));
#else
    QSKIP("no zlib in this build to compare with");
#endif
}

void tst_DeflateBands::libdeflateSwitchKeepsThePixels_data()
{
    QTest::addColumn<QImage>("picture");
    QImage opaque(301, 97, QImage::Format_RGB32);
    QImage translucent(64, 5000, QImage::Format_ARGB32);
    QImage converted(1920, 300, QImage::Format_RGB888);
    QRandomGenerator random(5);
    for (QImage *picture : {&opaque, &translucent, &converted}) {
        for (int y = 0; y < picture->height(); ++y) {
            uchar *line = picture->scanLine(y);
            // `x` counts bytes, not pixels. Blocks of 40 bytes by 30 rows are noise where the sum
            // divides by 3, as at x = 80, y = 30, and repeat 0 to 7 elsewhere.
            for (qsizetype x = 0; x < picture->bytesPerLine(); ++x)
                line[x] = (x / 40 + y / 30) % 3 == 0 ? uchar(random.generate()) : uchar(x & 7);
        }
    }
    QTest::newRow("opaque, one band") << opaque;
    // More than one band of filtered rows, all in one stream.
    QTest::newRow("translucent, taller than a band") << translucent;
    QTest::newRow("converted from three bytes a pixel") << converted;
}

// The switch to libdeflate writes another stream for the same pixels, which
// both our reader and Qt's read back.
void tst_DeflateBands::libdeflateSwitchKeepsThePixels()
{
    QFETCH(QImage, picture);
    const auto writeWith = [&](const char *coder) {
        // The variable holds for the whole process, so it is set for one write and removed again.
        qputenv("OSTREL_PNG_DEFLATE", coder);
        QByteArray file;
        QBuffer device(&file);
        device.open(QIODevice::WriteOnly);
        const auto outcome = png::write(picture, device);
        qunsetenv("OSTREL_PNG_DEFLATE");
        // A failed write comes back empty, which the isEmpty checks below catch.
        return outcome == png::Outcome::Done ? file : QByteArray();
    };
    const QByteArray ours = writeWith("");
    const QByteArray theirs = writeWith("libdeflate");
    QVERIFY(!ours.isEmpty());
    QVERIFY(!theirs.isEmpty());
    // Equal files would mean that the switch changed nothing.
    QVERIFY(ours != theirs);

    const QImage expected = png::asRead(picture);
    QBuffer device;
    device.setData(theirs);
    device.open(QIODevice::ReadOnly);
    const png::Reading reading = png::read(device, qint64(1) << 40);
    QCOMPARE(int(reading.outcome), int(png::Outcome::Done));
    QCOMPARE(reading.image, expected);
    // The first reading moved the device, so Qt's reader needs it back at the start.
    device.seek(0);
    QImageReader qt(&device, "png");
    // Qt may pick another format; converting first leaves the pixels to compare.
    QCOMPARE(qt.read().convertToFormat(expected.format()), expected);
}

QTEST_GUILESS_MAIN(tst_DeflateBands)
#include "tst_deflatebands.moc"
