#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

class QDBusPendingCallWatcher;

// The desktop portal's service and object, which every portal interface
// shares.
namespace portal {
inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// A token no other request of this process has used: a portal may
// keep the object of an answered request and refuse a second one at its path.
QString uniqueToken();
// The path the portal makes for `token` under `kind` ("request", "session"):
// named after the caller's unique name on `bus`.
QString pathOf(const QDBusConnection &bus, const QString &kind, const QString &token);

// Connects `slot` of `receiver` to the Response of the request at `request`,
// from any sender: the portal may start only when first asked.
bool listenForResponse(QDBusConnection &bus, const QString &request, QObject *receiver,
                       const char *slot);
void stopListeningForResponse(QDBusConnection &bus, const QString &request, QObject *receiver,
                              const char *slot);
// Gives the request at `request` up, without waiting, so that no dialog of it
// stays behind.
void closeRequest(QDBusConnection &bus, const QString &request);
} // namespace portal

// One call to the portal that answers through the Response signal of a
// request object. It listens at the request's path before the call goes
// out, so an early answer is not missed; an answer after the call's own
// reply or a failed call each end it once.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    explicit PortalRequest(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalRequest() override;

    // Calls `method` of `interface` with `arguments`, then `options` with a
    // handle_token of the request's own.
    void call(const QString &interface, const QString &method, const QVariantList &arguments,
              QVariantMap options);

signals:
    void answered(uint response, const QVariantMap &results);
    // The call itself failed: `errorName` is the bus's (such as
    // "org.freedesktop.DBus.Error.ServiceUnknown").
    void failed(const QString &errorName, const QString &message);

private slots:
    void response(uint code, const QVariantMap &results);

private:
    void replied(QDBusPendingCallWatcher *watcher);
    bool listenAt(const QString &path);
    void stopListening();

    QDBusConnection bus;
    QString request;
    bool ended = false;
};
