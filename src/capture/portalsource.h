#pragma once

#include "capture/screensource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

class QEventLoop;

// Asks the desktop's portal (org.freedesktop.portal.Screenshot) for a
// screenshot without a dialog, where the compositor lets no client read the
// screen itself. The portal answers through the Response signal of a
// request object, with a file: it is read and then removed, since some
// desktops keep every shot in the player's pictures folder. On first use
// the desktop may ask the player once; a refusal or a cancel is a problem
// of one line, never a capture.
class PortalSource : public QObject, public ScreenSource
{
    Q_OBJECT

public:
    // How long the desktop may take, a dialog for the player included.
    // xdg-desktop-portal itself gives up on its access dialog after 25 s,
    // without an answer; waiting longer only keeps the finder frozen.
    static constexpr int answerTimeoutMs = 30000;

    explicit PortalSource(QDBusConnection bus = QDBusConnection::sessionBus(),
                          int timeoutMs = answerTimeoutMs);

    QPixmap grab(QScreen *screen) override;
    QString problem() const override { return lastProblem; }

    // The file the portal handed the last grab, removed once read.
    QString lastFile() const { return file; }

private slots:
    void answered(uint response, const QVariantMap &results);
    // The answer to a request given up on: its shot is no capture any more,
    // and is removed like every other.
    void answeredLate(uint response, const QVariantMap &results, const QDBusMessage &message);

private:
    bool listenAt(const QString &request);
    void stopListening();
    QImage readAnswer();
    bool refusalKept();

    QDBusConnection bus;
    int timeoutMs;
    QString request;
    QString lastProblem;
    QString file;
    QEventLoop *waiting = nullptr;
    bool hasAnswer = false;
    uint response = 0;
    QVariantMap results;
};
