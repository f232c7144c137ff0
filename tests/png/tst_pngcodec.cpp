/*
 * The PNG writer and reader are checked against Qt's as the reference, and their parts on their
 * own: the band coder, the inflaters and the unfiltering of rows. Helpers at the top draw
 * repeatable pictures and build PNG files chunk by chunk, so that a test can choose filters, chunk
 * order and damage freely. Where the reader gives a file up, the tests also check that Qt can
 * still read it from the same device. Inflaters are switched by an environment variable, and
 * shortages of threads or memory are forced within a scope, so both must end before the next case.
 */
#include "files/imagefiles.h"
#include "memory/shortage.h"
#include "png/codec.h"
#include "png/deflatebands.h"
#include "png/inflate.h"
#include "png/rows.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using png::Outcome;

// Lets an Outcome travel in the QVariant that holds a data column's value.
Q_DECLARE_METATYPE(Outcome)

namespace {

// A trillion pixels, far above any picture here, so the limit decides nothing unless a test passes
// its own.
constexpr qint64 noLimit = qint64(1) << 40;

// Screenshot-like content: flat areas, gradients, edges, some noise, and
// alpha that varies where the format has it.
QImage pattern(QSize size, QImage::Format format, quint32 seed = 7)
{
    // The seed is fixed by default, so equal arguments draw equal pictures.
    QRandomGenerator random(seed);
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Tiles of 97 by 61 pixels cycle through four kinds of content. A picture smaller than
            // one tile, such as 40 by 30, gets the flat colour alone.
            const int area = (x / 97 + y / 61) % 4;
            QRgb pixel = qRgba(30, 120, 40, 255);
            if (area == 1)
                pixel = qRgba(x * 5, y * 3, (x ^ y) & 0xFF, 255);
            else if (area == 2)
                pixel = random.generate() | 0xFF000000u;
            else if (area == 3)
                pixel = qRgba(200, 10 * (x % 7), 50, 255);
            // Replaces the alpha chosen above by 128 to 255: x = 100, y = 10 gives 128 + 130 % 128
            // = 130. No pixel is fully transparent, so colours keep a meaning in premultiplied
            // formats.
            line[x] = (pixel & 0xFFFFFF) | quint32(128 + (x + 3 * y) % 128) << 24;
        }
    }
    // Formats without alpha drop it here, so one drawing serves opaque and translucent pictures
    // alike.
    return picture.convertToFormat(format);
}

QByteArray chunk(const char *type, const QByteArray &data)
{
    // The length counts the data alone, neither the type nor the checksum. A chunk is 12 bytes
    // longer than its data, so IHDR with 13 takes 25.
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    // The checksum covers the type as well as the data, so the two are joined before it is taken.
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(libdeflate_crc32(0, body.constData(), size_t(body.size()))), crc.data());
    return out + body + crc;
}

QByteArray header(quint32 width, quint32 height, int depth, int colour, int interlace = 0)
{
    QByteArray data(13, '\0');
    qToBigEndian(width, data.data());
    qToBigEndian(height, data.data() + 4);
    // Width and height fill bytes 0 to 7. Bytes 10 and 11, the compression and filter methods,
    // stay 0, the one value PNG defines for each.
    data[8] = char(depth);
    data[9] = char(colour);
    data[12] = char(interlace);
    return chunk("IHDR", data);
}

QByteArray zlib(const QByteArray &raw)
{
    return qCompress(raw).mid(4); // qCompress puts the size first
}

const QByteArray signature("\x89PNG\r\n\x1A\n", 8);

// `before` and `after` are complete chunks around a single IDAT. Files with split or damaged
// picture data are put together by hand instead.
QByteArray pngFile(const QByteArray &ihdr, const QByteArray &raw, const QByteArray &before = {},
                   const QByteArray &after = {})
{
    return signature + ihdr + before + chunk("IDAT", zlib(raw)) + after + chunk("IEND", {});
}

int paeth(int a, int b, int c)
{
    // Distances of the estimate a + b - c from each neighbour; ties go to a, then b. With a = 10,
    // b = 20 and c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b is chosen.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of an 8-bit RGB or RGBA picture, row y with filter filters[y % n].
QByteArray filteredRows(const QImage &image, bool alpha, const QList<int> &filters)
{
    // Rows are written without padding: one filter byte, then three or four bytes a pixel.
    const int channels = alpha ? 4 : 3, bytes = image.width() * channels;
    QByteArray out;
    // The first row is predicted from a row of zeros, as PNG lays down.
    std::vector<int> above(size_t(bytes), 0);
    std::vector<int> row(size_t(bytes), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int values[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
            for (int c = 0; c < channels; ++c)
                row[size_t(x * channels + c)] = values[c];
        }
        const int filter = filters[y % filters.size()];
        out += char(filter);
        for (int i = 0; i < bytes; ++i) {
            // The left neighbour is the same channel one pixel back, hence `channels` bytes and
            // not one. Before the first pixel both left neighbours count as 0.
            const int a = i >= channels ? row[size_t(i - channels)] : 0;
            const int b = above[size_t(i)], c = i >= channels ? above[size_t(i - channels)] : 0;
            // All five predictions are worked out and the filter picks one by its number, so
            // `filters` may hold 0 to 4 and nothing else.
            const int predictor[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            // The cast keeps the low byte: 5 predicted as 250 is stored as 11, and the reader gets
            // 250 + 11 = 261, which wraps to 5.
            out += char(row[size_t(i)] - predictor[filter]);
        }
        // Keeps the plain values, not the filtered ones, since a reader predicts from rows it has
        // already restored.
        above = row;
    }
    return out;
}

QByteArray qtWritten(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QImage qtRead(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "png");
}

// Takes whichever inflater the environment selects at the time, and reads from a device of its
// own, so calls do not affect one another.
png::Reading fastRead(const QByteArray &bytes, qint64 limit = noLimit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return png::read(buffer, limit);
}

// The reader's default inflater (ISA-L where the build has it) and libdeflate.
const QList<QByteArray> inflaters{"", "libdeflate"};

// Whether `inflater` stops at the rows of a stream that gives more, as libpng
// does, rather than leave it to Qt: ISA-L can, libdeflate cannot.
bool stopsAtTheRows(const QByteArray &inflater)
{
#ifdef OSTREL_PNG_ISAL
    return inflater.isEmpty();
#else
    Q_UNUSED(inflater);
    return false;
#endif
}

// Reads with OSTREL_PNG_INFLATE set to `inflater`, leaving it unset after.
png::Reading fastReadThrough(const QByteArray &inflater, QBuffer &buffer)
{
    // The setting holds for the whole process; left in place, it would decide the inflater of
    // later tests too.
    qputenv("OSTREL_PNG_INFLATE", inflater);
    png::Reading reading = png::read(buffer, noLimit);
    qunsetenv("OSTREL_PNG_INFLATE");
    return reading;
}

// Format, size, resolution, colour space and every byte of every row.
bool sameAsQt(const QImage &actual, const QImage &expected, QString *why)
{
    if (actual.format() != expected.format() || actual.size() != expected.size()
        || actual.dotsPerMeterX() != expected.dotsPerMeterX()
        || actual.dotsPerMeterY() != expected.dotsPerMeterY()
        || actual.colorSpace() != expected.colorSpace()) {
        *why = QStringLiteral("format %1/%2, size %3x%4/%5x%6, dpm %7/%8")
                   .arg(actual.format())
                   .arg(expected.format())
                   .arg(actual.width())
                   .arg(actual.height())
                   .arg(expected.width())
                   .arg(expected.height())
                   .arg(actual.dotsPerMeterX())
                   .arg(expected.dotsPerMeterX());
        return false;
    }
    // Counts the bytes that hold pixels and leaves out any padding at the end of the line, whose
    // content means nothing.
    const qsizetype bytes = qsizetype(actual.width()) * actual.depth() / 8;
    for (int y = 0; y < actual.height(); ++y) {
        // The whole row is compared at once; the search pixel by pixel runs after a mismatch, to
        // name the place.
        if (std::memcmp(actual.constScanLine(y), expected.constScanLine(y), size_t(bytes))) {
            // pixel() gives alpha 255 for RGB32 whatever the fourth byte holds, so rows differing
            // there alone come through this loop without a hit.
            for (int x = 0; x < actual.width(); ++x)
                if (actual.pixel(x, y) != expected.pixel(x, y)) {
                    *why = QStringLiteral("pixel %1,%2 is %3, Qt reads %4")
                               .arg(x)
                               .arg(y)
                               .arg(actual.pixel(x, y), 8, 16)
                               .arg(expected.pixel(x, y), 8, 16);
                    return false;
                }
            *why = QStringLiteral("row %1 differs in its filler bytes").arg(y);
            return false;
        }
    }
    return true;
}

// Accepts the first `room` bytes, then fails like a full disk.
class FullDevice : public QIODevice
{
public:
    // Opens itself, so a writer can use it at once.
    explicit FullDevice(qint64 room) : room(room) { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    // There is nothing to read; QIODevice just requires the override.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A write that would cross the limit is refused whole: with room for 40 and 33 written, 10
        // more bytes fail and `written` stays 33. The text set here is what the caller's error
        // must say.
        if (written + length > room) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        written += length;
        return length;
    }

private:
    qint64 room;
};

// What a band may hold, from what the coder stores as it is to what it
// turns into a few runs.
enum class Content { Noise, LongRuns, Text, TwoBytes, SkewedCounts, RunEdges, OneByte, Nothing };

// The generator is passed by reference and moves on, so two bands of the same kind differ unless
// their content is fixed, as for RunEdges.
std::vector<std::uint8_t> bandOf(Content content, QRandomGenerator &random)
{
    std::vector<std::uint8_t> bytes;
    switch (content) {
    case Content::Noise:
        // 1 to 200000 bytes: never empty, and often more than the 65535 one stored block can take.
        bytes.resize(1 + random.bounded(200000));
        for (std::uint8_t &b : bytes)
            b = std::uint8_t(random.generate());
        break;
    case Content::LongRuns:
        bytes.resize(1 + random.bounded(200000));
        // Runs of 500 bytes, longer than deflate's longest copy of 258, so one run takes several
        // copies. Values start over after 256 runs.
        for (size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = std::uint8_t(j / 500);
        break;
    case Content::Text:
        bytes.resize(1 + random.bounded(3000));
        // The text is twelve characters long, so the index stays clear of the closing zero. About
        // one byte in forty is raised by one, which breaks up the repeats.
        for (size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = std::uint8_t("screen text "[j % 12] + (random.bounded(40) == 0));
        break;
    case Content::TwoBytes:
        bytes.resize(1 + random.bounded(3000));
        // The values are 0 and 7, a nearly empty alphabet for the Huffman code.
        for (std::uint8_t &b : bytes)
            b = std::uint8_t(random.bounded(2) * 7);
        break;
    // Value 0 comes once, 10 once, 20 twice, 30 three times, and so on up to 75025 times for 240,
    // which makes 196417 bytes.
    case Content::SkewedCounts:
        // Counts growing like Fibonacci numbers make a Huffman code deeper
        // than the 15 bits deflate allows.
        for (int value = 0, a = 1, b = 1; value < 25; ++value, a = std::exchange(b, a + b))
            bytes.insert(bytes.end(), size_t(a), std::uint8_t(value * 10));
        // Mixing keeps the counts but breaks up the long runs, which would otherwise be coded as
        // copies and hide the skew.
        std::shuffle(bytes.begin(), bytes.end(), random);
        break;
    // Neighbouring runs alternate between 9 and 0, so they cannot merge. Lengths up to 520 pass
    // 258 and also twice that, 516, where the remainder after full copies is short.
    case Content::RunEdges:
        // Every run length around the shortest and the longest copy.
        for (int length = 1; length <= 520; ++length)
            bytes.insert(bytes.end(), size_t(length), std::uint8_t(length % 2 ? 0 : 9));
        break;
    case Content::OneByte:
        bytes.push_back(std::uint8_t(random.generate()));
        break;
    // Leaves the vector empty, so the coder is handed a length of zero.
    case Content::Nothing:
        break;
    }
    return bytes;
}

// What is done to a zlib stream before both inflaters read it.
enum class Damage { None, FlippedByte, CutShort, BytesAfter, RoomShort, RoomOver };

// Takes the bytes an inflater says are final out of its way, overwriting
// them, as the rows' unfiltering does, and puts them back at the end: an
// inflater that still reads them gives other bytes.
class Scribbler final : public png::Progress
{
public:
    // Writes straight into the inflater's output, so `out` must outlive this object.
    explicit Scribbler(std::uint8_t *out) : out(out) { }
    void ready(std::size_t bytes) override
    {
        // A report of zero means the inflater starts over. What was taken goes back, and the
        // record is cleared so that the next reports count from the beginning again.
        if (bytes == 0) {
            restore();
            saved.clear();
            ++restarts;
            return;
        }
        // `bytes` is a total from the start, not a step, and has to grow. After 100, a report of
        // 250 saves and overwrites bytes 100 to 249.
        QVERIFY(bytes > saved.size());
        const std::size_t from = saved.size();
        saved.insert(saved.end(), out + from, out + bytes);
        std::fill(out + from, out + bytes, std::uint8_t(0x5A));
    }
    // Puts back the reported bytes alone; what lies behind them was left untouched. With nothing
    // saved it does nothing.
    void restore() { std::copy(saved.begin(), saved.end(), out); }

    std::uint8_t *const out;
    std::vector<std::uint8_t> saved;
    int restarts = 0;
};

// The inflaters a stream goes through in the tests below.
enum class By { Reader, Libdeflate };

// Inflates `size` bytes, with the spare room the reader leaves behind them,
// through the reader's inflater with a Scribbler, or through libdeflate, and
// says whether the bytes around the room were left as they were. Under
// AddressSanitizer the room is a block of its own, so a write anywhere
// outside it is caught.
png::Inflated inflateGuarded(By inflater, const QByteArray &stream, std::size_t size,
                             QByteArray *out, bool *untouched, int *restarts = nullptr)
{
#ifdef __SANITIZE_ADDRESS__
    // The allocation is then exactly the room, and the sanitizer watches its edges in place of the
    // pattern.
    constexpr std::size_t guard = 0;
#else
    constexpr std::size_t guard = 4096;
#endif
    // The inflater is told both numbers: `size` bytes are wanted, and it may write as far as
    // `room`.
    const std::size_t room = size + png::spareRoom;
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[room + 2 * guard]);
    // Guards and room alike start with one known value, so a stray write shows as a byte other
    // than 0xA5.
    std::fill_n(block.get(), room + 2 * guard, std::uint8_t(0xA5));
    const auto *in = reinterpret_cast<const std::uint8_t *>(stream.constData());
    std::uint8_t *into = block.get() + guard;
    Scribbler scribbler(into);
    const std::size_t inSize = std::size_t(stream.size());
    // libdeflate gets no progress object, so for it the Scribbler stays empty and the restore
    // below changes nothing.
    const png::Inflated verdict = inflater == By::Libdeflate
        ? png::inflateWithLibdeflate(in, inSize, into, size, room)
        : png::inflatePictureData(in, inSize, into, size, room, &scribbler);
    // Has to come before the output is copied, or the copy would hold the overwriting bytes.
    scribbler.restore();
    if (restarts)
        *restarts = scribbler.restarts;
    *out = QByteArray(reinterpret_cast<const char *>(into), qsizetype(size));
    // Looks at `guard` bytes; with a guard of 0 the range is empty and the answer is true.
    const auto clear = [](const std::uint8_t *from) {
        return std::all_of(from, from + guard, [](std::uint8_t b) { return b == 0xA5; });
    };
    *untouched = clear(block.get()) && clear(into + room);
    return verdict;
}

} // namespace

Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(png::Inflated)

class tst_PngCodec : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before the others.
    void initTestCase();
    void bandsJoinIntoOneStream_data();
    void bandsJoinIntoOneStream();
    void writtenPicturesReadBackIdentically_data();
    void writtenPicturesReadBackIdentically();
    void writerLeavesOtherPicturesToQt_data();
    void writerLeavesOtherPicturesToQt();
    void writeErrorsReachTheCaller_data();
    void writeErrorsReachTheCaller();
    void readsWhatQtReads_data();
    void readsWhatQtReads();
    void brokenFilesFail_data();
    void brokenFilesFail();
    void inflatersAgree_data();
    void inflatersAgree();
    void rowChainsUnfilterOnTheirOwn_data();
    void rowChainsUnfilterOnTheirOwn();
    void pixelLimitComesBeforeAnyAllocation_data();
    void pixelLimitComesBeforeAnyAllocation();
    void savedPngsAreCompressedWhateverTheQuality();
    void picturesWrittenSideBySide();
    void writerCopesWithoutThreadsOrMemory_data();
    void writerCopesWithoutThreadsOrMemory();
    void readingGivesQtsPicture_data();
    void readingGivesQtsPicture();
    void deepPicturesWithATransparentColour_data();
    void deepPicturesWithATransparentColour();
};

// Bands of every kind after one another, so each kind is joined to each,
// then the row's kind closes the stream.
// The suite runs once per kernel set; a run that asked for one must really
// read through its rows, or the other sets would go untested. There are no
// AVX2 rows: that run reads through the SSE2 ones.
void tst_PngCodec::initTestCase()
{
    using processor::InstructionSet;
    const QByteArray wanted = qgetenv("OSTREL_SIMD");
    const InstructionSet used = png::rows::kernels().set;
    qInfo("PNG rows: %s", processor::nameOf(used));
    // Without a request, whatever set the machine chose is accepted.
    if (wanted.isEmpty())
        return;
    for (InstructionSet set :
         {InstructionSet::Generic, InstructionSet::Sse2, InstructionSet::Avx2}) {
        if (wanted != processor::nameOf(set))
            continue;
        // A skip here skips the whole suite, so a machine without the set does not count as a
        // failure.
        if (!processor::machineHas(set))
            QSKIP("this processor or build has no such kernel set");
#ifdef OSTREL_PNG_SSE2
        // Picks the lower of the two, so Avx2 becomes Sse2 and Generic stays. This relies on the
        // sets being numbered in rising order.
        const InstructionSet rows = std::min(set, InstructionSet::Sse2);
#else
        const InstructionSet rows = InstructionSet::Generic;
#endif
        QCOMPARE(processor::nameOf(used), processor::nameOf(rows));
        return;
    }
    // A misspelt name must fail, or the run would pass while testing the default set.
    QFAIL("OSTREL_SIMD names no kernel set");
}

void tst_PngCodec::bandsJoinIntoOneStream_data()
{
    QTest::addColumn<Content>("last");
    QTest::newRow("ends with noise, stored") << Content::Noise;
    QTest::newRow("ends with long runs") << Content::LongRuns;
    QTest::newRow("ends with text") << Content::Text;
    QTest::newRow("ends with two bytes") << Content::TwoBytes;
    QTest::newRow("ends with a code over 15 bits") << Content::SkewedCounts;
    QTest::newRow("ends with every run length") << Content::RunEdges;
    QTest::newRow("ends with one byte") << Content::OneByte;
    QTest::newRow("ends with an empty band") << Content::Nothing;
}

void tst_PngCodec::bandsJoinIntoOneStream()
{
    QFETCH(Content, last);
    // Each row has a seed of its own, so the bands before the last differ as well.
    QRandomGenerator random(11 + quint32(last));
    const Content kinds[]
        = {Content::Noise,        Content::LongRuns, Content::Text,    Content::TwoBytes,
           Content::SkewedCounts, Content::RunEdges, Content::OneByte, Content::Nothing};
    png::DeflateBands bands;
    std::vector<std::uint8_t> whole, stream;
    // 8 * 8 ordered pairs of two bands each, plus the closing one: 129. At even positions the kind
    // changes every 16 bands, at odd ones with each pair: bands 20 and 21 are LongRuns and Text,
    // since 20 / 2 = 10 gives 10 / 8 = 1 and 10 % 8 = 2.
    const int count = 2 * int(std::size(kinds)) * int(std::size(kinds)) + 1;
    for (int i = 0; i < count; ++i) {
        // Every kind after every kind: the index runs through pairs.
        const Content kind = i == count - 1 ? last
            : i % 2                         ? kinds[(i / 2) % std::size(kinds)]
                                            : kinds[(i / 2) / std::size(kinds) % std::size(kinds)];
        const std::vector<std::uint8_t> bytes = bandOf(kind, random);
        // The last band alone carries the closing flag; a flag set earlier would end the stream
        // there and leave the rest unread.
        QVERIFY(bands.compress(bytes.data(), bytes.size(), i == count - 1));
        stream.insert(stream.end(), bands.data(), bands.data() + bands.size());
        whole.insert(whole.end(), bytes.begin(), bytes.end());
    }

    // Exactly as large as the input, so a stream that gives more does not fit.
    std::vector<std::uint8_t> inflated(whole.size());
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    size_t used = 0;
    // With no pointer for the size produced, libdeflate treats an output that does not fill the
    // buffer as an error, so success also proves the length.
    const auto result = libdeflate_deflate_decompress_ex(
        inflater, stream.data(), stream.size(), inflated.data(), inflated.size(), &used, nullptr);
    libdeflate_free_decompressor(inflater);
    QCOMPARE(int(result), int(LIBDEFLATE_SUCCESS));
    // The stream must end with its last byte; an end marked too early would leave some unused.
    QCOMPARE(used, stream.size());
    QVERIFY(inflated == whole);
}

void tst_PngCodec::writtenPicturesReadBackIdentically_data()
{
    // `readFormat` is the format the file comes back in, which differs from the picture's own
    // where the writer has to convert.
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QImage::Format>("readFormat");
    QTest::addColumn<bool>("resolution");
    const auto rgb = QImage::Format_RGB32, argb = QImage::Format_ARGB32;

    QTest::newRow("one pixel") << pattern({1, 1}, rgb) << rgb << true;
    QTest::newRow("one column") << pattern({1, 777}, rgb) << rgb << true;
    QTest::newRow("one row") << pattern({777, 1}, argb) << argb << true;
    QTest::newRow("odd size") << pattern({333, 257}, rgb) << rgb << true;
    // Over a megabyte of rows, so several bands are joined.
    QTest::newRow("many bands, opaque") << pattern({1501, 900}, rgb) << rgb << true;
    QTest::newRow("many bands, alpha") << pattern({1501, 900}, argb) << argb << true;
    // More bands than are compressed at once, so buffers are reused and
    // bands finished out of order must still be written in order.
    QTest::newRow("more bands than in flight") << pattern({1024, 6000}, rgb) << rgb << true;
    QTest::newRow("premultiplied alpha")
        << pattern({701, 401}, QImage::Format_ARGB32_Premultiplied) << argb << true;
    // Each band converts the row above it too, for the filter.
    QTest::newRow("24-bit, converted in bands")
        << pattern({1100, 3000}, QImage::Format_RGB888) << rgb << true;
    QTest::newRow("16-bit colour") << pattern({301, 200}, QImage::Format_RGB16) << rgb << true;
    QTest::newRow("grey") << pattern({301, 200}, QImage::Format_Grayscale8) << rgb << true;
    QTest::newRow("palette") << pattern({301, 200}, QImage::Format_Indexed8) << argb << true;
    // 1001 pixels of one bit need 126 bytes, and QImage pads the line to 128.
    QTest::newRow("one bit, lines padded")
        << pattern({1001, 300}, QImage::Format_Mono) << rgb << true;
    // A resolution the file cannot hold is left out; the reader gives the default.
    QTest::newRow("resolution not written") << pattern({301, 200}, rgb) << rgb << false;
}

void tst_PngCodec::writtenPicturesReadBackIdentically()
{
    QFETCH(QImage, picture);
    QFETCH(QImage::Format, readFormat);
    QFETCH(bool, resolution);
    if (resolution) {
        // Different values across and down, so swapping the two would show.
        picture.setDotsPerMeterX(2835);
        picture.setDotsPerMeterY(3000);
    } else {
        picture.setDotsPerMeterX(-1);
        picture.setDotsPerMeterY(-1);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    QCOMPARE(png::write(picture, buffer, &error), Outcome::Done);

    // Qt's reader judges the file first. The reader under test is then held against Qt's result,
    // so a mistake shared by our writer and reader cannot pass.
    const QImage byQt = qtRead(bytes);
    QImage expected = picture.convertToFormat(readFormat);
    if (!resolution) {
        // A fresh image carries the default resolution, which is what a reader gives for a file
        // that states none.
        expected.setDotsPerMeterX(QImage(1, 1, readFormat).dotsPerMeterX());
        expected.setDotsPerMeterY(QImage(1, 1, readFormat).dotsPerMeterY());
    }
    QVERIFY(!byQt.isNull());
    QString why;
    QVERIFY2(sameAsQt(byQt, expected, &why), qPrintable(why));

    const png::Reading fast = fastRead(bytes);
    QCOMPARE(fast.outcome, Outcome::Done);
    QVERIFY2(sameAsQt(fast.image, byQt, &why), qPrintable(why));
    // What the window keeps as its background instead of reading the file.
    QVERIFY2(sameAsQt(png::asRead(picture), fast.image, &why), qPrintable(why));
}

// Pictures holding something the writer does not store: deeper channels, a colour space or text.
void tst_PngCodec::writerLeavesOtherPicturesToQt_data()
{
    QTest::addColumn<QImage>("picture");
    QImage withColourSpace = pattern({20, 20}, QImage::Format_RGB32);
    withColourSpace.setColorSpace(QColorSpace::DisplayP3);
    QImage withText = pattern({20, 20}, QImage::Format_RGB32);
    withText.setText(QStringLiteral("Title"), QStringLiteral("map"));
    QTest::newRow("16 bits a channel") << pattern({20, 20}, QImage::Format_RGBA64);
    QTest::newRow("16-bit grey") << pattern({20, 20}, QImage::Format_Grayscale16);
    QTest::newRow("colour space") << withColourSpace;
    QTest::newRow("text") << withText;
}

void tst_PngCodec::writerLeavesOtherPicturesToQt()
{
    QFETCH(QImage, picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QCOMPARE(png::write(picture, buffer), Outcome::NotHandled);
    // Nothing may reach the device before the writer declines, or Qt's file would begin behind
    // stray bytes.
    QVERIFY(bytes.isEmpty());
}

void tst_PngCodec::writeErrorsReachTheCaller_data()
{
    // Bytes that fit; a negative count leaves that many of the whole file out.
    QTest::addColumn<qint64>("room");
    QTest::newRow("nothing fits") << qint64(0);
    // The signature and IHDR take 33 bytes, so 40 ends inside whatever comes next.
    QTest::newRow("the header fits") << qint64(40);
    QTest::newRow("some picture data fits") << qint64(200000);
    // An IEND chunk is 12 bytes long, so the failure comes with the very last chunk.
    QTest::newRow("all but the end fits") << qint64(-12);
}

// Many bands, so the device fails while others are being compressed.
void tst_PngCodec::writeErrorsReachTheCaller()
{
    QFETCH(qint64, room);
    const QImage picture = pattern({1024, 6000}, QImage::Format_RGB32);
    // The full length is not known ahead, so the picture is first written to memory. With -12 the
    // room becomes that length less the end chunk.
    if (room < 0) {
        QByteArray whole;
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(png::write(picture, buffer), Outcome::Done);
        room += whole.size();
    }
    FullDevice device(room);
    QString error;
    QCOMPARE(png::write(picture, device, &error), Outcome::Failed);
    // The device's own text has to come through, not a general message.
    QCOMPARE(error, QStringLiteral("No space left on device"));
}

// A corpus of every colour type, depth, interlacing, palette and colour
// chunk, from Qt's writer and from chunks put together here. The fast reader
// reads the common files exactly as Qt does and hands every other one back
// untouched, so that Qt still reads it from the same device.
void tst_PngCodec::readsWhatQtReads_data()
{
    // `handled` says whether the fast reader must give the picture itself; otherwise it must
    // decline and leave the file to Qt.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("handled");
    // Picture data giving more than the rows and the spare room behind them,
    // read to the rows where the inflater can stop there.
    QTest::addColumn<bool>("farMoreThanTheRows");

    // Smaller than one tile of the pattern, so the colour is flat and the alpha alone varies. The
    // larger pictures further down bring in the other kinds of content.
    const QImage colour = pattern({67, 45}, QImage::Format_ARGB32);
    QTest::newRow("Qt, 8-bit RGB")
        << qtWritten(pattern({301, 203}, QImage::Format_RGB32)) << true << false;
    QTest::newRow("Qt, 8-bit RGBA")
        << qtWritten(pattern({301, 203}, QImage::Format_ARGB32)) << true << false;
    QTest::newRow("Qt, 8-bit RGB, one pixel")
        << qtWritten(pattern({1, 1}, QImage::Format_RGB32)) << true << false;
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

    // Filter None, as plain ground for the cases that vary the chunks and not the rows.
    const QByteArray rgbRows = filteredRows(colour, false, {0});
    const QByteArray rgbaRows = filteredRows(colour, true, {0});
    const QByteArray rgbHeader = header(67, 45, 8, 2);
    QTest::newRow("every row Sub")
        << pngFile(rgbHeader, filteredRows(colour, false, {1})) << true << false;
    QTest::newRow("every row Up") << pngFile(rgbHeader, filteredRows(colour, false, {2})) << true
                                  << false;
    QTest::newRow("every row Average")
        << pngFile(rgbHeader, filteredRows(colour, false, {3})) << true << false;
    QTest::newRow("every row Paeth")
        << pngFile(rgbHeader, filteredRows(colour, false, {4})) << true << false;
    // 45 rows go through the five filters nine times, so each follows one particular other; the
    // reversed order further down gives other neighbours.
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
    // 600 rows of 2561 bytes, 1536600 in all.
    QTest::newRow("big RGBA, filters taking turns")
        << pngFile(header(640, 600, 8, 6), filteredRows(big, true, {0, 1, 2, 3, 4})) << true
        << false;
    QTest::newRow("big RGB, every row Paeth")
        << pngFile(header(640, 600, 8, 2), filteredRows(big, false, {4})) << true << false;
    // Megabytes of rows left when the stream is inflated, so that helpers
    // take chains of them.
    const QImage bigger = pattern({1200, 900}, QImage::Format_RGB32, 9);
    // 900 rows of 3601 bytes. In each nine rows the fourth is Sub and the ninth None, the places
    // where unfiltering can start without the row above.
    QTest::newRow("bigger RGB, Average with a None or Sub row now and then") << pngFile(
        header(1200, 900, 8, 2), filteredRows(bigger, false, {3, 3, 3, 1, 3, 3, 3, 3, 0}))
                                                                             << true << false;
    QTest::newRow("big RGB, a byte after the stream") << signature + header(640, 600, 8, 2)
            + chunk("IDAT", zlib(filteredRows(big, false, {1})) + QByteArray(1, '\0'))
            + chunk("IEND", {}) << false << false;
    // pHYs holds the resolution across, the one down and a unit, where 1 means the metre.
    QByteArray physical(9, '\0');
    qToBigEndian(quint32(5000), physical.data());
    qToBigEndian(quint32(4000), physical.data() + 4);
    physical[8] = 1;
    QTest::newRow("resolution") << pngFile(rgbHeader, rgbRows, chunk("pHYs", physical)) << true
                                << false;
    QTest::newRow("a few bytes after the end")
        << pngFile(rgbHeader, rgbRows) + QByteArray(100, 'x') << true << false;
    QTest::newRow("far more bytes after the end than the picture holds")
        << pngFile(rgbHeader, rgbRows) + QByteArray(80000, 'x') << false << false;
    const QByteArray longText = chunk("tEXt", QByteArray("Comment\0") + QByteArray(70000, 'w'));
    QTest::newRow("long text before the data")
        << pngFile(rgbHeader, rgbRows, longText) << true << false;
    QTest::newRow("text after the data")
        << pngFile(rgbHeader, rgbRows, {}, longText) << true << false;
    QByteArray badText = chunk("tEXt", QByteArray("Title\0map"));
    // The last byte of a chunk belongs to its checksum, so the length and the data stay as they
    // were.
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
    QTest::newRow("big RGB, a stream giving rows more than the picture has") << pngFile(
        header(640, 600, 8, 2), filteredRows(big, false, {1, 4}) + QByteArray(300000, '\7'))
                                                                             << false << true;
    // The cut falls at byte 100 of the stream, wherever that is: chunk borders mean nothing to the
    // compressed data. Both calls of zlib() give the same bytes, so the halves fit together.
    QTest::newRow("picture data in several chunks") << signature + rgbHeader
            + chunk("IDAT", zlib(rgbRows).left(100)) + chunk("IDAT", zlib(rgbRows).mid(100))
            + chunk("IEND", {}) << true << false;

    QByteArray gamma(4, '\0');
    // gAMA holds the value times 100000, so this is 0.45455.
    qToBigEndian(quint32(45455), gamma.data());
    QTest::newRow("gamma") << pngFile(rgbHeader, rgbRows, chunk("gAMA", gamma)) << true << false;
    QTest::newRow("chromaticities")
        << pngFile(rgbHeader, rgbRows, chunk("cHRM", QByteArray(32, '\x10'))) << true << false;
    // For RGB, tRNS names one colour as three 16-bit samples, hence six bytes.
    QTest::newRow("RGB with a transparent colour")
        << pngFile(rgbHeader, rgbRows, chunk("tRNS", QByteArray(6, '\0'))) << false << false;
    QTest::newRow("RGB with a suggested palette")
        << pngFile(rgbHeader, rgbRows, chunk("PLTE", QByteArray(6, '\x40'))) << false << false;
    // With a single pixel just the first interlace pass has any data, so one plain row already
    // makes a valid interlaced file.
    QTest::newRow("interlaced RGB")
        << pngFile(header(1, 1, 8, 2, 1), QByteArray("\0\x10\x20\x30", 4)) << false << false;
    QTest::newRow("interlaced RGBA")
        << pngFile(header(1, 1, 8, 6, 1), QByteArray("\0\x10\x20\x30\x40", 5)) << false << false;
    for (int depth : {1, 2, 4}) {
        // Rows end on a whole byte: five pixels take 1, 2 or 3 bytes at depths 1, 2 and 4.
        const int rowBytes = (5 * depth + 7) / 8;
        QByteArray rows;
        for (int y = 0; y < 3; ++y)
            rows += QByteArray(1, '\0') + QByteArray(rowBytes, char(0x5A + y));
        QTest::addRow("%d-bit grey", depth)
            << pngFile(header(5, 3, depth, 0), rows) << false << false;
        // Three bytes for each of the 2^depth entries, so 6, 12 or 48, and no index in the rows
        // can fall outside the palette.
        QTest::addRow("%d-bit palette", depth)
            << pngFile(header(5, 3, depth, 3), rows, chunk("PLTE", QByteArray(3 << depth, '\x33')))
            << false << false;
    }
    for (int depth : {8, 16}) {
        QByteArray rows;
        // Five pixels of two samples, so 10 bytes at depth 8 and 20 at depth 16.
        for (int y = 0; y < 3; ++y)
            rows += QByteArray(1, '\0') + QByteArray(5 * 2 * depth / 8, char(0x70 + y));
        QTest::addRow("%d-bit grey with alpha", depth)
            << pngFile(header(5, 3, depth, 4), rows) << false << false;
    }
}

void tst_PngCodec::readsWhatQtReads()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, handled);
    QFETCH(bool, farMoreThanTheRows);
    const QImage byQt = qtRead(file);
    // Qt has to read each file of the corpus, as its picture is the measure.
    QVERIFY(!byQt.isNull());

    for (const QByteArray &inflater : inflaters) {
        // Files with far more data than rows count as read just for an inflater that can stop
        // early, so the same file may take either branch below.
        const bool read = handled || (farMoreThanTheRows && stopsAtTheRows(inflater));
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        png::Reading fast = fastReadThrough(inflater, buffer);
        // Without a thread for the rows they are unfiltered after the stream.
        QBuffer again;
        again.setData(file);
        again.open(QIODevice::ReadOnly);
        {
            // The block ends the shortage before the checks below and the next inflater.
            memory::ForcedShortage noThread(memory::Need::Thread);
            const png::Reading alone = fastReadThrough(inflater, again);
            QCOMPARE(alone.outcome, fast.outcome);
            QCOMPARE(alone.image, fast.image);
        }
        QString why;
        if (read) {
            // A colour space is passed over with the pixels as they are.
            QImage pixelsByQt = byQt;
            // The fast reader attaches no colour space, so Qt's is removed from the copy before
            // the two are compared.
            pixelsByQt.setColorSpace(QColorSpace());
            QCOMPARE(fast.outcome, Outcome::Done);
            QVERIFY2(sameAsQt(fast.image, pixelsByQt, &why), qPrintable(inflater + ": " + why));
        } else {
            QCOMPARE(fast.outcome, Outcome::NotHandled);
            QVERIFY(fast.image.isNull());
            // Reads from the same buffer with no seek in between: this works just because the
            // reader left the device where it found it when it declined.
            const QImage fallback = QImageReader(&buffer, "png").read();
            QVERIFY2(sameAsQt(fallback, byQt, &why), qPrintable(inflater + ": " + why));
        }
    }
}

// Starts from a small Up-filtered file and spoils one thing at a time. Damage inside the stream
// goes back through chunk(), so the CRC fits and the fault is left for the inflater or the row
// code to find.
void tst_PngCodec::brokenFilesFail_data()
{
    QTest::addColumn<QByteArray>("file");
    const QImage picture = pattern({40, 30}, QImage::Format_RGB32);
    const QByteArray rows = filteredRows(picture, false, {2});
    const QByteArray ihdr = header(40, 30, 8, 2);
    const QByteArray good = pngFile(ihdr, rows);
    QVERIFY(fastRead(good).outcome == Outcome::Done);

    // Both point at a chunk's length field. One byte earlier is the end of the previous chunk's
    // checksum, which the header and picture data cases flip.
    const int idat = good.indexOf("IDAT") - 4;
    const int iend = good.indexOf("IEND") - 4;
    const auto flipped = [](QByteArray bytes, int at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    QByteArray wrongAdler = zlib(rows);
    wrongAdler[wrongAdler.size() - 1] = char(wrongAdler.back() ^ 0x01);
    QByteArray unknownFilter = rows;
    unknownFilter[0] = 5;

    QTest::newRow("header checksum") << flipped(good, idat - 1);
    QTest::newRow("header not first")
        << signature + chunk("tIME", QByteArray(7, '\1')) + good.mid(8);
    QTest::newRow("zero width") << pngFile(header(0, 30, 8, 2), rows);
    // Rebuilds IHDR from its first ten data bytes and joins the rest of the good file from byte 33
    // on, past signature and header.
    QTest::newRow("unknown compression method")
        << signature + chunk("IHDR", ihdr.mid(8, 10) + QByteArray("\1\0\0", 3)) + good.mid(33);
    QTest::newRow("picture data checksum") << flipped(good, iend - 1);
    QTest::newRow("compressed data checksum")
        << signature + ihdr + chunk("IDAT", wrongAdler) + chunk("IEND", {});
    QTest::newRow("not a compressed stream")
        << signature + ihdr + chunk("IDAT", QByteArray(300, '\x55')) + chunk("IEND", {});
    QByteArray checksumHigh = zlib(rows);
    checksumHigh[checksumHigh.size() - 4] = char(checksumHigh[checksumHigh.size() - 4] ^ 0x80);
    QTest::newRow("compressed data checksum, its first byte")
        << signature + ihdr + chunk("IDAT", checksumHigh) + chunk("IEND", {});
    // The rows are all there, but the four bytes that prove them are not, so complete output alone
    // must not count as success.
    QTest::newRow("stream without its checksum")
        << signature + ihdr + chunk("IDAT", zlib(rows).chopped(4)) + chunk("IEND", {});
    QTest::newRow("stream cut after half the rows") << signature + ihdr
            + chunk("IDAT", zlib(rows).left(zlib(rows).size() / 2)) + chunk("IEND", {});
    // A stream header with the check bits kept right after each change.
    const auto streamHeader = [&](int cmf, int flags) {
        QByteArray stream = zlib(rows);
        stream[0] = char(cmf);
        // Raises the flags until both bytes as one number divide by 31: 0x7900 is 30976 and leaves
        // 7, so 24 is added to reach 31000. Each header is then refused for its meaning, not for
        // its check bits.
        stream[1] = char(flags + (31 - ((cmf << 8) + flags) % 31) % 31);
        return signature + ihdr + chunk("IDAT", stream) + chunk("IEND", {});
    };
    QTest::newRow("stream header check bits")
        << signature + ihdr + chunk("IDAT", flipped(zlib(rows), 1)) + chunk("IEND", {});
    QTest::newRow("stream with a preset dictionary") << streamHeader(0x78, 0x20);
    QTest::newRow("stream window over 32 KiB") << streamHeader(0x88, 0);
    QTest::newRow("stream not deflate") << streamHeader(0x79, 0);
    // One row is 121 bytes, so the stream ends cleanly after 29 of the 30.
    QTest::newRow("too few rows") << pngFile(ihdr, rows.left(rows.size() - 121));
    // Over a megabyte of rows, unfiltered on a second thread as they inflate.
    const QImage big = pattern({640, 600}, QImage::Format_RGB32, 5);
    const QByteArray bigHeader = header(640, 600, 8, 2);
    QByteArray bigRows = filteredRows(big, false, {1, 2, 3, 4});
    QByteArray bigStream = zlib(bigRows);
    // All rows are good, so the fault comes out at the very end, when many of them may already be
    // unfiltered.
    bigStream[bigStream.size() - 1] = char(bigStream.back() ^ 0x01);
    QTest::newRow("big picture, compressed data checksum")
        << signature + bigHeader + chunk("IDAT", bigStream) + chunk("IEND", {});
    // 5000 bytes are more than two rows of 1921, so the last rows are missing and the one before
    // is cut.
    QTest::newRow("big picture, too few rows")
        << pngFile(bigHeader, bigRows.left(bigRows.size() - 5000));
    // Filter bytes lie 1921 apart. Row 560 is near the end, so the reader is well under way when
    // it meets the unknown type.
    bigRows[560 * (1 + 640 * 3)] = 7;
    QTest::newRow("big picture, unknown row filter far down") << pngFile(bigHeader, bigRows);
    QTest::newRow("unknown row filter") << pngFile(ihdr, unknownFilter);
    // The IDAT chunks of a PNG have to follow one another, so another chunk between them is an
    // error even though the stream is complete.
    QTest::newRow("picture data interrupted") << signature + ihdr
            + chunk("IDAT", zlib(rows).left(100)) + chunk("tIME", QByteArray(7, '\1'))
            + chunk("IDAT", zlib(rows).mid(100)) + chunk("IEND", {});
    QTest::newRow("no picture data") << signature + ihdr + chunk("IEND", {});
    QTest::newRow("end chunk checksum") << flipped(good, good.size() - 1);
    QTest::newRow("cut inside the header") << good.left(20);
    QTest::newRow("cut inside the picture data") << good.left(idat + 40);
    QTest::newRow("cut before the end chunk") << good.left(iend);
    // 3000 rows of 12001 bytes are promised, so the reader must notice that 64 are all there is.
    QTest::newRow("a big picture in a few bytes")
        << pngFile(header(4000, 3000, 8, 2), QByteArray(64, '\0'));
    QTest::newRow("chunk longer than the file")
        << signature + ihdr + QByteArray("\x7f\0\0\0IDAT", 8) + zlib(rows);
}

void tst_PngCodec::brokenFilesFail()
{
    QFETCH(QByteArray, file);
    for (const QByteArray &inflater : inflaters) {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        const png::Reading fast = fastReadThrough(inflater, buffer);
        // One outcome and one text for all of these, and no image: Failed, unlike NotHandled,
        // means the file is not left to Qt.
        QCOMPARE(fast.outcome, Outcome::Failed);
        QCOMPARE(fast.error, QStringLiteral("corrupt PNG data"));
        QVERIFY(fast.image.isNull());
    }
}

// The reader's inflater and libdeflate give the same verdict and, when they
// succeed, the same bytes, on random streams from zlib and libdeflate at
// every level, whole or damaged; neither writes outside its room.
void tst_PngCodec::inflatersAgree_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<png::Inflated>("sound"); // the verdict on an undamaged stream
    QTest::newRow("whole streams") << Damage::None << png::Inflated::Done;
    QTest::newRow("a flipped byte") << Damage::FlippedByte << png::Inflated::Corrupt;
    QTest::newRow("cut short") << Damage::CutShort << png::Inflated::Corrupt;
    QTest::newRow("bytes after the stream") << Damage::BytesAfter << png::Inflated::NotHandled;
    // Whether the inflaters can stop at the rows is checked below.
    QTest::newRow("room for fewer bytes than the stream gives")
        << Damage::RoomShort << png::Inflated::Done;
    QTest::newRow("room for more bytes than the stream gives")
        << Damage::RoomOver << png::Inflated::Corrupt;
}

void tst_PngCodec::inflatersAgree()
{
    QFETCH(Damage, damage);
    QFETCH(png::Inflated, sound);
    // Seeds lie far apart for the kinds of damage, so each data row tests streams of its own.
    QRandomGenerator random(uint(damage) * 7919 + 3);
    // Content::Nothing is left out, so `raw` has at least one byte; the copies of rows and the
    // short room below count on that.
    const Content contents[]
        = {Content::Noise,        Content::LongRuns, Content::Text,   Content::TwoBytes,
           Content::SkewedCounts, Content::RunEdges, Content::OneByte};
    // Levels 1, 6 and 9, made once for all rounds. The deleter frees them also when a failed check
    // returns early.
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressors[]
        = {{libdeflate_alloc_compressor(1), libdeflate_free_compressor},
           {libdeflate_alloc_compressor(6), libdeflate_free_compressor},
           {libdeflate_alloc_compressor(9), libdeflate_free_compressor}};
    for (int round = 0; round < 40; ++round) {
        // Up to a few megabytes, so the inflater reports its progress.
        std::vector<std::uint8_t> raw;
        // The number of bands, 1 to 8, is drawn once, before the loop starts.
        for (int bands = 1 + random.bounded(8); bands > 0; --bands) {
            const std::vector<std::uint8_t> band
                = bandOf(contents[random.bounded(int(std::size(contents)))], random);
            raw.insert(raw.end(), band.begin(), band.end());
            // Rows like the ones above: copies from far back in the window.
            const int back = std::min(int(raw.size()), 1000 + random.bounded(31768));
            for (int copies = random.bounded(20); copies > 0; --copies) {
                // A separate vector, since inserting a vector's own range into itself is not
                // allowed. `back` is at most 32767, so each copy lies within deflate's 32 KiB
                // window; with 1000 the row is the older 500 of the last 1000 bytes.
                const std::vector<std::uint8_t> row(raw.end() - back, raw.end() - back / 2);
                raw.insert(raw.end(), row.begin(), row.end());
            }
        }
        // One stream ends exactly where a step of the inflater's does.
        if (round == 0)
            raw.resize(std::size_t(1) << 20, 7);
        QByteArray stream;
        // Odd rounds compress with zlib through Qt at levels 0 to 9, even ones with libdeflate, so
        // block layouts of two encoders are covered.
        if (round % 2) {
            stream = qCompress(raw.data(), int(raw.size()), random.bounded(10)).mid(4);
        } else {
            libdeflate_compressor *compressor = compressors[random.bounded(3)].get();
            // Makes room for the worst case first, then cuts the array to the length that
            // compression returned.
            stream.resize(int(libdeflate_zlib_compress_bound(compressor, raw.size())));
            stream.resize(int(libdeflate_zlib_compress(compressor, raw.data(), raw.size(),
                                                       stream.data(), size_t(stream.size()))));
        }
        // Equals the true length unless the damage changes it, so by default both inflaters are
        // told what to expect.
        std::size_t room = raw.size();
        switch (damage) {
        case Damage::None:
            break;
        case Damage::FlippedByte: {
            // One bit of one byte, anywhere in the stream, header and checksum included.
            const int at = random.bounded(stream.size());
            stream[at] = char(stream[at] ^ (1 << random.bounded(8)));
            break;
        }
        case Damage::CutShort:
            // Takes off at least one byte and leaves at least one.
            stream.chop(1 + random.bounded(stream.size() - 1));
            break;
        case Damage::BytesAfter:
            stream += QByteArray(1 + random.bounded(20), char(random.generate()));
            break;
        case Damage::RoomShort:
            // Leaves between 0 and one less than the true length, so a room of no bytes at all can
            // occur.
            room -= 1 + random.bounded(int(room));
            break;
        case Damage::RoomOver:
            // Asks for 1 to 100 bytes more than there are; the stream is sound, but its rows would
            // be incomplete.
            room += 1 + random.bounded(100);
            break;
        }
        QByteArray byDefault, fromLibdeflate;
        bool defaultKeptOut = false, libdeflateKeptOut = false;
        int restarts = 0;
        const png::Inflated verdict
            = inflateGuarded(By::Reader, stream, room, &byDefault, &defaultKeptOut, &restarts);
        const png::Inflated expected
            = inflateGuarded(By::Libdeflate, stream, room, &fromLibdeflate, &libdeflateKeptOut);
        // The seed is fixed for each kind of damage, so the round number is enough to find a
        // failing stream again.
        const QByteArray name = QByteArray::number(round) + ", " + QByteArray::number(raw.size())
            + " bytes in " + QByteArray::number(stream.size());
        // Checked first and for all damage: whatever the verdict, nothing outside the room may
        // change.
        QVERIFY2(defaultKeptOut && libdeflateKeptOut, name);
        // ISA-L stops at the room of a stream that gives more than it holds;
        // libdeflate leaves that stream to Qt. A flipped bit may make a
        // stream give more.
        const bool stoppedAtTheRoom = stopsAtTheRows({}) && expected == png::Inflated::NotHandled
            && verdict == png::Inflated::Done
            && (damage == Damage::RoomShort || damage == Damage::FlippedByte);
        QVERIFY2(verdict == expected || stoppedAtTheRoom, name);
        if (damage == Damage::RoomShort) {
            // libdeflate tells the rows of a stream that gives more from the
            // spare room behind them, as far as that reaches.
            const bool withinTheSpareRoom = raw.size() - room <= png::spareRoom;
            // raw.size() - room is how much the stream gives too much. Up to the spare room
            // libdeflate can still finish and knows the wanted bytes; beyond that it has to
            // decline.
            QCOMPARE(expected,
                     withinTheSpareRoom ? png::Inflated::Done : png::Inflated::NotHandled);
            if (stopsAtTheRows({}))
                QVERIFY2(verdict == png::Inflated::Done, name);
        } else if (damage != Damage::FlippedByte) {
            // A flipped bit may leave a stream that still inflates to its checksum.
            QVERIFY2(verdict == sound, name);
        }
        // After a failure the output is unspecified, so bytes are compared just where both
        // succeeded.
        if (verdict == png::Inflated::Done && expected == png::Inflated::Done)
            QVERIFY2(byDefault == fromLibdeflate, name);
        // With a short room the output must be the beginning of the input, as far as the room
        // goes.
        if (verdict == png::Inflated::Done && damage == Damage::RoomShort)
            QVERIFY2(std::memcmp(byDefault.constData(), raw.data(), room) == 0, name);
        if (damage == Damage::None) {
            QVERIFY2(std::memcmp(byDefault.constData(), raw.data(), raw.size()) == 0, name);
            // A sound stream of the expected length has to go through in one attempt.
            QVERIFY2(restarts == 0, name);
        }
    }
}

void tst_PngCodec::rowChainsUnfilterOnTheirOwn_data()
{
    // `chains` is how many starts chainStarts should find; the test asks for at most three.
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QList<int>>("filters");
    QTest::addColumn<int>("chains");
    QTest::newRow("Average, a Sub or None row now and then")
        << false << QList<int>{3, 3, 3, 1, 3, 3, 4, 3, 0} << 3;
    QTest::newRow("every filter taking turns, alpha") << true << QList<int>{4, 3, 2, 1, 0} << 3;
    QTest::newRow("every row Sub") << false << QList<int>{1} << 3;
    // Average, Paeth and Up all use the row above, so there is no row where a chain could start.
    QTest::newRow("no row without the row above") << false << QList<int>{3, 4, 2} << 0;
}

// The rows from each chain start on unfilter to the same bytes whether the
// rows above them are unfiltered yet or not, so chains may go in any order.
void tst_PngCodec::rowChainsUnfilterOnTheirOwn()
{
    QFETCH(bool, alpha);
    QFETCH(QList<int>, filters);
    QFETCH(int, chains);
    const QImage picture
        = pattern({157, 240}, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32, 3);
    // 157 pixels make rows of 472 or 629 bytes, so row starts fall at odd offsets in the buffer.
    const std::size_t width = std::size_t(picture.width()), height = std::size_t(picture.height());
    const int channels = alpha ? 4 : 3;
    const QByteArray rows = filteredRows(picture, alpha, filters);
    // `chained` is copied from the still filtered rows; `whole` is unfiltered separately to give
    // the expected pixels.
    std::vector<std::uint8_t> whole(rows.begin(), rows.end()), chained = whole;
    std::vector<QRgb> expected(width * height), actual(width * height);
    QVERIFY(png::unfilterRows(whole.data(), reinterpret_cast<std::uint8_t *>(expected.data()),
                              width, height, channels));

    // Looks for starts from row 10 on, so rows above the first chain always remain as a part of
    // their own.
    const std::vector<std::size_t> starts
        = png::chainStarts(chained.data(), width, channels, 10, height, 3);
    QCOMPARE(int(starts.size()), chains);
    const std::size_t rowIn = 1 + width * std::size_t(channels);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Each start lies at row 10 or later and after the one before it, so the parts neither
        // overlap nor come out empty.
        QVERIFY(starts[i] >= 10 && (i == 0 || starts[i] > starts[i - 1]));
        // 0 is None and 1 is Sub, the types that do not look at the row above.
        QVERIFY(chained[starts[i] * rowIn] <= 1);
    }
    // The last chain first, the rows above every chain last.
    std::vector<std::size_t> bounds = starts;
    // With the outer borders added, three starts give four parts: 0 to the first start, between
    // the starts, and from the last one to 240. With no starts there is one part, the whole
    // picture.
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(height);
    // The condition lowers `i` before the body runs, so five borders give i = 3, 2, 1, 0 and
    // bounds[i + 1] stays in range.
    for (std::size_t i = bounds.size() - 1; i-- > 0;)
        QVERIFY(
            png::unfilterRowsInPlace(chained.data(), width, bounds[i], bounds[i + 1], channels));
    // Unfiltering in place leaves packed rows with their filter bytes between them. Expanding into
    // four-byte pixels waits until all chains are done, since it goes through the rows from the
    // top.
    png::expandRows(chained.data(), reinterpret_cast<std::uint8_t *>(actual.data()), width, 0,
                    height, channels);
    QVERIFY(actual == expected);
}

// A forged header is refused from its size alone: the file has no picture
// data at all, so reading on would fail as corrupt instead.
void tst_PngCodec::pixelLimitComesBeforeAnyAllocation_data()
{
    QTest::addColumn<QByteArray>("ihdr");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<Outcome>("outcome");
    // Ten thousand million pixels, more than 32 bits can count, so the product must not wrap to
    // something small.
    QTest::newRow("RGB over the limit")
        << header(100000, 100000, 8, 2) << (qint64(1) << 20) << Outcome::TooLarge;
    // Grey at one bit is a kind the fast reader leaves to Qt, yet the limit has to be applied
    // before it is handed on.
    QTest::newRow("one bit over the limit, Qt's kind")
        << header(32768, 32768, 1, 0) << qint64(100000000) << Outcome::TooLarge;
    // 1001000 pixels against a limit of 1000000: one more row is enough.
    QTest::newRow("one pixel over")
        << header(1000, 1001, 8, 6) << qint64(1000000) << Outcome::TooLarge;
    QTest::newRow("exactly at the limit")
        << header(1000, 1000, 8, 6) << qint64(1000000) << Outcome::Failed;
}

// The two outcomes tell the steps apart: TooLarge comes from the header alone, Failed from going
// on to look for picture data.
void tst_PngCodec::pixelLimitComesBeforeAnyAllocation()
{
    QFETCH(QByteArray, ihdr);
    QFETCH(qint64, limit);
    QFETCH(Outcome, outcome);
    const png::Reading fast = fastRead(signature + ihdr + chunk("IEND", {}), limit);
    QCOMPARE(fast.outcome, outcome);
    // The refused size is still reported, read here from the big-endian fields behind the chunk's
    // length and type.
    QCOMPARE(fast.size,
             QSize(qFromBigEndian<qint32>(ihdr.constData() + 8),
                   qFromBigEndian<qint32>(ihdr.constData() + 12)));
}

// Qt stores a PNG uncompressed at quality 100, as backgrounds are saved.
void tst_PngCodec::savedPngsAreCompressedWhateverTheQuality()
{
    QTemporaryDir folder;
    // The upper-case suffix has to be taken for PNG too.
    const QString path = folder.filePath(QStringLiteral("background.PNG"));
    const QImage picture = pattern({1501, 900}, QImage::Format_RGB32);
    QString error;
    QVERIFY2(files::writeImage(picture, path, 100, &error), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Half of the plain RGB size: 1501 * 900 * 3 / 2 = 2026350 bytes. A file stored without
    // compression would be about twice that.
    QVERIFY2(bytes.size() < picture.width() * picture.height() * 3 / 2,
             qPrintable(QString::number(bytes.size())));
    QString why;
    QVERIFY2(sameAsQt(qtRead(bytes), picture, &why), qPrintable(why));
}

// The debug pictures are written at once, their bands compressed on the same
// cores; one that cannot be written must not spoil the others.
// Without a worker thread the writer prepares every band itself, to the same
// bytes; without memory for its bands it says so and the caller gets the one
// reason for short memory.
void tst_PngCodec::writerCopesWithoutThreadsOrMemory_data()
{
    QTest::addColumn<int>("shortOf"); // a memory::Need
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("reason"); // from writeImage

    QTest::newRow("no thread can start") << int(memory::Need::Thread) << Outcome::Done << QString();
    // The reason names the picture's size, so it goes with the 1024 by 6000 picture drawn in the
    // test.
    QTest::newRow("no memory for the bands") << int(memory::Need::WriteBuffer) << Outcome::NoMemory
                                             << QStringLiteral("not enough memory for 1024x6000");
}

void tst_PngCodec::writerCopesWithoutThreadsOrMemory()
{
    QFETCH(int, shortOf);
    QFETCH(Outcome, outcome);
    QFETCH(QString, reason);
    // Many bands, converted from 24-bit rows, so workers and conversions both run.
    const QImage picture = pattern({1024, 6000}, QImage::Format_RGB888);
    // Written with nothing in short supply, as the measure for the bytes below.
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(png::write(picture, buffer), Outcome::Done);
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("written.png"));
    QByteArray written;
    QString error;
    bool saved = false;
    {
        // Covers both ways of writing, straight to a device and through files::writeImage, and
        // ends with the block so that the checks run under normal conditions.
        memory::ForcedShortage shortage{memory::Need(shortOf)};
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(png::write(picture, buffer), outcome);
        saved = files::writeImage(picture, path, -1, &error);
    }
    if (outcome == Outcome::Done)
        QCOMPARE(written, whole);
    // An empty reason stands for success, so the two must agree.
    QCOMPARE(saved, reason.isEmpty());
    QCOMPARE(error, reason);
    // A save that fails must leave no file behind, not even a partial one.
    QCOMPARE(QFile::exists(path), saved);
}

void tst_PngCodec::picturesWrittenSideBySide()
{
    QTemporaryDir folder;
    // A directory already has the name of one target, so that picture alone cannot be written.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.png")));
    std::vector<files::PictureToWrite> pictures{
        {pattern({1024, 3000}, QImage::Format_RGB32, 1), folder.filePath("a.png"), 100},
        {pattern({900, 2000}, QImage::Format_ARGB32, 2), folder.filePath("b.png"), -1},
        {pattern({300, 200}, QImage::Format_RGB32, 3), folder.filePath("taken.png"), -1},
        {pattern({1100, 1500}, QImage::Format_RGB888, 4), folder.filePath("c.png"), -1},
    };
    // One failure makes the whole call return false; which picture it was shows in `written` and
    // `error` of each entry.
    QVERIFY(!files::writeImages(pictures));

    for (const files::PictureToWrite &picture : pictures) {
        if (picture.path.endsWith(QLatin1String("taken.png"))) {
            QVERIFY(!picture.written);
            QCOMPARE(picture.error, QStringLiteral("is a directory"));
            continue;
        }
        QVERIFY2(picture.written, qPrintable(picture.error));
        const QImage read(picture.path);
        // Qt reads opaque files as RGB32 and translucent ones as ARGB32, so the original is
        // converted to match, the 24-bit picture included.
        QImage expected = picture.image.convertToFormat(
            picture.image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QString why;
        QVERIFY2(sameAsQt(read, expected, &why), qPrintable(picture.path + ": " + why));
    }
}

void tst_PngCodec::readingGivesQtsPicture_data()
{
    // Covers files the fast reader takes and kinds it leaves to Qt, since the caller should see no
    // difference.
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

void tst_PngCodec::readingGivesQtsPicture()
{
    QFETCH(QByteArray, file);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    // Closing flushes what is still buffered, so the reader finds the whole file.
    out.close();

    QString error, why;
    // Goes through the path a caller uses, with the choice between the two readers made inside.
    const QImage read = files::readImage(path, &error);
    QVERIFY2(!read.isNull(), qPrintable(error));
    QVERIFY2(sameAsQt(read, qtRead(file), &why), qPrintable(why));
}

// Qt's reader leaves pixels of 16-bit RGB files with a transparent colour
// as the memory held them; libpng gives that colour alpha 0, every other 1.
void tst_PngCodec::deepPicturesWithATransparentColour_data()
{
    QTest::addColumn<QList<int>>("filters");
    QTest::newRow("rows as they are") << QList<int>{0};
    QTest::newRow("every filter, six bytes a pixel") << QList<int>{1, 2, 3, 4};
}

void tst_PngCodec::deepPicturesWithATransparentColour()
{
    QFETCH(QList<int>, filters);
    // Three samples of two bytes make six bytes a pixel.
    constexpr int width = 5, height = 4, bytes = width * 6;
    QRandomGenerator random(29);
    std::vector<quint16> values(width * height * 3);
    // Samples lie near 0, 0x5555, 0xAAAA and 0xFFFF and differ by at most 2 within a group; 0xFFFF
    // + 1 wraps to 0. Colours thus often share their high bytes, which a comparison of 8 bits
    // would confuse.
    for (quint16 &value : values)
        value = quint16(random.bounded(4) * 0x5555 + random.bounded(3));
    // The key's colour twice, and once with only its low byte changed.
    const quint16 key[3] = {values[3], values[4], values[5]};
    // The key is the colour of pixel 1. Pixel 7, the third in the second row, gets it as well.
    std::copy(key, key + 3, values.begin() + 3 * 7);
    std::copy(key, key + 3, values.begin() + 3 * 12);
    // Pixel 12 differs from the key in the lowest bit of blue, so it has to stay opaque.
    values[3 * 12 + 2] ^= 1;
    QByteArray rows, above(bytes, '\0');
    for (int y = 0; y < height; ++y) {
        QByteArray row(bytes, '\0');
        for (int i = 0; i < width * 3; ++i)
            qToBigEndian(values[size_t(y * width * 3 + i)], row.data() + 2 * i);
        const int filter = filters[y % filters.size()];
        rows += char(filter);
        for (int i = 0; i < bytes; ++i) {
            // Neighbours lie six bytes back, one whole pixel. The casts matter where char is
            // signed: a byte of 200 would count as -56 in the average and in Paeth.
            const int a = i >= 6 ? uchar(row[i - 6]) : 0, b = uchar(above[i]);
            const int c = i >= 6 ? uchar(above[i - 6]) : 0;
            const int predictor[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            rows += char(uchar(row[i]) - predictor[filter]);
        }
        // The next row is predicted from these plain bytes, not from the filtered ones.
        above = row;
    }
    // tRNS stores the key as three big-endian samples, in the same order as in the pixels.
    QByteArray transparent(6, '\0');
    for (int c = 0; c < 3; ++c)
        qToBigEndian(key[c], transparent.data() + 2 * c);
    const QByteArray file = pngFile(header(width, height, 16, 2), rows, chunk("tRNS", transparent));

    const png::Reading fast = fastRead(file);
    // Here the fast reader must give the picture itself, and the expected pixels are worked out
    // from the samples, with no reading by Qt.
    QCOMPARE(fast.outcome, Outcome::Done);
    QCOMPARE(fast.image.format(), QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const quint16 *colour = values.data() + 3 * (y * width + x);
            // Decided by colour and not by position, since a random pixel may match the key by
            // chance. All 16 bits of the three samples count.
            const bool clear = std::equal(colour, colour + 3, key);
            const QRgba64 expected
                = QRgba64::fromRgba64(colour[0], colour[1], colour[2], clear ? 0 : 0xFFFF);
            QCOMPARE(reinterpret_cast<const QRgba64 *>(fast.image.constScanLine(y))[x], expected);
        }
    }
}

QTEST_GUILESS_MAIN(tst_PngCodec)
#include "tst_pngcodec.moc"
