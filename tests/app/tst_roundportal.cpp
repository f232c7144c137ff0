// The round's keys where the desktop binds them through its portal's
// global shortcuts: against a portal of the test's own on a private session
// bus, from what the window's status line says of the desktop's answer to
// the round a pressed key plays.
#include "app/ringoverlay.h"
#include "app/round.h"
#include "app/roundkeys.h"
#include "capture/portalrequest.h"
#include "fakeportalrequest.h"
#include "hotkey/globalkeyschoice.h"
#include "hotkey/portalkeys.h"
#include "windowfixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QtTest>

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

enum class Desktop {
    BindsWithTheSession, // KDE Plasma 5.27: its BindShortcuts opens the desktop's settings
    BindsAsAsked,
    BindsOtherRoundKey,
    LeavesClearUnbound,
    BindsNone,
    RefusesSession,
    CancelsBinding, // the player said no in the desktop's dialog
    HasNoShortcuts, // a portal without the interface, as sway's and GNOME 43's
    NeverAnswers, // a reply to CreateSession, and no response at all
};

// The session the portal makes for CreateSession, for its Close.
class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    using QObject::QObject;
    bool closed = false;

public slots:
    void Close() { closed = true; }
};

// Answers as the portals do: a request path made of the caller's name and
// its token, then Response on that path.
class FakeShortcutsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    FakeShortcutsPortal(QDBusConnection bus, Desktop desktop)
        : bus(std::move(bus)), desktop(desktop)
    { }

    uint version() const { return 1; }

    // What the finder asked CreateSession and BindShortcuts for: id,
    // preferred trigger, description.
    QList<QStringList> askedWithSession;
    QList<QStringList> askedToBind;
    QString sessionPath;
    FakeSession session;
    FakePortalRequest request;

    void activate(const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portal::path, shortcutsInterface,
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(1)
               << QVariantMap();
        bus.send(signal);
    }

    // The player set another key in the desktop's settings.
    void changeRoundKey(const QString &description)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portal::path, shortcutsInterface,
                                                         QStringLiteral("ShortcutsChanged"));
        const QList<PortalShortcut> shortcuts{
            {QStringLiteral("round"), {{QStringLiteral("trigger_description"), description}}},
            {QStringLiteral("clear-rings"),
             {{QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+Shift+F")}}}};
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath))
               << QVariant::fromValue(shortcuts);
        bus.send(signal);
    }

    void closeSession()
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
            QStringLiteral("Closed"));
        signal << QVariantMap();
        bus.send(signal);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        sessionPath = pathFor(message, QStringLiteral("session"),
                              options.value(QStringLiteral("session_handle_token")).toString());
        bus.registerObject(sessionPath, &session, QDBusConnection::ExportAllSlots);
        const auto shortcuts
            = qdbus_cast<QList<PortalShortcut>>(options.value(QStringLiteral("shortcuts")));
        QVariantMap results{{QStringLiteral("session_handle"), sessionPath}};
        // Later desktops take the shortcuts in BindShortcuts alone.
        if (desktop == Desktop::BindsWithTheSession)
            results.insert(QStringLiteral("shortcuts"),
                           QVariant::fromValue(given(shortcuts, askedWithSession)));
        else
            given(shortcuts, askedWithSession);
        return answerLater(message, options, desktop == Desktop::RefusesSession ? 2 : 0, results);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &, const QList<PortalShortcut> &shortcuts,
                                  const QString &, const QVariantMap &options,
                                  const QDBusMessage &message)
    {
        return answerLater(
            message, options, desktop == Desktop::CancelsBinding ? 1 : 0,
            {{QStringLiteral("shortcuts"), QVariant::fromValue(given(shortcuts, askedToBind))}});
    }

private:
    // The shortcuts as this desktop binds them, noting what was asked.
    QList<PortalShortcut> given(const QList<PortalShortcut> &shortcuts, QList<QStringList> &asked)
    {
        QList<PortalShortcut> given;
        for (const PortalShortcut &shortcut : shortcuts) {
            const QString trigger
                = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
            asked << QStringList{
                shortcut.id, trigger,
                shortcut.properties.value(QStringLiteral("description")).toString()};
            // Desktops describe the trigger in their own words.
            QString description = QStringLiteral("Ctrl+Alt+F");
            if (shortcut.id == QLatin1String("clear-rings"))
                description = QStringLiteral("Ctrl+Alt+Shift+F");
            if (desktop == Desktop::BindsOtherRoundKey && shortcut.id == QLatin1String("round"))
                description = QStringLiteral("Meta+F");
            if (desktop == Desktop::BindsNone
                || (desktop == Desktop::LeavesClearUnbound
                    && shortcut.id == QLatin1String("clear-rings")))
                description.clear();
            given << PortalShortcut{shortcut.id,
                                    {{QStringLiteral("description"),
                                      shortcut.properties.value(QStringLiteral("description"))},
                                     {QStringLiteral("trigger_description"), description}}};
        }
        return given;
    }

    static QString pathFor(const QDBusMessage &message, const QString &kind, const QString &token)
    {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("%1/%2/%3/%4").arg(portal::path, kind, sender, token);
    }

    // The reply names the request; its Response follows, as from a desktop
    // that asks nobody.
    QDBusObjectPath answerLater(const QDBusMessage &message, const QVariantMap &options, uint code,
                                const QVariantMap &results)
    {
        const QString request = pathFor(message, QStringLiteral("request"),
                                        options.value(QStringLiteral("handle_token")).toString());
        message.setDelayedReply(true);
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (desktop == Desktop::NeverAnswers) {
            bus.registerObject(request, &this->request, QDBusConnection::ExportAllSlots);
            return {};
        }
        QDBusMessage signal = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << (code == 0 ? results : QVariantMap());
        bus.send(signal);
        return {};
    }

    QDBusConnection bus;
    Desktop desktop;
};

// The portal on a connection of its own, as another process would hold it.
struct PortalOnBus
{
    explicit PortalOnBus(Desktop desktop)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("portal%1").arg(++connections))),
          portal(bus, desktop)
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        // Without the interface the portal's object answers for none of it.
        if (desktop == Desktop::HasNoShortcuts)
            bus.registerObject(portal::path, &bare, QDBusConnection::ExportAllSlots);
        else
            bus.registerObject(portal::path, &portal,
                               QDBusConnection::ExportAllSlots
                                   | QDBusConnection::ExportAllProperties);
        bus.registerService(portal::service);
    }
    ~PortalOnBus()
    {
        bus.unregisterService(portal::service);
        QDBusConnection::disconnectFromBus(bus.name());
    }

    static inline int connections = 0;
    QDBusConnection bus;
    QObject bare;
    FakeShortcutsPortal portal;
};

RingOverlay *visibleRings()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *overlay = qobject_cast<RingOverlay *>(window); overlay && overlay->isVisible())
            return overlay;
    }
    return nullptr;
}

// The finder as a Wayland session starts it, its keys from the session's
// backend over the test's bus.
struct PortalWindow : MapWindow
{
    // With `answerTimeoutMs`, the portal's keys with that bound, instead of
    // the ones the session picks.
    explicit PortalWindow(int answerTimeoutMs = 0)
    {
        setCapture(withCollectibles(mapPicture(), {{100, 200}}));
        if (answerTimeoutMs > 0)
            keys = std::make_unique<PortalGlobalKeys>(QDBusConnection::sessionBus(),
                                                      answerTimeoutMs);
        else
            keys = globalKeysFor(Session::Wayland, QDBusConnection::sessionBus());
        RoundKeys::connect(window->round(), *keys, QString());
    }

    std::unique_ptr<GlobalKeys> keys;
};

const QString bindInstead
    = QStringLiteral(": bind ostrel-finder --round in the desktop's keyboard settings (README)");

} // namespace

class tst_RoundPortal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void desktopsAnswerIsAStatusLine_data();
    void desktopsAnswerIsAStatusLine();
    void keysPlayAndClearTheRound();
    void keyChangedInTheDesktopsSettings();
    void sessionEndedByTheDesktop();
    void sessionClosedWithTheKeys();
};

void tst_RoundPortal::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus (the test command runs this under dbus-run-session)");
}

void tst_RoundPortal::desktopsAnswerIsAStatusLine_data()
{
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<bool>("bindAsked");
    QTest::addColumn<QString>("status");

    QTest::newRow("bound with the session, no settings window opened")
        << Desktop::BindsWithTheSession << false
        << QStringLiteral("Global keys from the desktop: Ctrl+Alt+F and Ctrl+Alt+Shift+F");
    QTest::newRow("bound as asked")
        << Desktop::BindsAsAsked << true
        << QStringLiteral("Global keys from the desktop: Ctrl+Alt+F and Ctrl+Alt+Shift+F");
    QTest::newRow("another key for the round is named")
        << Desktop::BindsOtherRoundKey << true
        << QStringLiteral("The desktop bound Meta+F instead of Ctrl+Alt+F, Ctrl+Alt+Shift+F");
    QTest::newRow("a key left unbound is named")
        << Desktop::LeavesClearUnbound << true
        << QStringLiteral("The desktop bound Ctrl+Alt+F, and no key for Ctrl+Alt+Shift+F");
    QTest::newRow("no key bound sends the player to the settings")
        << Desktop::BindsNone << true
        << QStringLiteral("The desktop bound none of the finder's keys") + bindInstead;
    QTest::newRow("session refused")
        << Desktop::RefusesSession << false
        << QStringLiteral("The desktop refused global keys") + bindInstead;
    QTest::newRow("dialog cancelled")
        << Desktop::CancelsBinding << true
        << QStringLiteral("The desktop's question for global keys was cancelled") + bindInstead;
    QTest::newRow("no shortcuts in the portal, as today without them")
        << Desktop::HasNoShortcuts << false
        << QStringLiteral("Global keys are not available on this platform (%1)")
                .arg(QGuiApplication::platformName())
            + bindInstead;
    QTest::newRow("no answer from the desktop is given up")
        << Desktop::NeverAnswers << false
        << QStringLiteral("The desktop did not answer for global keys within 1 s") + bindInstead;
}

void tst_RoundPortal::desktopsAnswerIsAStatusLine()
{
    QFETCH(Desktop, desktop);
    QFETCH(bool, bindAsked);
    QFETCH(QString, status);

    PortalOnBus portal(desktop);
    // A bound short enough to wait for here; the desktop's is a minute.
    PortalWindow test(desktop == Desktop::NeverAnswers ? 300 : 0);
    QTRY_COMPARE(test.status(), status);
    // The request given up is closed, so that no dialog of it stays behind.
    QTRY_COMPARE(portal.portal.request.closed, desktop == Desktop::NeverAnswers);
    // Never a box: it would stop the start, and the round works without keys.
    QCOMPARE(test.boxes.texts, QStringList());
    const QList<QStringList> &asked = portal.portal.askedWithSession;
    QCOMPARE(portal.portal.askedToBind, bindAsked ? asked : QList<QStringList>());
    if (desktop == Desktop::HasNoShortcuts) {
        QCOMPARE(asked, QList<QStringList>());
        return;
    }
    // The session's name and the ids stay from start to start: the desktop
    // keeps the player's keys under them.
    QVERIFY2(portal.portal.sessionPath.endsWith(QLatin1String("/ostrel_finder")),
             qPrintable(portal.portal.sessionPath));
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[0].mid(0, 2),
             (QStringList{QStringLiteral("round"), QStringLiteral("CTRL+ALT+f")}));
    QCOMPARE(asked[1].mid(0, 2),
             (QStringList{QStringLiteral("clear-rings"), QStringLiteral("CTRL+ALT+SHIFT+f")}));
    QVERIFY(!asked[0][2].isEmpty());
    QVERIFY(asked[0][2] != asked[1][2]);
}

void tst_RoundPortal::keysPlayAndClearTheRound()
{
    PortalOnBus portal(Desktop::BindsOtherRoundKey);
    PortalWindow test;
    test.window->show();
    QTRY_VERIFY(test.status().startsWith(QLatin1String("The desktop bound")));

    // The desktop's own trigger for the round plays it all the same.
    QSignalSpy finished(&test.window->round(), &Round::roundFinished);
    portal.portal.activate(QStringLiteral("round"));
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(visibleRings());
    QCOMPARE(test.status(), QStringLiteral("1 found"));

    portal.portal.activate(QStringLiteral("clear-rings"));
    QTRY_VERIFY(!visibleRings());
    QCOMPARE(finished.size(), 1);
}

void tst_RoundPortal::keyChangedInTheDesktopsSettings()
{
    PortalOnBus portal(Desktop::BindsWithTheSession);
    PortalWindow test;
    QTRY_VERIFY(test.status().startsWith(QLatin1String("Global keys from the desktop")));

    portal.portal.changeRoundKey(QStringLiteral("Meta+R"));
    QTRY_COMPARE(
        test.status(),
        QStringLiteral("The desktop bound Meta+R instead of Ctrl+Alt+F, Ctrl+Alt+Shift+F"));
    QCOMPARE(test.boxes.texts, QStringList());
}

void tst_RoundPortal::sessionEndedByTheDesktop()
{
    PortalOnBus portal(Desktop::BindsAsAsked);
    PortalWindow test;
    QTRY_VERIFY(test.status().startsWith(QLatin1String("Global keys from the desktop")));

    portal.portal.closeSession();
    QTRY_COMPARE(test.status(),
                 QStringLiteral("The desktop ended the finder's global keys") + bindInstead);
    QCOMPARE(test.boxes.texts, QStringList());
    auto *keys = qobject_cast<PortalGlobalKeys *>(test.keys.get());
    QVERIFY(keys);
    QVERIFY(keys->session().isEmpty());
}

void tst_RoundPortal::sessionClosedWithTheKeys()
{
    PortalOnBus portal(Desktop::BindsAsAsked);
    PortalWindow test;
    QTRY_VERIFY(test.status().startsWith(QLatin1String("Global keys from the desktop")));
    QVERIFY(!portal.portal.session.closed);

    test.keys.reset();
    QTRY_VERIFY(portal.portal.session.closed);
}

QTEST_MAIN(tst_RoundPortal)
#include "tst_roundportal.moc"
