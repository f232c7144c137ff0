/*
 * Asks the desktop portal over D-Bus to bind keys and reports each press of them. grab() collects
 * keys in the wanted list and schedules ask(), which creates a session; sessionCreated() then
 * either finds the shortcuts bound already or calls bind(), and tellBound() compares the answer
 * with what was wanted. After that the portal's signals drive activated(), shortcutsChanged() and
 * sessionClosed(). One request at a time is held, with one timer watching it, and endSession()
 * drops request and session together before a new set of keys is asked for.
 */
#include "hotkey/portalkeys.h"

#include "capture/portalrequest.h"
#include "hotkey/keytext.h"
#include "hotkey/keytrigger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QKeySequence>
#include <QTimer>

#include <algorithm>

#include <utility>

// The begin and end calls make the two fields one D-Bus structure; without them they would go out
// as separate values and not match the signature the portal expects.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    // The fields must be read in the order the other operator writes them.
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A response of the portal's other than 0: the player cancelled the
// desktop's dialog (1), or the desktop refused or could not (2).
constexpr uint cancelled = 1;

// The key a desktop's description of a trigger names, if it is one key:
// in the portal's own form or as the toolkit writes keys.
std::optional<QKeyCombination> keyDescribed(const QString &text)
{
    // Tried first because it is the form this program sends. Text such as "Meta+F" fails here,
    // since the portal's name for that modifier is LOGO, and is left to Qt's parser.
    if (const std::optional<QKeyCombination> key = keyOfTrigger(text))
        return key;
    for (QKeySequence::SequenceFormat format :
         {QKeySequence::PortableText, QKeySequence::NativeText}) {
        const QKeySequence sequence = QKeySequence::fromString(text, format);
        // Empty text gives a count of 0 and a chord such as "Ctrl+K, Ctrl+C" gives 2; neither is
        // one key. Qt marks a part it cannot read as Key_unknown.
        if (sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown)
            return sequence[0];
    }
    return std::nullopt;
}

QString sessionPathOf(const QVariant &handle)
{
    // The portal passes the handle as a string, though it is an object path.
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

} // namespace

PortalGlobalKeys::PortalGlobalKeys(QDBusConnection bus, int answerTimeoutMs)
    : bus(std::move(bus)), answerTimer(new QTimer(this))
{
    answerTimer->setSingleShot(true);
    answerTimer->setInterval(answerTimeoutMs);
    connect(answerTimer, &QTimer::timeout, this, &PortalGlobalKeys::unanswered);
    // QtDBus must know both types before they can be sent as arguments or received by a slot, so
    // they are registered before any request is made or signal connected.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalGlobalKeys::~PortalGlobalKeys()
{
    releaseAll();
}

bool PortalGlobalKeys::offered(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portal::service, portal::path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    // The window paints meanwhile; the player's clicks wait.
    const QDBusMessage reply = bus.call(get, QDBus::BlockWithGui, timeoutMs);
    // Properties.Get wraps its value in a D-Bus variant, hence the two steps of unpacking. An
    // error, a timeout or a value that is no number ends as false.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt() >= 1;
}

bool PortalGlobalKeys::grab(QKeyCombination key, QString *error)
{
    // Checked before anything changes, so a refused key leaves the current session and the other
    // keys as they are. It also means that each entry in the wanted list has a trigger to send.
    if (triggerOf(key).isEmpty()) {
        if (error)
            *error = tr("%1 has no equivalent among the desktop's shortcuts").arg(keyText(key));
        return false;
    }
    for (const Shortcut &shortcut : std::as_const(wanted)) {
        // A key asked for twice costs no new session.
        if (shortcut.key == key)
            return true;
    }
    // A session's keys are bound once: keys added later go to a new one.
    endSession();
    // Earlier keys stay in the list, so the new session is asked for them as well as for this one.
    wanted << shortcutFor(key);
    // One call to ask() serves all keys grabbed in the same turn: two grabs in a row lead to one
    // request naming both.
    if (!askingSoon) {
        askingSoon = true;
        QTimer::singleShot(0, this, &PortalGlobalKeys::ask);
    }
    return true;
}

void PortalGlobalKeys::releaseAll()
{
    wanted.clear();
    // The queued call to ask() cannot be withdrawn; clearing the flag makes it return without
    // doing anything.
    askingSoon = false;
    endSession();
}

void PortalGlobalKeys::describe(QKeyCombination key, const QString &id, const QString &description)
{
    // Removing the old entry first keeps one description for a key. The wanted list holds copies,
    // so a new description takes effect at a later grab of the key, not in a session already asked
    // for.
    described.removeIf([key](const Shortcut &shortcut) { return shortcut.key == key; });
    described << Shortcut{key, id, description};
}

PortalGlobalKeys::Shortcut PortalGlobalKeys::shortcutFor(QKeyCombination key) const
{
    for (const Shortcut &shortcut : described) {
        if (shortcut.key == key)
            return shortcut;
    }
    // A key without a description uses its trigger as the id, which differs between key
    // combinations and so still tells them apart in activated().
    return {key, triggerOf(key), keyText(key)};
}

void PortalGlobalKeys::ask()
{
    // A release followed by a new grab can leave two calls queued. The first clears the flag and
    // asks; the second stops here.
    if (!askingSoon || wanted.isEmpty())
        return;
    askingSoon = false;
    QStringList keys;
    for (const Shortcut &shortcut : std::as_const(wanted))
        keys << keyText(shortcut.key);
    // Said before the desktop answers: it may ask the player in a dialog first.
    emit told(tr("Asking the desktop for %1").arg(keys.join(tr(" and "))));
    startRequest(&PortalGlobalKeys::sessionCreated);
    // KDE Plasma 5.27 takes the shortcuts with the session and binds them
    // there; its BindShortcuts only opens the desktop's settings. The
    // desktop keeps the player's keys under the session's name, so it is
    // the same at every start.
    request->call(shortcutsInterface, QStringLiteral("CreateSession"), {},
                  {{QStringLiteral("session_handle_token"), QStringLiteral("ostrel_finder")},
                   {QStringLiteral("shortcuts"), QVariant::fromValue(portalShortcuts())}});
}

QList<PortalShortcut> PortalGlobalKeys::portalShortcuts() const
{
    QList<PortalShortcut> shortcuts;
    for (const Shortcut &shortcut : std::as_const(wanted))
        shortcuts << PortalShortcut{
            shortcut.id,
            {{QStringLiteral("description"), shortcut.description},
             {QStringLiteral("preferred_trigger"), triggerOf(shortcut.key)}}};
    return shortcuts;
}

void PortalGlobalKeys::sessionCreated(uint response, const QVariantMap &results)
{
    answerTimer->stop();
    // The request is still emitting the signal that led here, so it must not be deleted at once.
    // Releasing it also leaves the pointer free for the request bind() starts.
    request.release()->deleteLater();
    if (response != 0) {
        refused(response);
        return;
    }
    sessionHandle = sessionPathOf(results.value(QStringLiteral("session_handle")));
    if (sessionHandle.isEmpty()) {
        emit lost(tr("The desktop portal gave no session for global keys"));
        return;
    }
    bus.connect(QString(), sessionHandle, sessionInterface, QStringLiteral("Closed"), this,
                SLOT(sessionClosed(QVariantMap)));
    // This signal comes from the portal's one shared path, not from the session's, so the slot has
    // to compare the session itself.
    bus.connect(QString(), portal::path, shortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus.connect(QString(), portal::path, shortcutsInterface, QStringLiteral("ShortcutsChanged"),
                this, SLOT(shortcutsChanged(QDBusObjectPath, QList<PortalShortcut>)));
    const QList<PortalShortcut> given
        = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
    // One id of ours among the results shows that the desktop bound the shortcuts along with the
    // session. Otherwise they still have to be bound in a second request.
    for (const PortalShortcut &shortcut : given) {
        if (std::any_of(wanted.cbegin(), wanted.cend(),
                        [&shortcut](const Shortcut &asked) { return asked.id == shortcut.id; })) {
            tellBound(given);
            return;
        }
    }
    bind();
}

void PortalGlobalKeys::startRequest(void (PortalGlobalKeys::*answered)(uint, const QVariantMap &))
{
    request = std::make_unique<PortalRequest>(bus);
    connect(request.get(), &PortalRequest::answered, this, answered);
    connect(request.get(), &PortalRequest::failed, this, &PortalGlobalKeys::callFailed);
    // Starts the full time anew for each request, so creating the session and binding the keys may
    // each take up to the limit.
    answerTimer->start();
}

void PortalGlobalKeys::unanswered()
{
    // Closes the request, and a session it was to bind keys in.
    endSession();
    // Whole seconds, but at least 1: an interval of 60000 ms reads as 60, one of 500 ms as 1
    // rather than 0.
    emit lost(tr("The desktop did not answer for global keys within %1 s")
                  .arg(qMax(1, answerTimer->interval() / 1000)));
}

void PortalGlobalKeys::bind()
{
    startRequest(&PortalGlobalKeys::bound);
    request->call(shortcutsInterface, QStringLiteral("BindShortcuts"),
                  {QVariant::fromValue(QDBusObjectPath(sessionHandle)),
                   QVariant::fromValue(portalShortcuts()), QString()},
                  {});
}

void PortalGlobalKeys::bound(uint response, const QVariantMap &results)
{
    answerTimer->stop();
    request.release()->deleteLater();
    if (response != 0) {
        // The session exists by now, unlike after a refusal in sessionCreated(), so it has to be
        // closed before the keys are reported lost.
        endSession();
        refused(response);
        return;
    }
    tellBound(qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts"))));
}

void PortalGlobalKeys::tellBound(const QList<PortalShortcut> &shortcuts)
{
    QStringList given;
    QStringList missing;
    bool asAsked = true;
    // Goes through the wanted keys rather than the answer, so a shortcut the desktop left out
    // counts as missing and an id that was not asked for is ignored.
    for (const Shortcut &shortcut : std::as_const(wanted)) {
        QString trigger;
        for (const PortalShortcut &bound : shortcuts) {
            if (bound.id == shortcut.id)
                trigger = bound.properties.value(QStringLiteral("trigger_description")).toString();
        }
        if (trigger.isEmpty()) {
            // A shortcut listed without a trigger description has no key, the same as one not
            // listed.
            missing << keyText(shortcut.key);
        } else if (keyDescribed(trigger) == shortcut.key) {
            // A description that cannot be read as a key compares unequal, so it goes to the
            // branch below and is shown in the desktop's own words.
            given << keyText(shortcut.key);
        } else {
            given << tr("%1 instead of %2").arg(trigger, keyText(shortcut.key));
            asAsked = false;
        }
    }
    if (given.isEmpty()) {
        // The session stays open here, so keys the player sets later can still arrive through
        // shortcutsChanged().
        emit lost(tr("The desktop bound none of the finder's keys"));
        return;
    }
    if (asAsked && missing.isEmpty()) {
        emit told(tr("Global keys from the desktop: %1").arg(given.join(tr(" and "))));
        return;
    }
    QString text = tr("The desktop bound %1").arg(given.join(QStringLiteral(", ")));
    if (!missing.isEmpty())
        text += tr(", and no key for %1").arg(missing.join(tr(" and ")));
    emit told(text);
}

void PortalGlobalKeys::refused(uint response)
{
    emit lost(response == cancelled ? tr("The desktop's question for global keys was cancelled")
                                    : tr("The desktop refused global keys"));
}

void PortalGlobalKeys::callFailed(const QString &errorName, const QString &message)
{
    answerTimer->stop();
    // Must come before endSession(), whose reset would delete the request while it is still
    // emitting this signal.
    request.release()->deleteLater();
    endSession();
    // The prefix covers errors such as UnknownMethod and UnknownInterface. ServiceUnknown has its
    // words the other way round and needs its own test.
    if (errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Unknown"))
        || errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        emit lost(tr("The desktop portal has no global keys"));
    else
        emit lost(tr("The desktop portal failed: %1").arg(message));
}

void PortalGlobalKeys::activated(const QDBusObjectPath &session, const QString &id, qulonglong,
                                 const QVariantMap &)
{
    // Signals for other sessions, or for one already replaced, are dropped here.
    if (session.path() != sessionHandle)
        return;
    for (const Shortcut &shortcut : std::as_const(wanted)) {
        if (shortcut.id == id) {
            emit pressed(shortcut.key);
            return;
        }
    }
}

void PortalGlobalKeys::shortcutsChanged(const QDBusObjectPath &session,
                                        const QList<PortalShortcut> &shortcuts)
{
    // The player set other keys in the desktop's settings.
    if (session.path() == sessionHandle)
        tellBound(shortcuts);
}

void PortalGlobalKeys::sessionClosed(const QVariantMap &)
{
    // Nothing left to close at the desktop.
    const QString closed = std::exchange(sessionHandle, QString());
    disconnectSession(closed);
    emit lost(tr("The desktop ended the finder's global keys"));
}

void PortalGlobalKeys::endSession()
{
    answerTimer->stop();
    // Destroys the request at once, so this must not run inside a signal of the request unless the
    // pointer was released first.
    request.reset();
    if (sessionHandle.isEmpty())
        return;
    // Disconnected before Close is sent, so that closing the session ourselves does not come back
    // as sessionClosed() and report the keys lost.
    disconnectSession(sessionHandle);
    // Does not wait for a reply, which keeps grab() and the destructor from blocking on the
    // desktop.
    bus.call(QDBusMessage::createMethodCall(portal::service, sessionHandle, sessionInterface,
                                            QStringLiteral("Close")),
             QDBus::NoBlock);
    sessionHandle.clear();
}

void PortalGlobalKeys::disconnectSession(const QString &handle)
{
    // The arguments must match those of the connects in sessionCreated(), or the slots stay
    // connected. The handle is passed in because sessionClosed() has cleared the member by then.
    bus.disconnect(QString(), handle, sessionInterface, QStringLiteral("Closed"), this,
                   SLOT(sessionClosed(QVariantMap)));
    bus.disconnect(QString(), portal::path, shortcutsInterface, QStringLiteral("Activated"), this,
                   SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus.disconnect(QString(), portal::path, shortcutsInterface, QStringLiteral("ShortcutsChanged"),
                   this, SLOT(shortcutsChanged(QDBusObjectPath, QList<PortalShortcut>)));
}
