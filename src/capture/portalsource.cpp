#include "capture/portalsource.h"

#include "capture/portalrequest.h"
#include "files/imagefiles.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString permissionStoreService
    = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString permissionStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
const QString permissionStoreInterface
    = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
// The portal's table of screenshot permissions, and its one entry.
const QString screenshotTable = QStringLiteral("screenshot");

// A response of the portal's other than 0: the player cancelled (1), or the
// desktop refused or could not (2).
constexpr uint cancelled = 1;

// The part of a picture of the whole desktop that shows `screen`: a portal
// gives every monitor at once, scaled as the compositor scales its outputs.
QImage screenPart(const QImage &desktop, const QScreen *screen)
{
    const QRect virtualArea = screen->virtualGeometry();
    if (virtualArea.isEmpty() || screen->virtualSiblings().size() < 2)
        return desktop;
    const qreal scale = qreal(desktop.width()) / virtualArea.width();
    const QRect logical = screen->geometry().translated(-virtualArea.topLeft());
    const QRect area
        = QRectF(QPointF(logical.topLeft()) * scale, QSizeF(logical.size()) * scale).toAlignedRect()
        & desktop.rect();
    return area == desktop.rect() ? desktop : desktop.copy(area);
}

// What a failed call says to the player: that there is no portal to ask, or
// the portal's own words.
QString callProblem(const QDBusMessage &reply)
{
    static const QStringList missing{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
    };
    if (missing.contains(reply.errorName()))
        return PortalSource::tr("No desktop portal for screenshots: install xdg-desktop-portal "
                                "and the portal of this desktop");
    return PortalSource::tr("The desktop portal failed: %1").arg(reply.errorMessage());
}

} // namespace

PortalSource::PortalSource(QDBusConnection bus, int timeoutMs)
    : bus(std::move(bus)), timeoutMs(timeoutMs)
{ }

QPixmap PortalSource::grab(QScreen *screen)
{
    lastProblem.clear();
    file.clear();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (waiting) {
        lastProblem = tr("A screenshot is already being taken");
        return {};
    }
    if (!bus.isConnected() || !screen) {
        lastProblem = tr("No session bus: the desktop portal cannot take a screenshot");
        return {};
    }
    // Listening at the request's path before asking keeps an early answer
    // from being missed.
    const QString token = portal::uniqueToken();
    hasAnswer = false;
    if (!listenAt(portal::pathOf(bus, QStringLiteral("request"), token))) {
        lastProblem = tr("The session bus does not pass the desktop portal's answer");
        return {};
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        portal::service, portal::path, screenshotInterface, QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false}};
    const QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    QElapsedTimer clock;
    clock.start();
    bool relistened = false;
    while (!hasAnswer && clock.elapsed() < timeoutMs) {
        if (pending.isFinished()) {
            const QDBusMessage reply = pending.reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                stopListening();
                lastProblem = callProblem(reply);
                return {};
            }
            // Portals before version 0.9 chose the request's path themselves.
            const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
            if (!relistened && !handle.isEmpty() && handle != request) {
                stopListening();
                listenAt(handle);
            }
            relistened = true;
        }
        QEventLoop loop;
        waiting = &loop;
        QDBusPendingCallWatcher watcher(pending);
        if (!pending.isFinished())
            connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(qMax<qint64>(0, timeoutMs - clock.elapsed()), &loop, &QEventLoop::quit);
        // The player's clicks wait: a second grab must not start inside this one.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        waiting = nullptr;
    }
    const QString handle = request;
    stopListening();
    if (!hasAnswer) {
        if (!handle.isEmpty()) {
            portal::closeRequest(bus, handle);
            // GNOME's access dialog stays up all the same, and takes the shot
            // when the player answers it, into the pictures folder.
            portal::listenForResponse(bus, handle, this,
                                      SLOT(answeredLate(uint, QVariantMap, QDBusMessage)));
        }
        lastProblem = tr("The desktop portal gave no screenshot within %1 s: if the desktop "
                         "asked whether to allow screenshots, answer it within 25 s of "
                         "Take Screen")
                          .arg(qMax(1, timeoutMs / 1000));
        return {};
    }
    if (response != 0) {
        // KDE's portal saves every shot into the pictures folder before it
        // answers, and where that folder is missing it answers as if the
        // player had cancelled, though it asked nothing.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && !QFileInfo::exists(pictures))
            lastProblem = tr("The desktop portal could not keep the screenshot: it saves it in "
                             "the pictures folder, %1, which does not exist; create that folder")
                              .arg(QDir::toNativeSeparators(pictures));
        else if (response == cancelled)
            lastProblem = tr("The screenshot was cancelled");
        else if (refusalKept())
            lastProblem = tr("The desktop refused the screenshot: it keeps the Deny given in its "
                             "question and refuses every shot; the README's Wayland notes say "
                             "how to take that back");
        else
            lastProblem = tr("The desktop refused the screenshot");
        return {};
    }
    const QImage image = readAnswer();
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(screenPart(image, screen));
    // Results are pixels of the capture, as with every other grab.
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
}

void PortalSource::answered(uint code, const QVariantMap &values)
{
    hasAnswer = true;
    response = code;
    results = values;
    if (waiting)
        waiting->quit();
}

void PortalSource::answeredLate(uint, const QVariantMap &values, const QDBusMessage &message)
{
    portal::stopListeningForResponse(bus, message.path(), this,
                                     SLOT(answeredLate(uint, QVariantMap, QDBusMessage)));
    const QUrl uri(values.value(QStringLiteral("uri")).toString());
    if (uri.isLocalFile())
        QFile::remove(uri.toLocalFile());
}

bool PortalSource::refusalKept()
{
    // Where the desktop's question was answered with Deny, the permission
    // store keeps "no" for programs outside a sandbox (the empty app id),
    // and the portal refuses at once ever after, asking nothing (GNOME).
    const QDBusPendingCall pending = bus.asyncCall(
        QDBusMessage::createMethodCall(permissionStoreService, permissionStorePath,
                                       permissionStoreInterface, QStringLiteral("Lookup"))
            << screenshotTable << screenshotTable,
        2000);
    if (!pending.isFinished()) {
        // As while the portal takes its shot: no click of the player's, and
        // no second grab, until the store answers.
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(pending);
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        waiting = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        waiting = nullptr;
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QDBusArgument permissions = reply.arguments().first().value<QDBusArgument>();
    if (permissions.currentType() != QDBusArgument::MapType)
        return false;
    bool refused = false;
    permissions.beginMap();
    while (!permissions.atEnd()) {
        QString app;
        QStringList values;
        permissions.beginMapEntry();
        permissions >> app >> values;
        permissions.endMapEntry();
        refused = refused || (app.isEmpty() && values.contains(QStringLiteral("no")));
    }
    permissions.endMap();
    return refused;
}

bool PortalSource::listenAt(const QString &path)
{
    request = path;
    return portal::listenForResponse(bus, path, this, SLOT(answered(uint, QVariantMap)));
}

void PortalSource::stopListening()
{
    if (request.isEmpty())
        return;
    portal::stopListeningForResponse(bus, request, this, SLOT(answered(uint, QVariantMap)));
    request.clear();
}

QImage PortalSource::readAnswer()
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    file = uri.isLocalFile() ? uri.toLocalFile() : QString();
    if (file.isEmpty()) {
        lastProblem = tr("The desktop portal named no screenshot file");
        return {};
    }
    QString error;
    const QImage image = files::readImage(file, &error);
    // No shot of the finder's piles up in the player's folders.
    QFile::remove(file);
    if (image.isNull())
        lastProblem = tr("Could not read the desktop portal's screenshot: %1").arg(error);
    return image;
}
