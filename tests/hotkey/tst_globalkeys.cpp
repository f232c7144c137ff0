/*
 * Checks global keys against a real X server, playing three parties: the GlobalKeys object under
 * test, a separate program that holds the focus, and raw xcb clients that compete for the same
 * keys. Key presses are sent with xdotool and come back as the pressed signal, while the competing
 * clients tell from the server's answers whether a grab is held or has been given back. The
 * focused program starts once for the whole run, and its window is activated again before a test
 * that needs X11. On another platform those tests skip, and one remaining test checks that
 * grabbing fails with a message naming the platform.
 */
#include "hotkey/globalkeys.h"
#include "hotkey/keycodes_x11.h"
#include "xdotool.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr QKeyCombination ctrlAltF(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F);

// Another X client on its own connection, taking keys the way another program
// would.
class OtherClient
{
public:
    // The null arguments take the server from DISPLAY, along with its default screen.
    OtherClient() : connection(xcb_connect(nullptr, nullptr))
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    // The server drops a client's passive grabs when its connection closes, so a temporary
    // OtherClient() can probe a key without keeping it.
    ~OtherClient() { xcb_disconnect(connection); }

    bool connected() const { return !xcb_connection_has_error(connection); }

    // Grabs the key giving `keysym` with each of the modifier sets; false when
    // the server refuses any of them.
    bool grab(xcb_keysym_t keysym, std::initializer_list<uint16_t> modifierSets)
    {
        // X grabs keycodes, not keysyms, so the keysym is first looked up in the keyboard mapping.
        const xcb_keycode_t keycode = keycodeOf(connection, keysym);
        bool granted = keycode != 0;
        for (uint16_t modifiers : modifierSets) {
            // The check waits for the server's answer and gives null when the grab was granted, so
            // the result is known before the next request.
            xcb_generic_error_t *error
                = xcb_request_check(connection,
                                    xcb_grab_key_checked(connection, true, root, modifiers, keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            // A refusal doesn't end the loop: the remaining sets are still requested, and those
            // granted stay held until this client disconnects.
            granted = granted && !error;
            std::free(error);
        }
        return granted;
    }

private:
    xcb_connection_t *connection;
    xcb_window_t root = 0;
};

constexpr uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// X compares the modifier state exactly, and Caps Lock and Num Lock (by convention Mod2) are part
// of it. One shortcut therefore takes four grabs: neither lock, either one, and both.
constexpr std::initializer_list<uint16_t> ctrlAltWithLocks
    = {ctrlAlt, ctrlAlt | XCB_MOD_MASK_LOCK, ctrlAlt | XCB_MOD_MASK_2,
       ctrlAlt | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Counts the key presses that reach the application on a root window, before
// any other filter can take them.
class RootPressCounter : public QAbstractNativeEventFilter
{
public:
    // Qt runs the filter installed last first, so construct the counter after the GlobalKeys
    // object whose events it should see.
    RootPressCounter() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~RootPressCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_key_press_event_t *>(message);
        // The top bit of the type marks events sent by another client and is masked off before
        // comparing. A press caught by a grab on the root window names the root as its event
        // window.
        if (eventType == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_KEY_PRESS
            && event->event == event->root)
            ++presses;
        // False passes the event on, so counting doesn't keep the press from the object under
        // test.
        return false;
    }

    int presses = 0;
};

} // namespace

class tst_GlobalKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void unavailableWithoutX11();
    void pressedWhileAnotherClientHasFocus_data();
    void pressedWhileAnotherClientHasFocus();
    void heldKeyIsOnePress();
    void refusedWhenAnotherClientHoldsIt();
    void givenBackToOtherClients_data();
    void givenBackToOtherClients();
    void refusedWithoutEquivalent_data();
    void refusedWithoutEquivalent();

private:
    bool onX11() const { return QGuiApplication::platformName() == QLatin1String("xcb"); }

    QProcess game;
    // Stays empty without X11, which init() takes as nothing to activate.
    QString gameWindow;
};

void tst_GlobalKeys::initTestCase()
{
    // Returns instead of skipping: a skip here would skip the whole class, including the test
    // meant for platforms without X11.
    if (!onX11())
        return;
    for (const char *program : {"xdotool", "xmessage"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh installs "
                                            "it)")
                                 .arg(QLatin1String(program))));
    }
    // The game: a separate X client that has the focus while the keys are sent.
    game.start(QStringLiteral("xmessage"),
               {QStringLiteral("-name"), QStringLiteral("ostrelgame"), QStringLiteral("the game")});
    QVERIFY(game.waitForStarted());
    QString found;
    // With --sync the search waits for the window to appear. It prints one window id per line, and
    // the first is kept.
    QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                     QStringLiteral("--classname"), QStringLiteral("^ostrelgame$")},
                    &found));
    gameWindow = found.section(QLatin1Char('\n'), 0, 0);
    QVERIFY(!gameWindow.isEmpty());
}

void tst_GlobalKeys::init()
{
    const bool needsX11 = QByteArray(QTest::currentTestFunction()) != "unavailableWithoutX11";
    if (needsX11 && !onX11())
        QSKIP("needs an X server; tests/run-xvfb-wm.sh starts one with a window manager");
    if (needsX11 && !gameWindow.isEmpty()) {
        // A test may have left the focus elsewhere, so it is put back and then polled until the
        // server reports it.
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), gameWindow}));
        QTRY_COMPARE(focusedWindow(), gameWindow);
    }
}

void tst_GlobalKeys::cleanupTestCase()
{
    if (game.state() != QProcess::NotRunning) {
        game.kill();
        game.waitForFinished();
    }
}

void tst_GlobalKeys::unavailableWithoutX11()
{
    if (onX11())
        QSKIP("this platform has global keys");
    const std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    QString error;
    QVERIFY(!keys->grab(ctrlAltF, &error));
    QVERIFY2(error.contains(QGuiApplication::platformName()), qPrintable(error));
}

void tst_GlobalKeys::pressedWhileAnotherClientHasFocus_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("lock");

    const QKeyCombination ctrlAltShiftF(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
                                        Qt::Key_F);
    const QKeyCombination metaF5(Qt::MetaModifier, Qt::Key_F5);
    const QKeyCombination alt1(Qt::AltModifier, Qt::Key_1);
    QTest::newRow("letter") << ctrlAltF << "ctrl+alt+f" << QString();
    QTest::newRow("same letter, one modifier more")
        << ctrlAltShiftF << "ctrl+alt+shift+f" << QString();
    QTest::newRow("function key with meta") << metaF5 << "super+F5" << QString();
    QTest::newRow("digit") << alt1 << "alt+1" << QString();
    // Num Lock adds its own bit to the state of the press, so this row passes only if that variant
    // was grabbed too.
    QTest::newRow("num lock on") << ctrlAltF << "ctrl+alt+f"
                                 << "Num_Lock";
    QTest::newRow("caps lock on") << ctrlAltShiftF << "ctrl+alt+shift+f"
                                  << "Caps_Lock";
}

// Every key of the table is grabbed at once, so a press must also be told
// apart from the others.
void tst_GlobalKeys::pressedWhileAnotherClientHasFocus()
{
    QFETCH(QKeyCombination, key);
    QFETCH(QString, sent);
    QFETCH(QString, lock);

    const std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    const QKeyCombination all[] = {
        ctrlAltF,
        QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_F),
        QKeyCombination(Qt::MetaModifier, Qt::Key_F5), QKeyCombination(Qt::AltModifier, Qt::Key_1)};
    for (QKeyCombination each : all) {
        QString error;
        QVERIFY2(keys->grab(each, &error), qPrintable(error));
    }
    QSignalSpy spy(keys.get(), &GlobalKeys::pressed);

    if (!lock.isEmpty())
        QVERIFY(xdotool({QStringLiteral("key"), lock}));
    const bool sentOk = xdotool({QStringLiteral("key"), sent});
    // The second press switches the lock off again. It comes before sentOk is checked because a
    // failing QVERIFY returns at once and would leave the lock on for later tests.
    if (!lock.isEmpty())
        QVERIFY(xdotool({QStringLiteral("key"), lock}));
    QVERIFY(sentOk);

    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<QKeyCombination>(), key);
    // Receiving the key must not have taken the focus from the other program.
    QCOMPARE(focusedWindow(), gameWindow);
}

void tst_GlobalKeys::heldKeyIsOnePress()
{
    const std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    QString error;
    QVERIFY2(keys->grab(ctrlAltF, &error), qPrintable(error));
    QSignalSpy spy(keys.get(), &GlobalKeys::pressed);
    RootPressCounter counter;

    // Auto-repeat sends further presses while the key is down. Three on the counter mean the first
    // plus two repeats, yet the signal may have come only once.
    QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+f")}));
    // The server repeats the held key: wait until the repeats have arrived.
    const bool repeated = QTest::qWaitFor([&] { return counter.presses >= 3; }, 10000);
    // Released before the skip below, so that no key stays down for later tests.
    QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("f+alt+ctrl")}));
    if (!repeated)
        QSKIP("this X server does not repeat a held key");
    QCOMPARE(spy.count(), 1);
}

void tst_GlobalKeys::refusedWhenAnotherClientHoldsIt()
{
    OtherClient other;
    QVERIFY(other.connected());
    // Only the variant without locks is taken, so the grab under test meets one refusal among its
    // four.
    QVERIFY(other.grab(XK_f, {ctrlAlt}));

    const std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    QString error;
    QVERIFY(!keys->grab(ctrlAltF, &error));
    QCOMPARE(error, QStringLiteral("Ctrl+Alt+F is taken by another program"));
    // The lock variants it did get are given back, not left held.
    QVERIFY(OtherClient().grab(XK_f,
                               {ctrlAlt | XCB_MOD_MASK_LOCK, ctrlAlt | XCB_MOD_MASK_2,
                                ctrlAlt | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}));
}

void tst_GlobalKeys::givenBackToOtherClients_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("release all") << false;
    QTest::newRow("destroyed") << true;
}

void tst_GlobalKeys::givenBackToOtherClients()
{
    QFETCH(bool, destroy);

    std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    QString error;
    QVERIFY2(keys->grab(ctrlAltF, &error), qPrintable(error));
    // Shows that the key really is held. Otherwise the last check would pass even if nothing had
    // been grabbed.
    QVERIFY(!OtherClient().grab(XK_f, ctrlAltWithLocks));

    if (destroy)
        keys.reset();
    else
        keys->releaseAll();
    // Succeeds only if all four variants are free again; one left behind would make it false.
    QVERIFY(OtherClient().grab(XK_f, ctrlAltWithLocks));
}

void tst_GlobalKeys::refusedWithoutEquivalent_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no keysym") << QKeyCombination(Qt::ControlModifier, Qt::Key_LaunchMail)
                               << "Ctrl+Launch Mail has no equivalent on X11";
    QTest::newRow("keypad modifier")
        << QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_5)
        << "Ctrl+Num+5 has no equivalent on X11";
    // On a US layout, for example, the exclamation mark is Shift+1. The symbol exists there but
    // only as a shifted one, hence a different message from the rows above.
    QTest::newRow("shifted symbol") << QKeyCombination(Qt::ControlModifier, Qt::Key_Exclam)
                                    << "Ctrl+! has no key of its own on this keyboard";
}

void tst_GlobalKeys::refusedWithoutEquivalent()
{
    QFETCH(QKeyCombination, key);
    QFETCH(QString, expected);

    const std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    QString error;
    QVERIFY(!keys->grab(key, &error));
    QCOMPARE(error, expected);
}

int main(int argc, char **argv)
{
    // Without a reachable X server the X tests skip and say why instead of
    // aborting at start.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"))
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    // Qt reads QT_QPA_PLATFORM while constructing the application, so the fallback list must be
    // set before this line. If xcb can't start, offscreen is tried next and onX11() turns false.
    QGuiApplication app(argc, argv);
    tst_GlobalKeys test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_globalkeys.moc"
