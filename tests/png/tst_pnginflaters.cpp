#include "pngfixtures.h"

#include "png/inflate.h"

#include <memory>

using namespace pngfixtures;

namespace {

// What is done to a zlib stream before both inflaters read it.
enum class Damage { None, FlippedByte, CutShort, BytesAfter, RoomShort, RoomOver };

// Takes the bytes an inflater says are final out of its way, overwriting
// them, as the rows' unfiltering does, and puts them back at the end: an
// inflater that still reads them gives other bytes.
class Scribbler final : public png::Progress
{
public:
    explicit Scribbler(std::uint8_t *out) : out(out) { }
    void ready(std::size_t bytes) override
    {
        if (bytes == 0) {
            restore();
            saved.clear();
            ++restarts;
            return;
        }
        QVERIFY(bytes > saved.size());
        const std::size_t from = saved.size();
        saved.insert(saved.end(), out + from, out + bytes);
        std::fill(out + from, out + bytes, std::uint8_t(0x5A));
    }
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
    constexpr std::size_t guard = 0;
#else
    constexpr std::size_t guard = 4096;
#endif
    const std::size_t room = size + png::spareRoom;
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[room + 2 * guard]);
    std::fill_n(block.get(), room + 2 * guard, std::uint8_t(0xA5));
    const auto *in = reinterpret_cast<const std::uint8_t *>(stream.constData());
    std::uint8_t *into = block.get() + guard;
    Scribbler scribbler(into);
    const std::size_t inSize = std::size_t(stream.size());
    const png::Inflated verdict = inflater == By::Libdeflate
        ? png::inflateWithLibdeflate(in, inSize, into, size, room)
        : png::inflatePictureData(in, inSize, into, size, room, &scribbler);
    scribbler.restore();
    if (restarts)
        *restarts = scribbler.restarts;
    *out = QByteArray(reinterpret_cast<const char *>(into), qsizetype(size));
    const auto clear = [](const std::uint8_t *from) {
        return std::all_of(from, from + guard, [](std::uint8_t b) { return b == 0xA5; });
    };
    *untouched = clear(block.get()) && clear(into + room);
    return verdict;
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(png::Inflated)

class tst_PngInflaters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inflatersAgree_data();
    void inflatersAgree();
};

void tst_PngInflaters::initTestCase()
{
    checkKernelSet();
}

// The reader's inflater and libdeflate give the same verdict and, when they
// succeed, the same bytes, on random streams from zlib and libdeflate at
// every level, whole or damaged; neither writes outside its room.
void tst_PngInflaters::inflatersAgree_data()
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

void tst_PngInflaters::inflatersAgree()
{
    QFETCH(Damage, damage);
    QFETCH(png::Inflated, sound);
    QRandomGenerator random(uint(damage) * 7919 + 3);
    const Content contents[]
        = {Content::Noise,        Content::LongRuns, Content::Text,   Content::TwoBytes,
           Content::SkewedCounts, Content::RunEdges, Content::OneByte};
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressors[]
        = {{libdeflate_alloc_compressor(1), libdeflate_free_compressor},
           {libdeflate_alloc_compressor(6), libdeflate_free_compressor},
           {libdeflate_alloc_compressor(9), libdeflate_free_compressor}};
    for (int round = 0; round < 40; ++round) {
        // Up to a few megabytes, so the inflater reports its progress.
        std::vector<std::uint8_t> raw;
        for (int bands = 1 + random.bounded(8); bands > 0; --bands) {
            const std::vector<std::uint8_t> band
                = bandOf(contents[random.bounded(int(std::size(contents)))], random);
            raw.insert(raw.end(), band.begin(), band.end());
            // Rows like the ones above: copies from far back in the window.
            const int back = std::min(int(raw.size()), 1000 + random.bounded(31768));
            for (int copies = random.bounded(20); copies > 0; --copies) {
                const std::vector<std::uint8_t> row(raw.end() - back, raw.end() - back / 2);
                raw.insert(raw.end(), row.begin(), row.end());
            }
        }
        // One stream ends exactly where a step of the inflater's does.
        if (round == 0)
            raw.resize(std::size_t(1) << 20, 7);
        QByteArray stream;
        if (round % 2) {
            stream = qCompress(raw.data(), int(raw.size()), random.bounded(10)).mid(4);
        } else {
            libdeflate_compressor *compressor = compressors[random.bounded(3)].get();
            stream.resize(int(libdeflate_zlib_compress_bound(compressor, raw.size())));
            stream.resize(int(libdeflate_zlib_compress(compressor, raw.data(), raw.size(),
                                                       stream.data(), size_t(stream.size()))));
        }
        std::size_t room = raw.size();
        switch (damage) {
        case Damage::None:
            break;
        case Damage::FlippedByte: {
            const int at = random.bounded(stream.size());
            stream[at] = char(stream[at] ^ (1 << random.bounded(8)));
            break;
        }
        case Damage::CutShort:
            stream.chop(1 + random.bounded(stream.size() - 1));
            break;
        case Damage::BytesAfter:
            stream += QByteArray(1 + random.bounded(20), char(random.generate()));
            break;
        case Damage::RoomShort:
            room -= 1 + random.bounded(int(room));
            break;
        case Damage::RoomOver:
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
        const QByteArray name = QByteArray::number(round) + ", " + QByteArray::number(raw.size())
            + " bytes in " + QByteArray::number(stream.size());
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
            QCOMPARE(expected,
                     withinTheSpareRoom ? png::Inflated::Done : png::Inflated::NotHandled);
            if (stopsAtTheRows({}))
                QVERIFY2(verdict == png::Inflated::Done, name);
        } else if (damage != Damage::FlippedByte) {
            // A flipped bit may leave a stream that still inflates to its checksum.
            QVERIFY2(verdict == sound, name);
        }
        if (verdict == png::Inflated::Done && expected == png::Inflated::Done)
            QVERIFY2(byDefault == fromLibdeflate, name);
        if (verdict == png::Inflated::Done && damage == Damage::RoomShort)
            QVERIFY2(std::memcmp(byDefault.constData(), raw.data(), room) == 0, name);
        if (damage == Damage::None) {
            QVERIFY2(std::memcmp(byDefault.constData(), raw.data(), raw.size()) == 0, name);
            QVERIFY2(restarts == 0, name);
        }
    }
}

QTEST_GUILESS_MAIN(tst_PngInflaters)
#include "tst_pnginflaters.moc"
