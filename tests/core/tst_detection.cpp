/*
 * Checks the detection unit against a literal reference implementation: both get the same capture
 * and background, and their pictures must match byte for byte and their finds in number and order.
 * Test pairs come from the sample maps or from small builders that choose the difference pixel by
 * pixel. The run helpers take a pair through one of the unit's entry points into an Outcome, and
 * sameOutcome() compares it with the Outcome of runReference(). Data slots aim their rows at the
 * bounds of the rules: colour limits, window counts, picture edges, band edges, pixel formats and
 * unequal sizes. The remaining tests cover state that outlives one call, namely the reused
 * workspace, reserved memory, forced shortages and the sharing of the capture's pixels.
 */
#include "core/bands.h"
#include "core/detection.h"
#include "core/simd/kernels.h"
#include "memory/shortage.h"
#include "reference/reference.h"
#include "support/samplemaps.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <future>
#include <optional>
#include <random>
#include <tuple>

using samples::Content;

// Qt Test keeps column values in QVariant, so a type used in addColumn() and QFETCH must be a
// metatype. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(samples::Pair)

namespace {

// Everything one run produces, in the shape sameOutcome() compares. `screen` starts as an
// implicitly shared copy of the capture, so marks painted on it detach it and the caller's picture
// stays clean for the next run. `difference` stays null for a run that makes none.
struct Outcome
{
    QImage difference;
    QImage screen;
    QList<QPoint> finds;
};

// Counts the toolkit's messages while it lives, and keeps them from the test
// log.
class MessageCounter
{
public:
    // Handlers nest: each counter puts back the one it found, so counters must end in the reverse
    // order of their start, which scopes ensure.
    MessageCounter() { previous = qInstallMessageHandler(&MessageCounter::handle); }
    ~MessageCounter() { qInstallMessageHandler(previous); }
    int count() const { return messages; }

private:
    // qInstallMessageHandler() takes a plain function pointer, so the handler is static and so is
    // the count. All counters therefore share one total, including those inside runReference().
    static void handle(QtMsgType, const QMessageLogContext &, const QString &) { ++messages; }
    static inline int messages = 0;
    QtMessageHandler previous = nullptr;

public:
    // Creating a counter does not zero the shared total, so a test calls this after construction
    // and before the code it measures.
    static void reset() { messages = 0; }
};

// The difference takes the capture's size, as the window gives it, unless
// `size` says otherwise.
Outcome runFast(const QImage &screen, const QImage &background, int greenThreshold,
                int brightThreshold, detection::ScanWorkspace &workspace, QSize size = QSize())
{
    Outcome out{QImage(), screen, {}};
    // A default QSize is -1 by -1 and thus invalid, which selects detect() in one call. A valid
    // size takes the two passes separately, the way to get a difference larger than the capture.
    if (!size.isValid()) {
        out.finds = detection::detect(out.screen, background, out.difference, workspace,
                                      greenThreshold, brightThreshold);
        return out;
    }
    // The order matters: the picture must have its size before pass 1 fills it, and pass 2 scans
    // what pass 1 wrote. Both passes get the same workspace, through which pass 1 hands its
    // classes on.
    detection::prepareDifference(out.difference, size);
    detection::differencePass(screen, background, out.difference, workspace);
    out.finds = detection::scanPass(out.difference, out.screen, greenThreshold, brightThreshold,
                                    workspace);
    return out;
}

// Runs with a workspace of its own, so nothing left from an earlier run can influence the result.
// Tests about reuse or reservation call the overload above with their own workspace.
Outcome runFast(const QImage &screen, const QImage &background,
                int greenThreshold = detection::greenThreshold,
                int brightThreshold = detection::brightThreshold, QSize size = QSize())
{
    detection::ScanWorkspace workspace;
    return runFast(screen, background, greenThreshold, brightThreshold, workspace, size);
}

// detectFinds(), which makes no difference picture.
Outcome runWithoutDifference(const QImage &screen, const QImage &background,
                             int greenThreshold = detection::greenThreshold,
                             int brightThreshold = detection::brightThreshold)
{
    // The difference stays null here, so the result must be compared with `withDifference` set to
    // false.
    Outcome out{QImage(), screen, {}};
    detection::ScanWorkspace workspace;
    out.finds = detection::detectFinds(out.screen, background, workspace, greenThreshold,
                                       brightThreshold);
    return out;
}

// detectOverBackground(), on a copy of the background that nothing else
// shares; `inPlace` tells whether the difference took the copy's memory.
Outcome runOverBackground(const QImage &screen, const QImage &background, bool *inPlace = nullptr,
                          int greenThreshold = detection::greenThreshold,
                          int brightThreshold = detection::brightThreshold)
{
    // copy() gives the difference sole ownership of its pixels. Were they shared with
    // `background`, the first write would detach them, the address would change and the caller
    // would be told the memory was not taken.
    Outcome out{background.copy(), screen, {}};
    // constBits() reads the address without detaching. The pointer is only compared later and
    // never followed.
    const uchar *memory = out.difference.constBits();
    detection::ScanWorkspace workspace;
    out.finds = detection::detectOverBackground(out.screen, out.difference, workspace,
                                                greenThreshold, brightThreshold);
    if (inPlace)
        *inPlace = out.difference.constBits() == memory;
    return out;
}

Outcome runReference(const QImage &screen, const QImage &background,
                     int greenThreshold = detection::greenThreshold,
                     int brightThreshold = detection::brightThreshold, QSize size = QSize())
{
    // Reads outside a smaller picture warn once per pixel; that is the
    // rules' behaviour, not the unit's, so it stays out of the log.
    MessageCounter quiet;
    // QImage leaves new pixels uninitialised, so the byte comparison relies on the reference pass
    // writing every one of them. Without a valid `size` the difference has the capture's size, as
    // in runFast().
    Outcome out{QImage(size.isValid() ? size : screen.size(), QImage::Format_RGB32), screen, {}};
    reference::differencePass(screen, background, out.difference);
    out.finds = reference::scanPass(out.difference, out.screen, greenThreshold, brightThreshold);
    return out;
}

// First differing pixel as text, or empty when the pictures hold the same
// bytes.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    // The loops below use one width, height and depth for both pictures, so unequal shapes must be
    // turned away first.
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return QStringLiteral("size or format differs");
    // Only bytes that belong to pixels count; any padding at the end of a scan line is left out. A
    // 37 pixel row at 32 bits has 37 * 32 / 8 = 148 bytes. In RGB32 the unused fourth byte of each
    // pixel is compared too.
    const int bytes = actual.width() * actual.depth() / 8;
    for (int y = 0; y < actual.height(); ++y) {
        const uchar *a = actual.constScanLine(y);
        const uchar *e = expected.constScanLine(y);
        for (int i = 0; i < bytes; ++i) {
            if (a[i] != e[i]) {
                // Turns the byte index back into a column: byte 10 at 32 bits per pixel gives 10 *
                // 8 / 32 = 2, the third pixel.
                const int x = i * 8 / actual.depth();
                return QStringLiteral("first at (%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

QString saveBoth(const QString &what, const QImage &actual, const QImage &expected)
{
    QTemporaryDir folder;
    // Otherwise the folder would vanish when this function returns, and the paths in the log would
    // lead nowhere.
    folder.setAutoRemove(false);
    const QString actualPath = folder.filePath(what + QStringLiteral("-fast.png"));
    const QString expectedPath = folder.filePath(what + QStringLiteral("-reference.png"));
    actual.save(actualPath);
    expected.save(expectedPath);
    return actualPath + QStringLiteral(" and ") + expectedPath;
}

// The same finds and pictures; without the difference picture for a run of
// detectFinds().
bool sameOutcome(const Outcome &fast, const Outcome &literal, bool withDifference = true)
{
    // Checks the difference first, then the marked capture, then the finds, and stops at the first
    // mismatch. An error in pass 1 usually spoils what follows, so the earliest mismatch is the
    // one worth reading.
    for (const auto &[what, actual, expected] :
         {std::tuple{QStringLiteral("difference"), fast.difference, literal.difference},
          std::tuple{QStringLiteral("marked"), fast.screen, literal.screen}}) {
        // A run without a difference leaves a null picture, which would count as a size mismatch
        // against the reference.
        if (!withDifference && what == QLatin1String("difference"))
            continue;
        const QString mismatch = firstDifference(actual, expected);
        if (!mismatch.isEmpty()) {
            qWarning("%s picture differs, %s; saved %s", qPrintable(what), qPrintable(mismatch),
                     qPrintable(saveBoth(what, actual, expected)));
            return false;
        }
    }
    // List equality includes order and duplicates, so the unit has to report finds in the
    // reference's order even when bands run on several threads.
    if (fast.finds != literal.finds) {
        // At most the first eight finds of each list are printed, since a dense picture can have
        // very many.
        qWarning() << "finds differ:" << fast.finds.size() << "instead of" << literal.finds.size()
                   << fast.finds.mid(0, 8) << literal.finds.mid(0, 8);
        return false;
    }
    return true;
}

// Screen and background whose difference is `colour` wherever `where` says.
samples::Pair differencePair(QSize size, const std::function<QRgb(int x, int y)> &difference)
{
    // Over a black background the absolute difference equals the screen colour, so the wanted
    // difference can be written straight into the screen. This holds up to a blue of 250; above
    // that pass 1 turns the pixel black.
    samples::Pair pair{QImage(size, QImage::Format_RGB32), QImage(size, QImage::Format_RGB32)};
    pair.background.fill(qRgb(0, 0, 0));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            pair.screen.setPixel(x, y, difference(x, y) | 0xFF000000);
    return pair;
}

// Green 90 lies within the green range of 11 to 139 and above 60, so the pixel counts as green and
// as bright.
constexpr QRgb brightGreen = 0x005A00; // (0, 90, 0)
// Green 40 counts as green but does not reach the 61 needed for bright.
constexpr QRgb dimGreen = 0x002800; // (0, 40, 0)
// All three channels are 48. Green is not above red or blue, so the pixel is not green, however
// dark or light it is.
constexpr QRgb grey = 0x303030;

// A 10x10 window at (5, 5) whose first `green` pixels in column order are
// green, the first `bright` of them bright; the rest of the picture is grey.
samples::Pair countedWindow(int green, int bright, QRgb rest = grey)
{
    // With 71 green and 11 bright, indices 0 to 10 are bright and 11 to 70 dim; index 70 is column
    // 7, row 0, the pixel at (12, 5). Only the window at (5, 5) then passes: one step right loses
    // a full column and keeps 61 green, one step down loses 8 and keeps 63, and windows further
    // left or up start on grey.
    return differencePair(QSize(40, 40), [=](int x, int y) {
        const int wx = x - 5, wy = y - 5;
        if (wx < 0 || wy < 0 || wx >= 10 || wy >= 10)
            return grey;
        const int index = wx * 10 + wy;
        if (index < bright)
            return brightGreen;
        if (index < green)
            return dimGreen;
        // `rest` goes to the window's last pixel, (14, 14), which stays free as long as `green` is
        // at most 99. It places one special colour inside the window without changing the counts.
        return index == 99 ? rest : grey;
    });
}

// Mostly borderline windows: about 70 green pixels per window, about 10
// bright ones, a few blue-heavy and black ones.
samples::Pair randomPair(QSize size, quint32 seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same picture on every
    // platform and a failing row can be repeated. Adding or reordering a draw below changes all
    // the pictures built here.
    std::mt19937 random(seed);
    samples::Pair pair{QImage(size, QImage::Format_RGB32), QImage(size, QImage::Format_RGB32)};
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb background = random() | 0xFF000000;
            pair.background.setPixel(x, y, background);
            // Of 100 kinds, 10 get a green step of 61 to 139, the bright range, and 60 get 11 to
            // 60, green but not bright. The other 30 get any step from 0 to 255, so they fall on
            // both sides of the limits.
            const int kind = int(random() % 100);
            int dr = int(random() % 30), dg = 0, db = int(random() % 60);
            if (kind < 10)
                dg = 61 + int(random() % 79);
            else if (kind < 70)
                dg = 11 + int(random() % 50);
            else
                dg = int(random() % 256);
            if (kind >= 98)
                db = 251 + int(random() % 5);
            // Moves a channel by `d`, upwards if the result fits in a byte and otherwise
            // downwards: 100 moved by 10 gives 110, 250 moved by 10 gives 240. For steps up to 127
            // the absolute difference is `d` both ways, and both signs of the subtraction get
            // exercised.
            auto move = [](int c, int d) { return c + d <= 255 ? c + d : c - d; };
            pair.screen.setPixel(x, y,
                                 qRgb(move(qRed(background), dr), move(qGreen(background), dg),
                                      move(qBlue(background), db)));
        }
    }
    return pair;
}

QImage withAlpha(const QImage &image, QImage::Format format, quint32 seed)
{
    // Works through ARGB32 because its pixels can be edited as QRgb words. scanLine() detaches, so
    // `image` is left alone even if the conversion merely shared its data.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = (line[x] & 0x00FFFFFF) | (random() << 24);
    }
    // Alpha goes in before the last conversion, so a premultiplied target gets colours scaled by
    // their alpha, as real pictures of that format have.
    return out.convertToFormat(format);
}

// What a scene is known to find, besides agreeing with the reference: how
// many finds (-1 for any number) and places that must be among them.
struct Known
{
    // A negative count skips the count check in scenes(), which leaves the comparison with the
    // reference and the places in `among`.
    int count = -1;
    QList<QPoint> among;
};

} // namespace

// Stands after the unnamed namespace has closed, because the macro specialises a template at
// global scope.
Q_DECLARE_METATYPE(Known)

class tst_Detection : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before everything else. A slot ending in _data fills the
    // table for the test of the same name, which then runs once for each row.
    void initTestCase();
    void predicates_data();
    void predicates();
    void blueDifference_data();
    void blueDifference();
    void windowCounts_data();
    void windowCounts();
    void scenes_data();
    void scenes();
    void bandEdges_data();
    void bandEdges();
    void circlesClippedByEdges_data();
    void circlesClippedByEdges();
    void streamedRowsMatchPlainRows_data();
    void streamedRowsMatchPlainRows();
    void inputFormats_data();
    void inputFormats();
    void smallerPicture_data();
    void smallerPicture();
    void differenceEditedBetweenPasses();
    void workspaceReusedAcrossSizes();
    void reservedDifferenceTaken_data();
    void reservedDifferenceTaken();
    void captureUntouchedWithoutFinds();
    void resultsLineNamesTheWindowCentre();
};

// The suite runs once per kernel set; a run that asked for one must really
// use it, or the other sets would go untested.
void tst_Detection::initTestCase()
{
    using detection::simd::KernelSet;
    const QByteArray wanted = qgetenv("OSTREL_SIMD");
    const KernelSet used = detection::simd::kernels().set;
    qInfo("row kernels: %s", detection::simd::nameOf(used));
    // Without a request any set will do, and the line logged above tells which one was tested.
    if (wanted.isEmpty())
        return;
    for (KernelSet set : {KernelSet::Generic, KernelSet::Sse2, KernelSet::Avx2}) {
        if (wanted != detection::simd::nameOf(set))
            continue;
        // Skipping in initTestCase() keeps the whole suite from running, so a machine without the
        // set shows a skip and not a pass earned with other kernels.
        if (!detection::simd::machineHas(set))
            QSKIP("this processor or build has no such kernel set");
        // QCOMPARE on two C strings compares their text, not their addresses.
        QCOMPARE(detection::simd::nameOf(used), wanted.constData());
        return;
    }
    // Reached when the loop matched no name. A misspelt request thus fails instead of quietly
    // testing the default set.
    QFAIL("OSTREL_SIMD names no kernel set");
}

void tst_Detection::predicates_data()
{
    QTest::addColumn<QRgb>("difference");
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("bright");

    // The rows stand on both sides of each limit: blue at most 49, green above both red and blue,
    // green from 11 to 139, and bright from 61. The `bright` column means green and bright
    // together, so green 140 has false in both.
    QTest::newRow("blue 49 still green") << qRgb(10, 60, 49) << true << false;
    QTest::newRow("blue 50 too blue") << qRgb(10, 60, 50) << false << false;
    QTest::newRow("green not above blue") << qRgb(10, 40, 40) << false << false;
    QTest::newRow("green not above red") << qRgb(20, 20, 0) << false << false;
    QTest::newRow("green 10 too dark") << qRgb(0, 10, 0) << false << false;
    QTest::newRow("green 139 still green") << qRgb(0, 139, 0) << true << true;
    QTest::newRow("green 140 too light") << qRgb(0, 140, 0) << false << false;
    QTest::newRow("green 61 bright") << qRgb(0, 61, 0) << true << true;
    QTest::newRow("green 60 not bright") << qRgb(0, 60, 0) << true << false;
}

// The predicates, and pass 1's classes through a uniform difference: only a
// bright green area yields its one find.
void tst_Detection::predicates()
{
    QFETCH(QRgb, difference);
    QFETCH(bool, green);
    QFETCH(bool, bright);

    QCOMPARE(detection::isGreenDifference(qRed(difference), qGreen(difference), qBlue(difference)),
             green);
    // isBrightGreen() sees the green channel alone, so it is joined with the green verdict before
    // it is compared.
    QCOMPARE(green && detection::isBrightGreen(qGreen(difference)), bright);

    const samples::Pair pair = differencePair(QSize(37, 33), [=](int, int) { return difference; });
    const Outcome fast = runFast(pair.screen, pair.background);
    QVERIFY(sameOutcome(fast, runReference(pair.screen, pair.background)));
    // Positions end 20 pixels before the right and bottom edges: 37 by 33 leaves columns 0 to 16
    // and rows 0 to 12. Finds in solid green lie 20 apart, so a second one has no room and a
    // bright picture yields exactly (0, 0).
    QCOMPARE(fast.finds, bright ? QList<QPoint>{QPoint(0, 0)} : QList<QPoint>{});
}

void tst_Detection::blueDifference_data()
{
    QTest::addColumn<QRgb>("screen");
    QTest::addColumn<QRgb>("background");
    QTest::addColumn<QRgb>("difference");

    // A blue difference above 250 blackens the whole pixel, red and green included. Here 30 - 10,
    // 200 - 100 and 250 - 0 give (20, 100, 250), while one more blue gives (0, 0, 0). The downward
    // rows have the background brighter, so the limit applies to the absolute value: 253 - 3 is
    // 250 and stays.
    QTest::newRow("blue 250 keeps all three")
        << qRgb(30, 200, 250) << qRgb(10, 100, 0) << qRgb(20, 100, 250);
    QTest::newRow("blue 251 turns black")
        << qRgb(30, 200, 251) << qRgb(10, 100, 0) << qRgb(0, 0, 0);
    QTest::newRow("blue 255 downwards turns black")
        << qRgb(10, 100, 0) << qRgb(30, 200, 255) << qRgb(0, 0, 0);
    QTest::newRow("blue 250 downwards keeps all three")
        << qRgb(0, 0, 3) << qRgb(255, 255, 253) << qRgb(255, 255, 250);
}

void tst_Detection::blueDifference()
{
    QFETCH(QRgb, screen);
    QFETCH(QRgb, background);
    QFETCH(QRgb, difference);

    // Wide enough for the vector loop and its scalar tail.
    QImage screenImage(45, 23, QImage::Format_RGB32);
    QImage backgroundImage(45, 23, QImage::Format_RGB32);
    screenImage.fill(screen);
    backgroundImage.fill(background);
    const Outcome fast = runFast(screenImage, backgroundImage);
    QVERIFY(sameOutcome(fast, runReference(screenImage, backgroundImage)));
    // pixel() on RGB32 returns an opaque colour and qRgb() makes one, so the two compare equal
    // with alpha included.
    QCOMPARE(fast.difference.pixel(0, 0), difference);
    // The last pixel of the last row. 45 is no multiple of 4 or 8, so this one falls in the scalar
    // tail, whereas (0, 0) lies in the vector part.
    QCOMPARE(fast.difference.pixel(44, 22), difference);
}

void tst_Detection::windowCounts_data()
{
    QTest::addColumn<samples::Pair>("pair");
    QTest::addColumn<QList<QPoint>>("finds");

    const QList<QPoint> one{QPoint(5, 5)};
    // Both limits are strict. The three rows take (70, 11), (71, 11) and (71, 10) for green and
    // bright, and only the middle pair exceeds 70 and 10 together.
    QTest::newRow("70 green is not more than 70") << countedWindow(70, 11) << QList<QPoint>{};
    QTest::newRow("71 green with 11 bright is a find") << countedWindow(71, 11) << one;
    QTest::newRow("10 bright is not more than 10") << countedWindow(71, 10) << QList<QPoint>{};
    // 250 is the highest blue pass 1 lets through, so the scan must not take such a pixel for part
    // of an earlier square and reject the window.
    QTest::newRow("blue 250 in the window is no mark")
        << countedWindow(71, 11, qRgb(0, 0, 250)) << one;
    // The green block is 10 wide and 11 high without its corner (5, 5). The window at (5, 6) is
    // fully green, and the one at (6, 5) would have 90 green as well. That only (5, 6) is expected
    // shows positions are visited down each column before the next column starts.
    QTest::newRow("window with a grey start pixel is skipped") << differencePair(
        QSize(40, 40), [](int x, int y) {
            const bool inside = x >= 5 && y >= 5 && x < 15 && y < 16;
            return inside && !(x == 5 && y == 5) ? brightGreen : grey;
        }) << QList<QPoint>{QPoint(5, 6)};
}

void tst_Detection::windowCounts()
{
    QFETCH(samples::Pair, pair);
    QFETCH(QList<QPoint>, finds);

    const Outcome fast = runFast(pair.screen, pair.background);
    QVERIFY(sameOutcome(fast, runReference(pair.screen, pair.background)));
    QCOMPARE(fast.finds, finds);
}

// Rows whose Known is empty rest on the comparison with the reference alone; the others also state
// a result worked out by hand. The large dense row has 2080 * 2048 * 4 = 17,039,360 bytes of
// difference, just over the 16,777,216 of 16 MiB, so shrinking it would drop the streamed path
// from this test.
void tst_Detection::scenes_data()
{
    QTest::addColumn<samples::Pair>("pair");
    QTest::addColumn<int>("greenThreshold");
    QTest::addColumn<int>("brightThreshold");
    QTest::addColumn<Known>("known");

    const int g = detection::greenThreshold, b = detection::brightThreshold;
    auto area = [](QSize size, QRect rect) {
        return differencePair(
            size, [=](int x, int y) { return rect.contains(x, y) ? brightGreen : grey; });
    };
    QTest::newRow("equal pictures")
        << samples::makePair(Content::Equal, {97, 83}, 1) << g << b << Known();
    // Finds 20 apart start at offsets 0, 20 and 40 in each direction, and a window at 40 still
    // ends within the 50 pixels: 3 * 3 = 9.
    QTest::newRow("50 by 50 green area")
        << area({90, 80}, {13, 17, 50, 50}) << g << b << Known{9, {}};
    QTest::newRow("find at the top-left corner")
        << area({60, 60}, {0, 0, 12, 12}) << g << b << Known{1, {QPoint(0, 0)}};
    // 77 - 21 = 56 and 61 - 21 = 40 are the last column and row that hold a position, so the find
    // there tests the upper ends of both loops.
    QTest::newRow("finds at the right and bottom edges")
        << area({77, 61}, {56, 40, 21, 21}) << g << b << Known{-1, {QPoint(56, 40)}};
    // A position needs more than 20 pixels to the edge in both directions, so a width or height of
    // 20 leaves none, even though a 10 by 10 window would fit.
    QTest::newRow("20 by 20 visits nothing") << area({20, 20}, {0, 0, 20, 20}) << g << b << Known();
    QTest::newRow("20 wide visits nothing") << area({20, 60}, {0, 0, 20, 60}) << g << b << Known();
    QTest::newRow("20 high visits nothing") << area({60, 20}, {0, 0, 60, 20}) << g << b << Known();
    QTest::newRow("smaller than the window") << area({7, 5}, {0, 0, 7, 5}) << g << b << Known();
    QTest::newRow("21 by 21 has one position")
        << area({21, 21}, {0, 0, 21, 21}) << g << b << Known();
    QTest::newRow("typical map") << samples::makePair(Content::Typical, {643, 487}, 3) << g << b
                                 << Known();
    QTest::newRow("typical map of odd size")
        << samples::makePair(Content::Typical, {301, 179}, 4) << g << b << Known();
    QTest::newRow("whole capture green")
        << samples::makePair(Content::AllGreen, {259, 143}, 5) << g << b << Known();
    QTest::newRow("green but never bright")
        << samples::makePair(Content::NeverBright, {211, 97}, 6) << g << b << Known();
    QTest::newRow("circles far to the right")
        << samples::makePair(Content::AllGreen, {3900, 43}, 7) << g << b << Known();
    // Over 16 MiB of difference: pass 1 and the squares stream their pixels.
    QTest::newRow("dense capture larger than the cache")
        << samples::makePair(Content::AllGreen, {2080, 2048}, 8) << g << b << Known();
    // Each 10 by 10 window holds exactly 50 bright pixels, short of the more than 70 green it
    // needs, so many windows are counted and none passes.
    QTest::newRow("pixel checkerboard")
        << differencePair({83, 71}, [](int x, int y) { return (x + y) % 2 ? brightGreen : grey; })
        << g << b << Known();
    // Both colours count as green, so a window always has its 100 green and the bright count alone
    // decides. At (0, 0) two blocks of 3 by 7 are bright, 42 pixels in all.
    QTest::newRow("7-pixel checkerboard") << differencePair({150, 130}, [](int x, int y) {
        return (x / 7 + y / 7) % 2 ? brightGreen : dimGreen;
    }) << g << b << Known();
    // The widths 128 to 131 end 0, 1, 2 and 3 pixels past a multiple of eight, which varies the
    // tail of the row kernels. The casts keep the sizes signed, as the braces would refuse an
    // unsigned value.
    for (quint32 seed : {11u, 12u, 13u, 14u})
        QTest::addRow("random borderline windows, seed %u", seed)
            << randomPair({117 + int(seed), 90 - int(seed)}, seed) << 30 << 2 << Known();
    // More than 99 of 100 pixels means all of them.
    QTest::newRow("threshold 99 needs a full window")
        << randomPair({130, 70}, 21) << 99 << 0 << Known();
    QTest::newRow("threshold 100 can never pass")
        << samples::makePair(Content::AllGreen, {70, 50}, 22) << 100 << b << Known();
    QTest::newRow("zero thresholds need a green and a bright pixel")
        << randomPair({90, 60}, 23) << 0 << 0 << Known();
    // A green count of 0 already exceeds -5, so the green count can no longer reject a window.
    QTest::newRow("negative green threshold") << randomPair({90, 60}, 24) << -5 << b << Known();
    QTest::newRow("negative thresholds accept unexamined windows")
        << samples::makePair(Content::Typical, {45, 33}, 25) << -1 << -1 << Known();
}

void tst_Detection::scenes()
{
    QFETCH(samples::Pair, pair);
    QFETCH(int, greenThreshold);
    QFETCH(int, brightThreshold);
    QFETCH(Known, known);

    const Outcome fast = runFast(pair.screen, pair.background, greenThreshold, brightThreshold);
    const Outcome literal
        = runReference(pair.screen, pair.background, greenThreshold, brightThreshold);
    QVERIFY(sameOutcome(fast, literal));
    // The same reference result serves all three entry points, which must agree whether they keep
    // a difference, make none or write it over the background.
    QVERIFY(sameOutcome(
        runWithoutDifference(pair.screen, pair.background, greenThreshold, brightThreshold),
        literal, false));
    bool inPlace = false;
    QVERIFY(sameOutcome(
        runOverBackground(pair.screen, pair.background, &inPlace, greenThreshold, brightThreshold),
        literal));
    // Both pictures of every scene have the same size, so the difference is expected to fit into
    // the background's own memory. Without this check a silent fall back to new memory would go
    // unnoticed.
    QVERIFY(inPlace);
    if (known.count >= 0)
        QCOMPARE(fast.finds.size(), known.count);
    for (const QPoint &find : known.among)
        QVERIFY2(fast.finds.contains(find),
                 qPrintable(QStringLiteral("no find at %1 %2").arg(find.x()).arg(find.y())));
}

// Bands of 64 rows even on small pictures, so finds, windows and circles
// meet band edges; with no thread to start, the caller does every band.
void tst_Detection::bandEdges_data()
{
    QTest::addColumn<samples::Pair>("pair");
    QTest::addColumn<bool>("threads");

    auto area = [](QSize size, QRect rect) {
        return differencePair(
            size, [=](int x, int y) { return rect.contains(x, y) ? brightGreen : grey; });
    };
    for (bool threads : {true, false}) {
        const char *how = threads ? "on threads" : "without threads";
        // Bands of 64 rows meet at rows 64 and 128, and the area covers rows 50 to 139.
        QTest::addRow("finds straddling two band edges, %s", how)
            << area({120, 200}, {30, 50, 40, 90}) << threads;
        // The area covers rows 56 to 67, so a window starting at row 56 ends at row 65, on the
        // first two rows of the next band.
        QTest::addRow("windows ending on a band's first rows, %s", how)
            << area({90, 150}, {10, 56, 30, 12}) << threads;
        // 143 rows: the last band of 15 rows holds no positions.
        QTest::addRow("circles across every edge, %s", how)
            << samples::makePair(Content::AllGreen, {259, 143}, 31) << threads;
        // 232 rows: the last band of 40 rows ends 20 rows after its positions.
        QTest::addRow("short last band, %s", how) << area({101, 232}, {5, 170, 60, 62}) << threads;
        // 197 rows give three full bands and a last one of 5 rows, too short to hold a window.
        QTest::addRow("borderline windows across edges, %s", how)
            << randomPair({150, 197}, 33) << threads;
        // The background ends at row 120, inside the second band, so the third band, from row 128
        // on, has no background row at all.
        QTest::addRow("smaller background across edges, %s", how)
            << samples::Pair{samples::makePair(Content::AllGreen, {201, 150}, 34).screen,
                             samples::makePair(Content::AllGreen, {150, 120}, 34).background}
            << threads;
    }
    // Over 16 MiB: the bands stream their pixels, and detectOverBackground
    // overwrites the rows the band above still has to read.
    QTest::newRow("dense capture larger than the cache, in 32 bands")
        << samples::makePair(Content::AllGreen, {2080, 2048}, 35) << true;
}

void tst_Detection::bandEdges()
{
    QFETCH(samples::Pair, pair);
    QFETCH(bool, threads);

    // Taken before bands and shortages are forced, so the expected result comes from an ordinary
    // run.
    const Outcome literal = runReference(pair.screen, pair.background);
    const detection::ForcedBandRows bands(64);
    // Declared outside the `if` so that the shortage lasts for all three runs below and ends with
    // the test function. An empty optional forces nothing.
    std::optional<memory::ForcedShortage> noThreads;
    if (!threads)
        noThreads.emplace(memory::Need::Thread);
    // Two empty results would agree without testing any band edge.
    QVERIFY(!literal.finds.isEmpty());
    QVERIFY(sameOutcome(runFast(pair.screen, pair.background), literal));
    QVERIFY(sameOutcome(runWithoutDifference(pair.screen, pair.background), literal, false));
    bool inPlace = false;
    QVERIFY(sameOutcome(runOverBackground(pair.screen, pair.background, &inPlace), literal));
    // A background smaller than the capture cannot hold a difference of the capture's size, so its
    // memory must not be taken.
    QCOMPARE(inPlace, pair.screen.size() == pair.background.size());
}

void tst_Detection::circlesClippedByEdges_data()
{
    QTest::addColumn<QList<samples::Pair>>("pairs");

    // A green area from (k, k) on: the first find sits k pixels from the
    // left and top edges.
    QList<samples::Pair> leftAndTop, rightAndBottom;
    // 21 distances go into one row. With 64 pixels, positions reach column and row 43, so the find
    // at (20, 20) still fits.
    for (int k = 0; k <= 20; ++k) {
        leftAndTop << differencePair(
            QSize(64, 64), [=](int x, int y) { return x >= k && y >= k ? brightGreen : grey; });
    }
    // Finds at 0 and 20 on pictures of growing size: the second circle
    // ends beyond, at and inside the right and bottom edges.
    for (int size = 41; size <= 70; ++size)
        rightAndBottom << samples::makePair(Content::AllGreen, QSize(size, size + 3), size);
    QTest::newRow("left and top edges") << leftAndTop;
    QTest::newRow("right and bottom edges") << rightAndBottom;
}

// Circles are clipped exactly as the painter clips them, at every distance.
void tst_Detection::circlesClippedByEdges()
{
    QFETCH(QList<samples::Pair>, pairs);

    for (const samples::Pair &pair : pairs) {
        const Outcome fast = runFast(pair.screen, pair.background);
        // Makes sure there are circles to compare; the message below also calls first(), which
        // needs a list that is not empty.
        QVERIFY(!fast.finds.isEmpty());
        QVERIFY2(sameOutcome(fast, runReference(pair.screen, pair.background)),
                 qPrintable(QStringLiteral("first find at (%1, %2) on %3x%4")
                                .arg(fast.finds.first().x())
                                .arg(fast.finds.first().y())
                                .arg(pair.screen.width())
                                .arg(pair.screen.height())));
    }
}

void tst_Detection::streamedRowsMatchPlainRows_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("offset"); // pixels past a cache line's start

    // A cache line of 64 bytes holds 16 pixels. Offset 1 breaks vector alignment altogether, while
    // offset 4 is 16 bytes, aligned for a 16 byte vector but not for one of 32. Seven pixels fit
    // no vector of eight.
    QTest::newRow("row at a cache line") << 1000 << 0;
    QTest::newRow("row one pixel past a cache line") << 1000 << 1;
    QTest::newRow("row four pixels past a cache line") << 997 << 4;
    QTest::newRow("row shorter than a vector") << 7 << 0;
}

// The streamed kernels write what the plain ones write, wherever the row
// lies; the scenes prove the plain ones against the rules.
void tst_Detection::streamedRowsMatchPlainRows()
{
    QFETCH(int, width);
    QFETCH(int, offset);

    const detection::simd::Kernels &kernels = detection::simd::kernels();
    std::mt19937 random(quint32(width * 64 + offset));
    // Returns a pointer into `storage`, so the vector must stay alive and keep its size while the
    // row is used.
    auto rowAt = [&](std::vector<QRgb> &storage) {
        storage.assign(size_t(width) + 32, 0);
        auto at = reinterpret_cast<quintptr>(storage.data());
        // Rounds the address up to a multiple of 64: 100 becomes 163 / 64 * 64 = 128. This skips
        // at most 15 pixels and the largest offset adds 4, so 19 of the 32 spare pixels are
        // enough.
        return reinterpret_cast<QRgb *>((at + 63) / 64 * 64) + offset;
    };
    const size_t length = size_t(width);
    std::vector<QRgb> screen(length), background(length);
    for (int x = 0; x < width; ++x) {
        background[size_t(x)] = random();
        // Mostly green differences, so the classes vary too.
        screen[size_t(x)] = x % 3 ? random() : background[size_t(x)] + 0x2000 * (random() % 8);
    }
    std::vector<QRgb> plainStorage, streamedStorage;
    QRgb *plain = rowAt(plainStorage);
    QRgb *streamed = rowAt(streamedStorage);
    std::vector<quint8> plainClasses(length), streamedClasses(length);
    const quint8 plainAny = kernels.differenceRow(screen.data(), background.data(), plain,
                                                  plainClasses.data(), width);
    const quint8 streamedAny = kernels.streamedDifferenceRow(
        screen.data(), background.data(), streamed, streamedClasses.data(), width);
    // Streamed stores are weakly ordered, so the fence stands between writing them and reading the
    // rows back.
    kernels.fenceStreams();
    QCOMPARE(streamedAny, plainAny);
    QVERIFY(std::equal(plain, plain + width, streamed));
    QCOMPARE(streamedClasses, plainClasses);

    // Sparse bits, words that are all set but for a few, and all set.
    const int words = (width + 2 * 64) / 64 + 1;
    // Clears up to `holes` bits in each full word. Draws may repeat, so 40 leaves at least 24 bits
    // set, and 0 leaves the word full, a case a kernel may treat apart.
    for (int holes : {40, 3, 0}) {
        std::vector<quint64> plainBits(words), streamedBits;
        for (quint64 &word : plainBits) {
            word = ~quint64(0);
            for (int i = 0; i < holes; ++i)
                word &= ~(quint64(1) << (random() % 64));
        }
        // Each kernel needs its own copy because painting uses the bits up.
        streamedBits = plainBits;
        // Both rows start again from the same colours; otherwise paint from the previous round
        // would hide pixels this round failed to set.
        std::copy(screen.begin(), screen.end(), plain);
        std::copy(screen.begin(), screen.end(), streamed);
        kernels.paintRow(plain, width, plainBits.data(), words, detection::squareColour);
        kernels.streamedPaintRow(streamed, width, streamedBits.data(), words,
                                 detection::squareColour);
        kernels.fenceStreams();
        QVERIFY2(std::equal(plain, plain + width, streamed), qPrintable(QString::number(holes)));
        // Painting must leave the words cleared, ready for the next use. The line after extends
        // this to the plain kernel by comparing it with the streamed one.
        QCOMPARE(streamedBits, std::vector<quint64>(words, 0));
        QCOMPARE(plainBits, streamedBits);
    }
}

void tst_Detection::inputFormats_data()
{
    QTest::addColumn<samples::Pair>("pair");

    const samples::Pair typical = samples::makePair(Content::Typical, {311, 205}, 31);
    const samples::Pair random = randomPair({97, 61}, 32);
    using F = QImage::Format;
    for (const auto &[name, format] :
         {std::pair{"ARGB32", F::Format_ARGB32},
          std::pair{"ARGB32 premultiplied", F::Format_ARGB32_Premultiplied},
          std::pair{"RGBA64", F::Format_RGBA64},
          std::pair{"RGBA8888 premultiplied", F::Format_RGBA8888_Premultiplied}}) {
        // Alpha is varied on one side at a time, so a failing row tells which of the two pictures
        // was misread.
        QTest::addRow("%s screen with random alpha", name)
            << samples::Pair{withAlpha(typical.screen, format, 1), typical.background};
        QTest::addRow("%s background with random alpha", name)
            << samples::Pair{random.screen, withAlpha(random.background, format, 2)};
    }
    QTest::newRow("RGB16 capture and background")
        << samples::Pair{typical.screen.convertToFormat(F::Format_RGB16),
                         typical.background.convertToFormat(F::Format_RGB16)};
    QTest::newRow("RGB888 background")
        << samples::Pair{random.screen, random.background.convertToFormat(F::Format_RGB888)};
    QTest::newRow("indexed background")
        << samples::Pair{typical.screen, typical.background.convertToFormat(F::Format_Indexed8)};
    QTest::newRow("grey background")
        << samples::Pair{random.screen, random.background.convertToFormat(F::Format_Grayscale8)};
}

// Pixels read as QImage::pixel reads them, whatever the format.
void tst_Detection::inputFormats()
{
    QFETCH(samples::Pair, pair);

    // The reference defines what each format's pixels mean here, so the same outcome is expected
    // of all three entry points, whether they read the picture directly or convert it.
    const Outcome literal = runReference(pair.screen, pair.background);
    QVERIFY(sameOutcome(runFast(pair.screen, pair.background), literal));
    QVERIFY(sameOutcome(runWithoutDifference(pair.screen, pair.background), literal, false));
    // Over a background read as it is, in its own memory; over any other, in new memory.
    bool inPlace = false;
    QVERIFY(sameOutcome(runOverBackground(pair.screen, pair.background, &inPlace), literal));
    const QImage::Format format = pair.background.format();
    // These three formats hold one 32-bit word per pixel, laid out like the difference, so the
    // background's memory can take it. The others differ in pixel size or layout.
    QCOMPARE(inPlace,
             format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
                 || format == QImage::Format_ARGB32_Premultiplied);
}

void tst_Detection::smallerPicture_data()
{
    QTest::addColumn<QSize>("backgroundSize");

    QTest::newRow("narrower background") << QSize(150, 120);
    QTest::newRow("lower background") << QSize(201, 70);
    QTest::newRow("smaller in both directions") << QSize(33, 17);
    QTest::newRow("no background at all") << QSize(0, 0);
}

// Outside a smaller picture every pixel reads as 12345, without a warning.
void tst_Detection::smallerPicture()
{
    QFETCH(QSize, backgroundSize);

    const samples::Pair pair = samples::makePair(Content::AllGreen, {201, 120}, 41);
    const QImage background = pair.background.copy(QRect(QPoint(0, 0), backgroundSize));
    Outcome fast;
    {
        MessageCounter counter;
        // The total is shared and may hold messages from earlier rows, whose reference runs warn
        // for each outside pixel.
        MessageCounter::reset();
        fast = runFast(pair.screen, background);
        // Checked while the counter lives. The comparisons wait until it is gone, because
        // sameOutcome() explains a mismatch through qWarning(), which the counter would swallow.
        QCOMPARE(counter.count(), 0);
    }
    const Outcome literal = runReference(pair.screen, background);
    QVERIFY(sameOutcome(fast, literal));
    // As a colour 12345 is 0x3039, that is red 0, green 48 and blue 57, so the area outside is not
    // the same as a black background. The other two entry points must treat it alike.
    QVERIFY(sameOutcome(runWithoutDifference(pair.screen, background), literal, false));
    QVERIFY(sameOutcome(runOverBackground(pair.screen, background), literal));
    // Also with the capture as the smaller picture.
    const int g = detection::greenThreshold, b = detection::brightThreshold;
    {
        MessageCounter counter;
        MessageCounter::reset();
        // The roles are swapped here. The size is passed because the difference would otherwise
        // shrink to the capture, leaving nothing outside it to read.
        fast = runFast(background, pair.screen, g, b, pair.screen.size());
        QCOMPARE(counter.count(), 0);
    }
    QVERIFY(sameOutcome(fast, runReference(background, pair.screen, g, b, pair.screen.size())));
}

// Classes kept by pass 1 must not be used for a picture changed since, nor
// for one that already carries squares.
void tst_Detection::differenceEditedBetweenPasses()
{
    const samples::Pair pair = samples::makePair(Content::Typical, {240, 180}, 51);
    detection::ScanWorkspace workspace;
    Outcome fast{QImage(), pair.screen, {}};
    detection::prepareDifference(fast.difference, pair.screen.size());
    detection::differencePass(pair.screen, pair.background, fast.difference, workspace);
    // Starts from the unit's own pass 1 result, so only pass 2 is under test. The deep copy keeps
    // the edit and the squares of one side out of the other.
    Outcome literal{fast.difference.copy(), pair.screen, {}};

    // Both pictures get the same bright block. The painter ends with each turn of the loop, so the
    // drawing is complete before any scan reads it.
    for (QImage *difference : {&fast.difference, &literal.difference}) {
        QPainter painter(difference);
        painter.fillRect(100, 100, 30, 30, QColor::fromRgb(brightGreen));
    }
    // The workspace still holds classes from before the edit. A scan that trusted them would miss
    // the new block, and the finds would differ.
    fast.finds = detection::scanPass(fast.difference, fast.screen, detection::greenThreshold,
                                     detection::brightThreshold, workspace);
    literal.finds = reference::scanPass(literal.difference, literal.screen,
                                        detection::greenThreshold, detection::brightThreshold);
    QVERIFY(sameOutcome(fast, literal));

    // A second scan over the marked picture meets the first scan's squares.
    fast.finds = detection::scanPass(fast.difference, fast.screen, 40, 5, workspace);
    // The lower thresholds, 40 and 5, let more windows qualify than the first scan did, so the old
    // squares must be what rejects those that touch them.
    literal.finds = reference::scanPass(literal.difference, literal.screen, 40, 5);
    QVERIFY(sameOutcome(fast, literal));
}

void tst_Detection::workspaceReusedAcrossSizes()
{
    // One workspace serves all the runs, so each meets what the previous one left behind. The
    // order is part of the test: the same size again, then narrower and taller, then wide and low,
    // then far larger.
    detection::ScanWorkspace workspace;
    // A workspace reserved ahead, as the window does at start-up, for the
    // run's size or another one.
    const struct
    {
        Content content;
        QSize size;
        QSize reserved;
    } runs[] = {{Content::AllGreen, {200, 150}, {200, 150}},
                {Content::Typical, {200, 150}, {}},
                {Content::AllGreen, {97, 210}, {330, 90}},
                {Content::NeverBright, {97, 210}, {}},
                {Content::AllGreen, {330, 90}, {}},
                {Content::Typical, {1500, 1400}, {1500, 1400}}};
    for (const auto &run : runs) {
        // Runs with a default QSize skip the reservation and have to manage with whatever the
        // workspace already holds.
        if (run.reserved.isValid())
            workspace.reserve(run.reserved);
        const samples::Pair pair = samples::makePair(run.content, run.size, 61);
        QVERIFY(sameOutcome(runFast(pair.screen, pair.background, detection::greenThreshold,
                                    detection::brightThreshold, workspace),
                            runReference(pair.screen, pair.background)));
    }
}

void tst_Detection::reservedDifferenceTaken_data()
{
    QTest::addColumn<QSize>("reserved");
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<bool>("threadsShort");
    // `runs` is the expected result: true if detection succeeds without new pictures, false if it
    // must throw. Only a difference of exactly the capture's size is expected to help.
    QTest::addColumn<bool>("runs");

    const QSize capture(200, 150);
    QTest::newRow("reserved for the capture") << capture << false << false << true;
    QTest::newRow("reserved ahead on a thread") << capture << true << false << true;
    QTest::newRow("no thread to reserve ahead on") << capture << true << true << false;
    QTest::newRow("reserved for another size") << QSize(330, 90) << false << false << false;
    QTest::newRow("nothing reserved") << QSize() << false << false << false;
}

// While no picture can be made, a run has only the difference reserve()
// made; without it, it says so before it paints anything.
void tst_Detection::reservedDifferenceTaken()
{
    QFETCH(QSize, reserved);
    QFETCH(bool, ahead);
    QFETCH(bool, threadsShort);
    QFETCH(bool, runs);

    const samples::Pair pair = samples::makePair(Content::Typical, {200, 150}, 81);
    const Outcome literal = runReference(pair.screen, pair.background);
    // The capture must have finds, or the run that throws could not show that nothing had been
    // painted.
    QVERIFY(!literal.finds.isEmpty());
    detection::ScanWorkspace workspace;
    if (ahead) {
        // This shortage ends with the block, so it affects the reservation alone and not the
        // detection that follows.
        std::optional<memory::ForcedShortage> noThreads;
        if (threadsShort)
            noThreads.emplace(memory::Need::Thread);
        std::future<void> reserving = workspace.reserveAhead(reserved);
        // With no thread to be had, reserveAhead() hands back a future without state rather than
        // failing.
        QCOMPARE(reserving.valid(), !threadsShort);
        // get() on an invalid future is undefined. On a valid one it waits, so the workspace is
        // not used while another thread still fills it, and it passes on any exception.
        if (reserving.valid())
            reserving.get();
    } else if (reserved.isValid()) {
        workspace.reserve(reserved);
    }

    // Forced only now, after the reference and the reservation have made their pictures, and in
    // force until the function ends.
    const memory::ForcedShortage noPictures(memory::Need::Picture);
    if (runs) {
        QVERIFY(sameOutcome(runFast(pair.screen, pair.background, detection::greenThreshold,
                                    detection::brightThreshold, workspace),
                            literal));
    } else {
        // Built by hand because runFast() would lose its Outcome when the exception leaves it, and
        // the state after the throw is what matters here.
        Outcome out{QImage(), pair.screen, {}};
        QVERIFY_THROWS_EXCEPTION(
            std::bad_alloc,
            detection::detect(out.screen, pair.background, out.difference, workspace));
        QCOMPARE(out.screen, pair.screen);
        QVERIFY(out.difference.isNull());
    }
}

// Without a find the capture is not even detached, and a missing capture
// does not stop the squares.
void tst_Detection::captureUntouchedWithoutFinds()
{
    const samples::Pair pair = samples::makePair(Content::NeverBright, {300, 200}, 71);
    QImage screen = pair.screen;
    // A second owner of the pixels: any write access to `screen` would detach it and move it to
    // another address, even if no colour changed.
    const QImage shared = screen;
    QImage difference;
    detection::ScanWorkspace workspace;
    QVERIFY(detection::detect(screen, pair.background, difference, workspace).isEmpty());
    QCOMPARE(screen.constBits(), shared.constBits());

    const samples::Pair green = samples::makePair(Content::AllGreen, {60, 50}, 72);
    QImage none;
    // The picture and workspace come from the larger run above, so they are first fitted to 60 by
    // 50.
    detection::prepareDifference(difference, green.screen.size());
    detection::differencePass(green.screen, green.background, difference, workspace);
    MessageCounter counter;
    MessageCounter::reset();
    // Positions cover columns 0 to 39 and rows 0 to 29, so finds sit at 0 and 20 in both
    // directions: 2 * 2 = 4.
    QCOMPARE(detection::scanPass(difference, none, detection::greenThreshold,
                                 detection::brightThreshold, workspace)
                 .size(),
             4);
    // Starting a painter on a null picture makes Qt print a warning, so silence shows that no
    // circle was attempted.
    QCOMPARE(counter.count(), 0);
    // The first find is at (0, 0), so its square must colour that pixel of the difference although
    // there is no capture to mark.
    QCOMPARE(difference.pixel(0, 0), detection::squareColour);
}

void tst_Detection::resultsLineNamesTheWindowCentre()
{
    // The line names the find plus 5 in each direction, half the window of ten: 3814 + 5 = 3819
    // and 2133 + 5 = 2138. The newline belongs to the result.
    QCOMPARE(detection::resultsLine(QPoint(0, 0)), QByteArray("Found something near 5 5\n"));
    QCOMPARE(detection::resultsLine(QPoint(3814, 2133)),
             QByteArray("Found something near 3819 2138\n"));
}

// Creates only a QCoreApplication, so the tests need no display; QImage, and QPainter drawing on
// one, work without a GUI application. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Detection)
#include "tst_detection.moc"
