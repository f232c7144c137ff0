#pragma once

#include "capture/screensource.h"

#include <QCoreApplication>

#include <memory>

// Copies the output that shows the finder's screen straight from a wlroots
// compositor (sway and the others that offer zwlr_screencopy_manager_v1),
// on a Wayland connection of its own, kept open across grabs: a 4K shot
// takes a frame of the compositor's instead of the portal's PNG file. The
// compositor writes into memory kept for the next grabs while the output's
// size stays, which the capture then shows in place. It serves a finder on
// the session's X server too, which sees the compositor's socket.
class ScreenCopySource : public ScreenSource
{
    Q_DECLARE_TR_FUNCTIONS(ScreenCopySource)

public:
    // How long a frame may take; the compositor copies at its next frame.
    static constexpr int frameTimeoutMs = 2000;

    // The session's compositor (WAYLAND_DISPLAY) when it offers screencopy,
    // else null.
    static std::unique_ptr<ScreenCopySource> connect(int timeoutMs = frameTimeoutMs);
    ~ScreenCopySource() override;

    QPixmap grab(QScreen *screen) override;
    QString problem() const override { return lastProblem; }
    // The compositor closed the connection, stopped offering screencopy or
    // offers the screen only in a format the finder does not read.
    bool gone() const override { return withdrawn; }

    struct Connection;

private:
    ScreenCopySource(std::unique_ptr<Connection> connection, int timeoutMs);

    std::unique_ptr<Connection> wayland;
    int timeoutMs;
    QString lastProblem;
    bool withdrawn = false;
};
