/*
 * Sends one method call to the desktop portal and turns what comes back into a single signal,
 * answered or failed. call() subscribes to the Response signal at a path worked out beforehand and
 * then sends; replied() handles the method's own reply and moves the subscription if the portal
 * names another path; response() passes the result on. The `ended` flag they share lets the first
 * outcome win and tells the destructor whether a request is still open.
 */
#include "capture/portalrequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace {
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
}

QString portal::uniqueToken()
{
    // Atomic, so that callers in different threads get different numbers; the first token is
    // ostrel1.
    static std::atomic<quint64> tokens{0};
    return QStringLiteral("ostrel%1").arg(++tokens);
}

QString portal::pathOf(const QDBusConnection &bus, const QString &kind, const QString &token)
{
    // A unique name such as :1.42 becomes 1_42, since an element of a D-Bus path may hold only
    // letters, digits and underscores.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/%2/%3/%4").arg(path, kind, sender, token);
}

bool portal::listenForResponse(QDBusConnection &bus, const QString &request, QObject *receiver,
                               const char *slot)
{
    return bus.connect(QString(), request, requestInterface, QStringLiteral("Response"), receiver,
                       slot);
}

void portal::stopListeningForResponse(QDBusConnection &bus, const QString &request,
                                      QObject *receiver, const char *slot)
{
    bus.disconnect(QString(), request, requestInterface, QStringLiteral("Response"), receiver,
                   slot);
}

void portal::closeRequest(QDBusConnection &bus, const QString &request)
{
    bus.call(
        QDBusMessage::createMethodCall(service, request, requestInterface, QStringLiteral("Close")),
        QDBus::NoBlock);
}

PortalRequest::PortalRequest(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus(std::move(bus))
{ }

PortalRequest::~PortalRequest()
{
    // An empty `request` means call() was never made, so there is nothing to close.
    if (!ended && !request.isEmpty())
        portal::closeRequest(bus, request);
    stopListening();
}

void PortalRequest::call(const QString &interface, const QString &method,
                         const QVariantList &arguments, QVariantMap options)
{
    const QString token = portal::uniqueToken();
    options.insert(QStringLiteral("handle_token"), token);
    listenAt(portal::pathOf(bus, QStringLiteral("request"), token));
    QDBusMessage message
        = QDBusMessage::createMethodCall(portal::service, portal::path, interface, method);
    message.setArguments(arguments + QVariantList{options});
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::replied);
}

void PortalRequest::replied(QDBusPendingCallWatcher *watcher)
{
    // Not deleted at once, because the watcher is still emitting the signal that led here.
    watcher->deleteLater();
    // The Response can overtake the method's own reply, and the outcome is then already out.
    if (ended)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        ended = true;
        stopListening();
        emit failed(reply.error().name(), reply.error().message());
        return;
    }
    // Portals before version 0.9 chose the request's path themselves.
    const QString handle = reply.value().path();
    if (!handle.isEmpty() && handle != request) {
        stopListening();
        listenAt(handle);
    }
}

void PortalRequest::response(uint code, const QVariantMap &results)
{
    if (ended)
        return;
    // Set before the signal goes out, so that a slot may delete this object without its destructor
    // closing an answered request.
    ended = true;
    stopListening();
    emit answered(code, results);
}

bool PortalRequest::listenAt(const QString &path)
{
    request = path;
    return portal::listenForResponse(bus, path, this, SLOT(response(uint, QVariantMap)));
}

void PortalRequest::stopListening()
{
    if (request.isEmpty())
        return;
    portal::stopListeningForResponse(bus, request, this, SLOT(response(uint, QVariantMap)));
}
