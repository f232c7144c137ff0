/*
 * The PNG writer is tested from its band compressor up to whole files on disk. Bands are joined
 * and inflated with libdeflate; pictures go through png::write into a buffer and come back through
 * both Qt's reader and the fast one, which must agree. Other tests make the device, a path,
 * threads or memory fail and check the outcome, the error text and what is left behind. Pictures,
 * band contents and comparisons come from the shared fixtures, and most tests take their cases
 * from a _data function of the same name.
 */
#include "pngfixtures.h"

#include "files/imagefiles.h"
#include "memory/shortage.h"
#include "png/deflatebands.h"

#include <QTemporaryDir>

using namespace pngfixtures;

namespace {

// Accepts the first `room` bytes, then fails like a full disk.
class FullDevice : public QIODevice
{
public:
    // The device opens itself, so a test can hand it to the writer at once.
    explicit FullDevice(qint64 room) : room(room) { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A write is taken whole or not at all: with room for 40 and 33 written, a write of 8 is
        // refused and written stays 33. The error text is set before returning, because the test
        // expects the caller to receive exactly that text.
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

} // namespace

class tst_PngWriting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bandsJoinIntoOneStream_data();
    void bandsJoinIntoOneStream();
    void writtenPicturesReadBackIdentically_data();
    void writtenPicturesReadBackIdentically();
    void writerLeavesOtherPicturesToQt_data();
    void writerLeavesOtherPicturesToQt();
    void writeErrorsReachTheCaller_data();
    void writeErrorsReachTheCaller();
    void savedPngsAreCompressedWhateverTheQuality();
    void picturesWrittenSideBySide();
    void writerCopesWithoutThreadsOrMemory_data();
    void writerCopesWithoutThreadsOrMemory();
};

void tst_PngWriting::initTestCase()
{
    // Qt Test runs this before every other test and runs none of them if it fails.
    checkKernelSet();
}

// Bands of every kind after one another, so each kind is joined to each,
// then the row's kind closes the stream.
void tst_PngWriting::bandsJoinIntoOneStream_data()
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

void tst_PngWriting::bandsJoinIntoOneStream()
{
    QFETCH(Content, last);
    // The seed depends on the row, so each row has its own contents and repeats them on every run.
    QRandomGenerator random(11 + quint32(last));
    const Content kinds[]
        = {Content::Noise,        Content::LongRuns, Content::Text,    Content::TwoBytes,
           Content::SkewedCounts, Content::RunEdges, Content::OneByte, Content::Nothing};
    png::DeflateBands bands;
    std::vector<std::uint8_t> whole, stream;
    // Eight kinds make 64 ordered pairs, two bands each, and one closing band: 129.
    const int count = 2 * int(std::size(kinds)) * int(std::size(kinds)) + 1;
    for (int i = 0; i < count; ++i) {
        // Every kind after every kind: the index runs through pairs.
        const Content kind = i == count - 1 ? last
            : i % 2                         ? kinds[(i / 2) % std::size(kinds)]
                                            : kinds[(i / 2) / std::size(kinds) % std::size(kinds)];
        // For pair n, band 2n is kinds[n / 8] and band 2n + 1 is kinds[n % 8]. Bands 20 and 21 are
        // pair 10, so LongRuns is followed by Text. Band 128 is the row's own kind.
        const std::vector<std::uint8_t> bytes = bandOf(kind, random);
        // Only the last band is marked final; an earlier end mark would make the inflater stop
        // there and leave the rest of the stream unused.
        QVERIFY(bands.compress(bytes.data(), bytes.size(), i == count - 1));
        // One DeflateBands serves all the bands, so its output is copied out before the next
        // compress.
        stream.insert(stream.end(), bands.data(), bands.data() + bands.size());
        whole.insert(whole.end(), bytes.begin(), bytes.end());
    }

    std::vector<std::uint8_t> inflated(whole.size());
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    size_t used = 0;
    // With a null pointer for the output size, libdeflate succeeds only if the stream fills the
    // buffer exactly, so lost or extra bytes show up in the result.
    const auto result = libdeflate_deflate_decompress_ex(
        inflater, stream.data(), stream.size(), inflated.data(), inflated.size(), &used, nullptr);
    libdeflate_free_decompressor(inflater);
    QCOMPARE(int(result), int(LIBDEFLATE_SUCCESS));
    // The final block must end in the last byte of the stream, with nothing left after it.
    QCOMPARE(used, stream.size());
    QVERIFY(inflated == whole);
}

void tst_PngWriting::writtenPicturesReadBackIdentically_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QImage::Format>("readFormat");
    QTest::addColumn<bool>("resolution");
    // The readers are expected to give RGB32 for a picture without transparency and ARGB32 for one
    // with it, so readFormat differs from the picture's own format in many rows.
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
    // 1001 pixels at one bit take 126 bytes, but QImage pads each line to a multiple of four, here
    // 128. The writer must step by the padded length and leave the padding out of the picture.
    QTest::newRow("one bit, lines padded")
        << pattern({1001, 300}, QImage::Format_Mono) << rgb << true;
    // A resolution the file cannot hold is left out; the reader gives the default.
    QTest::newRow("resolution not written") << pattern({301, 200}, rgb) << rgb << false;
}

void tst_PngWriting::writtenPicturesReadBackIdentically()
{
    QFETCH(QImage, picture);
    QFETCH(QImage::Format, readFormat);
    QFETCH(bool, resolution);
    if (resolution) {
        // The two values differ, so axes written the wrong way round would be noticed.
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

    const QImage byQt = qtRead(bytes);
    QImage expected = picture.convertToFormat(readFormat);
    if (!resolution) {
        // convertToFormat carries the -1 along, but a file without a resolution reads back with
        // the default of a new QImage, so that default is taken from one.
        expected.setDotsPerMeterX(QImage(1, 1, readFormat).dotsPerMeterX());
        expected.setDotsPerMeterY(QImage(1, 1, readFormat).dotsPerMeterY());
    }
    QVERIFY(!byQt.isNull());
    QString why;
    QVERIFY2(sameAsQt(byQt, expected, &why), qPrintable(why));

    const png::Reading fast = fastRead(bytes);
    QCOMPARE(fast.outcome, Outcome::Done);
    // The fast reader is held against Qt's result rather than against expected, so the two readers
    // must agree on the same bytes.
    QVERIFY2(sameAsQt(fast.image, byQt, &why), qPrintable(why));
    // What the window keeps as its background instead of reading the file.
    QVERIFY2(sameAsQt(png::asRead(picture), fast.image, &why), qPrintable(why));
}

void tst_PngWriting::writerLeavesOtherPicturesToQt_data()
{
    QTest::addColumn<QImage>("picture");
    QImage withColourSpace = pattern({20, 20}, QImage::Format_RGB32);
    // The pixels of this row and of the text row are plain RGB32, which the writer handles
    // elsewhere; the colour space or the text alone must make it decline.
    withColourSpace.setColorSpace(QColorSpace::DisplayP3);
    QImage withText = pattern({20, 20}, QImage::Format_RGB32);
    withText.setText(QStringLiteral("Title"), QStringLiteral("map"));
    QTest::newRow("16 bits a channel") << pattern({20, 20}, QImage::Format_RGBA64);
    QTest::newRow("16-bit grey") << pattern({20, 20}, QImage::Format_Grayscale16);
    QTest::newRow("colour space") << withColourSpace;
    QTest::newRow("text") << withText;
}

void tst_PngWriting::writerLeavesOtherPicturesToQt()
{
    QFETCH(QImage, picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QCOMPARE(png::write(picture, buffer), Outcome::NotHandled);
    // Declining must happen before the first byte, or another writer's signature would no longer
    // stand at the start of the output.
    QVERIFY(bytes.isEmpty());
}

void tst_PngWriting::writeErrorsReachTheCaller_data()
{
    // Bytes that fit; a negative count leaves that many of the whole file out.
    QTest::addColumn<qint64>("room");
    QTest::newRow("nothing fits") << qint64(0);
    // The PNG signature and the IHDR chunk take 8 + 25 = 33 bytes, so the failure comes soon after
    // them.
    QTest::newRow("the header fits") << qint64(40);
    QTest::newRow("some picture data fits") << qint64(200000);
    // The closing IEND chunk is 12 bytes: length, type and checksum, with no data. A writer that
    // did not check its last write would report success here.
    QTest::newRow("all but the end fits") << qint64(-12);
}

// Many bands, so the device fails while others are being compressed.
void tst_PngWriting::writeErrorsReachTheCaller()
{
    QFETCH(qint64, room);
    const QImage picture = pattern({1024, 6000}, QImage::Format_RGB32);
    // The compressed length is not known beforehand, so the picture is first written whole and the
    // negative room is added to that size: a file of 500000 bytes with -12 gives room for 499988.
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
    QCOMPARE(error, QStringLiteral("No space left on device"));
}

// Qt stores a PNG uncompressed at quality 100, as backgrounds are saved.
void tst_PngWriting::savedPngsAreCompressedWhateverTheQuality()
{
    QTemporaryDir folder;
    // The capital extension must lead to the PNG writer too.
    const QString path = folder.filePath(QStringLiteral("background.PNG"));
    const QImage picture = pattern({1501, 900}, QImage::Format_RGB32);
    QString error;
    QVERIFY2(files::writeImage(picture, path, 100, &error), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The bound is half of the raw three bytes a pixel: 1501 * 900 * 3 / 2 = 2026350. An
    // uncompressed file would hold over 4052700 bytes.
    QVERIFY2(bytes.size() < picture.width() * picture.height() * 3 / 2,
             qPrintable(QString::number(bytes.size())));
    QString why;
    QVERIFY2(sameAsQt(qtRead(bytes), picture, &why), qPrintable(why));
}

void tst_PngWriting::picturesWrittenSideBySide()
{
    QTemporaryDir folder;
    // A directory already has the third picture's name, so exactly that one cannot be written.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.png")));
    std::vector<files::PictureToWrite> pictures{
        {pattern({1024, 3000}, QImage::Format_RGB32, 1), folder.filePath("a.png"), 100},
        {pattern({900, 2000}, QImage::Format_ARGB32, 2), folder.filePath("b.png"), -1},
        {pattern({300, 200}, QImage::Format_RGB32, 3), folder.filePath("taken.png"), -1},
        {pattern({1100, 1500}, QImage::Format_RGB888, 4), folder.filePath("c.png"), -1},
    };
    // One failure makes the whole call return false; which picture failed, and why, is then read
    // from the written and error fields of each entry.
    QVERIFY(!files::writeImages(pictures));

    for (const files::PictureToWrite &picture : pictures) {
        if (picture.path.endsWith(QLatin1String("taken.png"))) {
            QVERIFY(!picture.written);
            QCOMPARE(picture.error, QStringLiteral("is a directory"));
            continue;
        }
        QVERIFY2(picture.written, qPrintable(picture.error));
        // Qt reads the file back, so the check does not depend on the program's own reader.
        const QImage read(picture.path);
        QImage expected = picture.image.convertToFormat(
            picture.image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QString why;
        QVERIFY2(sameAsQt(read, expected, &why), qPrintable(picture.path + ": " + why));
    }
}

// The debug pictures are written at once, their bands compressed on the same
// cores; one that cannot be written must not spoil the others.
// Without a worker thread the writer prepares every band itself, to the same
// bytes; without memory for its bands it says so and the caller gets the one
// reason for short memory.
void tst_PngWriting::writerCopesWithoutThreadsOrMemory_data()
{
    QTest::addColumn<int>("shortOf"); // a memory::Need
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("reason"); // from writeImage

    QTest::newRow("no thread can start") << int(memory::Need::Thread) << Outcome::Done << QString();
    QTest::newRow("no memory for the bands") << int(memory::Need::WriteBuffer) << Outcome::NoMemory
                                             << QStringLiteral("not enough memory for 1024x6000");
}

void tst_PngWriting::writerCopesWithoutThreadsOrMemory()
{
    QFETCH(int, shortOf);
    QFETCH(Outcome, outcome);
    QFETCH(QString, reason);
    // Many bands, converted from 24-bit rows, so workers and conversions both run.
    const QImage picture = pattern({1024, 6000}, QImage::Format_RGB888);
    // These bytes, written with no shortage, are the measure for the run without threads.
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
        // The shortage lives only in this block and covers both the direct write and writeImage.
        // The result of writeImage is kept in saved and checked after the block.
        memory::ForcedShortage shortage{memory::Need(shortOf)};
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(png::write(picture, buffer), outcome);
        saved = files::writeImage(picture, path, -1, &error);
    }
    // Only a finished write has to match byte for byte; after NoMemory the buffer's content is not
    // examined.
    if (outcome == Outcome::Done)
        QCOMPARE(written, whole);
    // An empty reason in the row stands for success, so it decides both the return value and the
    // error text.
    QCOMPARE(saved, reason.isEmpty());
    QCOMPARE(error, reason);
    // A failed save must not leave a file at the path.
    QCOMPARE(QFile::exists(path), saved);
}

QTEST_GUILESS_MAIN(tst_PngWriting)
#include "tst_pngwriting.moc"
