#pragma once

#include "hotkey/globalkeys.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QVariantMap>

#include <memory>

class PortalRequest;
class QDBusArgument;
class QTimer;

// One shortcut as the portal passes it, (sa{sv}): its id and its
// properties (description, preferred_trigger, trigger_description).
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

// Keys the desktop binds for the finder through its portal
// (org.freedesktop.portal.GlobalShortcuts), where a Wayland compositor lets
// no program take a key itself. The desktop may bind the keys asked for,
// others, or none, and may ask the player first: grab() only asks, on the
// next turn of the event loop and for every key grabbed until then at once,
// and the desktop's answer comes later as told() or lost(). The window never
// waits for it.
class PortalGlobalKeys : public GlobalKeys
{
    Q_OBJECT

public:
    // How long the look at the portal may take at start.
    static constexpr int offerTimeoutMs = 3000;
    // How long the desktop may take to answer each request, a dialog for the
    // player included; after it the request is given up and the keys lost.
    static constexpr int answerTimeoutMs = 60000;

    explicit PortalGlobalKeys(QDBusConnection bus = QDBusConnection::sessionBus(),
                              int answerTimeoutMs = PortalGlobalKeys::answerTimeoutMs);
    ~PortalGlobalKeys() override;

    // Whether `bus` reaches a desktop portal that has global shortcuts.
    static bool offered(const QDBusConnection &bus, int timeoutMs = offerTimeoutMs);

    // False, with one line in `error`, only for a key the portal's shortcuts
    // cannot name.
    bool grab(QKeyCombination key, QString *error) override;
    // Also ends the desktop's session of the keys.
    void releaseAll() override;
    void describe(QKeyCombination key, const QString &id, const QString &description) override;

    // The desktop's session of the finder's keys; empty while there is none.
    QString session() const { return sessionHandle; }

private slots:
    void activated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                   const QVariantMap &options);
    void shortcutsChanged(const QDBusObjectPath &session, const QList<PortalShortcut> &shortcuts);
    void sessionClosed(const QVariantMap &details);

private:
    struct Shortcut
    {
        QKeyCombination key;
        QString id;
        QString description;
    };

    void ask();
    void startRequest(void (PortalGlobalKeys::*answered)(uint, const QVariantMap &));
    void unanswered();
    void sessionCreated(uint response, const QVariantMap &results);
    QList<PortalShortcut> portalShortcuts() const;
    void bind();
    void bound(uint response, const QVariantMap &results);
    void tellBound(const QList<PortalShortcut> &shortcuts);
    void refused(uint response);
    void callFailed(const QString &errorName, const QString &message);
    void endSession();
    void disconnectSession(const QString &handle);
    Shortcut shortcutFor(QKeyCombination key) const;

    QDBusConnection bus;
    QTimer *answerTimer;
    QList<Shortcut> described;
    QList<Shortcut> wanted;
    QString sessionHandle;
    std::unique_ptr<PortalRequest> request;
    bool askingSoon = false;
};
