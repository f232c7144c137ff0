// Which source captures in which session, the hand-over to the portal when
// the compositor's copies go, and the compositor's pixels as the finder
// reads them; no compositor needed.
#include "capture/fallbacksource.h"
#include "capture/screencopypixels.h"
#include "capture/screencopysource.h"
#include "capture/session.h"

#include <QtTest>

#include <cstring>
#include <deque>

namespace {

// A source that answers each grab as told: a picture of its colour, a
// failure, or a failure after which it is gone.
class ScriptedSource : public ScreenSource
{
public:
    enum class Answer { Picture, Failure, Gone };

    // The counter is the test's own variable, because the source is handed over to a
    // FallbackSource and can't be looked into afterwards. It has to outlive the source.
    ScriptedSource(QRgb colour, std::deque<Answer> answers, int *grabs)
        : colour(colour), answers(std::move(answers)), grabs(grabs)
    { }

    // Each call is counted, then takes one answer off the front of the script. Once the script is
    // used up every further grab is a picture, so an empty script is a source that works from the
    // start, and a script of one Failure fails once and then recovers.
    QPixmap grab(QScreen *) override
    {
        ++*grabs;
        const Answer answer = answers.empty() ? Answer::Picture : answers.front();
        if (!answers.empty())
            answers.pop_front();
        // Set anew on each grab, so gone() speaks of the latest answer alone.
        isGone = answer == Answer::Gone;
        // Failure and Gone both return a null picture and the same problem(); only gone() tells
        // them apart, and the hand-over hangs on that difference.
        if (answer != Answer::Picture)
            return {};
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(colour);
        return QPixmap::fromImage(image);
    }
    QString problem() const override { return QStringLiteral("scripted failure"); }
    bool gone() const override { return isGone; }

private:
    QRgb colour;
    std::deque<Answer> answers;
    int *grabs;
    bool isGone = false;
};

// Two different colours, so that the first pixel of a picture tells which source took it.
const QRgb copyColour = qRgb(10, 200, 30);
const QRgb portalColour = qRgb(200, 10, 30);

QRgb colourOf(const QPixmap &picture)
{
    // A null picture gives 0, which neither colour above can equal since qRgb sets the alpha byte
    // to 0xff. A failed grab therefore can't pass for a picture.
    return picture.isNull() ? 0 : picture.toImage().pixel(0, 0);
}

// The compositor's rows, two pixels wide with padding after each, from
// pixels given as the format's 32-bit words.
QByteArray rows(const QList<quint32> &pixels, int width, qsizetype stride)
{
    // The size of the list must be a multiple of the width, or the last pixels would land outside
    // the buffer. Every byte starts as 0x5a, so padding that a conversion writes over shows up
    // when whole buffers are compared.
    QByteArray bytes(stride * (pixels.size() / width), char(0x5a));
    // With a width of 2 and a stride of 16, pixel 3 is row 1, column 1, and goes to byte 1 * 16 +
    // 1 * 4 = 20.
    for (int i = 0; i < pixels.size(); ++i)
        std::memcpy(bytes.data() + (i / width) * stride + (i % width) * 4, &pixels[i], 4);
    return bytes;
}

} // namespace

// Lets the test tables carry these two types as columns and QFETCH read them back.
Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(CaptureBackend)

class tst_CaptureChoice : public QObject
{
    Q_OBJECT

private slots:
    void backendForTheSession_data();
    void backendForTheSession();
    void thePortalTakesOverOnceTheCopiesGo();
    void aFailedCopyIsSaidWithoutThePortal();
    void pixelsAsTheFinderReadsThem_data();
    void pixelsAsTheFinderReadsThem();
    void copiesTheFinderCanTake_data();
    void copiesTheFinderCanTake();
    void noCompositorNoCopies();
};

void tst_CaptureChoice::backendForTheSession_data()
{
    QTest::addColumn<Session>("session");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<CaptureBackend>("expected");
    // Copies are on offer here and still not used: on X11 the expected answer is Direct with or
    // without them.
    QTest::newRow("an X server of its own grabs itself")
        << Session::X11 << true << QString() << CaptureBackend::Direct;
    QTest::newRow("the portal setting does not leave X11")
        << Session::X11 << false << QStringLiteral("portal") << CaptureBackend::Direct;
    QTest::newRow("Windows grabs itself")
        << Session::Windows << false << QString() << CaptureBackend::Direct;
    QTest::newRow("wlroots copies on Wayland")
        << Session::Wayland << true << QString() << CaptureBackend::ScreenCopy;
    QTest::newRow("wlroots copies for the finder on XWayland")
        << Session::XWayland << true << QString() << CaptureBackend::ScreenCopy;
    QTest::newRow("no copies on Wayland: the portal")
        << Session::Wayland << false << QString() << CaptureBackend::Portal;
    QTest::newRow("no copies on XWayland: the portal, not the black X grab")
        << Session::XWayland << false << QString() << CaptureBackend::Portal;
    // Copies are on offer, so the setting alone accounts for the portal in this row.
    QTest::newRow("the player keeps to the portal")
        << Session::Wayland << true << QStringLiteral("portal") << CaptureBackend::Portal;
    // The same outcome as the XWayland row with an empty setting.
    QTest::newRow("an unknown setting changes nothing")
        << Session::XWayland << true << QStringLiteral("fast") << CaptureBackend::ScreenCopy;
}

void tst_CaptureChoice::backendForTheSession()
{
    QFETCH(Session, session);
    QFETCH(bool, offered);
    QFETCH(QString, setting);
    QFETCH(CaptureBackend, expected);
    QCOMPARE(captureBackend(session, offered, setting), expected);
}

void tst_CaptureChoice::thePortalTakesOverOnceTheCopiesGo()
{
    using Answer = ScriptedSource::Answer;
    // Three counts: grabs asked of the copies, grabs asked of the portal, and how often the portal
    // source was built.
    int copies = 0;
    int portals = 0;
    int made = 0;
    FallbackSource source(
        std::make_unique<ScriptedSource>(copyColour, std::deque{Answer::Picture, Answer::Gone},
                                         &copies),
        [&]() -> std::unique_ptr<ScreenSource> {
            // The portal comes as a function rather than a source, so the test can see when it is
            // built, and that this happens once.
            ++made;
            return std::make_unique<ScriptedSource>(portalColour, std::deque<Answer>{}, &portals);
        });
    QCOMPARE(colourOf(source.grab(nullptr)), copyColour);
    // While the copies work, the portal must not even be built.
    QCOMPARE(made, 0);
    // The grab the copies fail in is the portal's, and so is every later one.
    QCOMPARE(colourOf(source.grab(nullptr)), portalColour);
    QCOMPARE(colourOf(source.grab(nullptr)), portalColour);
    // The good grab and the one it went in; the third grab no longer asks the copies.
    QCOMPARE(copies, 2);
    // The second and third grabs, both served by the one portal source built for the second.
    QCOMPARE(portals, 2);
    QCOMPARE(made, 1);
    // The first source is gone, but the whole is not, as the portal still answers for it.
    QVERIFY(!source.gone());
}

void tst_CaptureChoice::aFailedCopyIsSaidWithoutThePortal()
{
    using Answer = ScriptedSource::Answer;
    int copies = 0;
    int made = 0;
    FallbackSource source(
        std::make_unique<ScriptedSource>(copyColour, std::deque{Answer::Failure}, &copies),
        [&]() -> std::unique_ptr<ScreenSource> {
            ++made;
            // No source is needed here, since the test expects this function not to be called at
            // all.
            return nullptr;
        });
    // A frame the compositor could not copy: its word, no slow portal shot.
    QVERIFY(source.grab(nullptr).isNull());
    QCOMPARE(source.problem(), QStringLiteral("scripted failure"));
    // The script is used up, so the same source now gives a picture: one failure must not make the
    // fallback drop it.
    QCOMPARE(colourOf(source.grab(nullptr)), copyColour);
    QCOMPARE(copies, 2);
    QCOMPARE(made, 0);
}

void tst_CaptureChoice::pixelsAsTheFinderReadsThem_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<bool>("yInverted");
    QTest::addColumn<QList<quint32>>("pixels");
    // An empty list stands for a format that must be refused.
    QTest::addColumn<QList<QRgb>>("expected");
    // Six pixels make three rows of two. The top byte is 0, so a conversion that forgets to set it
    // can't match the expected 0xff.
    const QList<quint32> xrgb{0x00102030, 0x00405060, 0x00708090,
                              0x00a0b0c0, 0x00d0e0f0, 0x00010203};
    const QList<QRgb> opaque{0xff102030, 0xff405060, 0xff708090,
                             0xffa0b0c0, 0xffd0e0f0, 0xff010203};
    QTest::newRow("XRGB's unused byte made opaque")
        << screencopy::xrgb8888 << false << xrgb << opaque;
    QList<quint32> argb = xrgb;
    // 0x00102030 becomes 0x7f102030, and must still come out as 0xff102030.
    for (quint32 &pixel : argb)
        pixel |= 0x7f000000;
    QTest::newRow("ARGB's alpha made opaque") << screencopy::argb8888 << false << argb << opaque;
    QList<quint32> xbgr;
    // Green stays while the outer bytes change places: 0x00102030 becomes 0x00302010.
    for (quint32 pixel : xrgb)
        xbgr << ((pixel & 0x00ff00) | ((pixel & 0xff) << 16) | ((pixel >> 16) & 0xff));
    QTest::newRow("XBGR's red and blue swapped") << screencopy::xbgr8888 << false << xbgr << opaque;
    QList<quint32> abgr = xbgr;
    for (quint32 &pixel : abgr)
        pixel |= 0x40000000;
    QTest::newRow("ABGR's red and blue swapped") << screencopy::abgr8888 << false << abgr << opaque;
    // Three rows of two: the middle row stays, the outer ones swap.
    const QList<QRgb> flipped{0xffd0e0f0, 0xff010203, 0xff708090,
                              0xffa0b0c0, 0xff102030, 0xff405060};
    QTest::newRow("rows upside down, bottom row first")
        << screencopy::xrgb8888 << true << xrgb << flipped;
    QTest::newRow("rows upside down in BGR") << screencopy::xbgr8888 << true << xbgr << flipped;
    // The empty expected list makes the test ask for a refusal and for untouched bytes.
    QTest::newRow("a 10-bit format left as it came")
        << quint32(0x30335258) << false << xrgb << QList<QRgb>();
}

void tst_CaptureChoice::pixelsAsTheFinderReadsThem()
{
    QFETCH(quint32, format);
    QFETCH(bool, yInverted);
    QFETCH(QList<quint32>, pixels);
    QFETCH(QList<QRgb>, expected);
    constexpr int width = 2;
    // Padding after each row, as a compositor's stride may have.
    constexpr qsizetype stride = width * 4 + 8;
    const QByteArray given = rows(pixels, width, stride);
    // The conversion works in place. The two arrays share their data until the non-const data()
    // call below detaches this one, so the input stays as it was for the comparison.
    QByteArray bytes = given;
    const bool read = screencopy::toRgb32(reinterpret_cast<uchar *>(bytes.data()), width,
                                          int(pixels.size() / width), stride, format, yInverted);
    QCOMPARE(read, !expected.isEmpty());
    // Asking about the format alone must give the same verdict as converting.
    QCOMPARE(screencopy::readable(format), read);
    if (!read) {
        QCOMPARE(bytes, given);
        return;
    }
    // Built with the same stride and the same 0x5a padding, so comparing whole buffers also shows
    // that nothing but pixels changed.
    QByteArray wanted = rows(QList<quint32>(expected.begin(), expected.end()), width, stride);
    QCOMPARE(bytes, wanted);
}

void tst_CaptureChoice::copiesTheFinderCanTake_data()
{
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<quint32>("stride");
    QTest::addColumn<bool>("takeable");
    QTest::newRow("4K, rows exactly wide") << 3840u << 2160u << 15360u << true;
    // 1366 * 4 = 5464 bytes of pixels, leaving 40 bytes of padding in each row.
    QTest::newRow("rows padded") << 1366u << 768u << 5504u << true;
    // 1920 * 4 = 7680, so this stride is one pixel short and reading a full row would run into the
    // next.
    QTest::newRow("rows shorter than their pixels") << 1920u << 1080u << 7676u << false;
    QTest::newRow("no rows") << 1920u << 0u << 7680u << false;
    // The width is one more than the largest int. Times 4 it wraps to 0 in 32 bits, so a stride
    // check done in 32 bits would let it through.
    QTest::newRow("a width beyond an int") << 0x80000000u << 1u << 0xfffffffcu << false;
    // The stride fits its row exactly, but 131072 * 16384 = 2147483648 bytes, one more than the
    // signed 32-bit size of a Wayland shared memory pool can hold.
    QTest::newRow("more memory than a pool names") << 32768u << 16384u << 131072u << false;
}

// The compositor's numbers size the buffer the rows are converted in.
void tst_CaptureChoice::copiesTheFinderCanTake()
{
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    QFETCH(quint32, stride);
    QFETCH(bool, takeable);
    QCOMPARE(screencopy::takeable(width, height, stride), takeable);
}

void tst_CaptureChoice::noCompositorNoCopies()
{
    // An absolute path in WAYLAND_DISPLAY is taken as the socket itself. In a fresh, empty folder
    // there is none, so the compositor of the desktop running the test isn't reached.
    const QTemporaryDir folder;
    qputenv("WAYLAND_DISPLAY", QFile::encodeName(folder.filePath(QStringLiteral("wayland-0"))));
    QVERIFY(!ScreenCopySource::connect());
    qunsetenv("WAYLAND_DISPLAY");
}

QTEST_MAIN(tst_CaptureChoice)
#include "tst_capturechoice.moc"
