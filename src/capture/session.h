#pragma once

#include <QString>

// The kind of desktop session the finder runs in, which decides how its
// screen can be captured, its pointer moved and its windows placed.
enum class Session {
    // An X server of its own: the finder may read the whole screen.
    X11,
    // The X server of a Wayland compositor: X clients see only each other,
    // so a grab of the root window comes out black around them.
    XWayland,
    // A Wayland compositor, the toolkit talking to it directly.
    Wayland,
    Windows,
    // Anything else the toolkit runs on, such as its offscreen platform.
    Other,
};

// Looks at the toolkit's platform and the session's environment
// (WAYLAND_DISPLAY, XDG_SESSION_TYPE).
Session currentSession();

// Whether the session lets a client take screenshots without the desktop's
// portal.
inline bool grabsDirectly(Session session)
{
    return session != Session::Wayland && session != Session::XWayland;
}

// How a session's screen is captured.
enum class CaptureBackend {
    // The session's own grab: X11's shared memory, or the toolkit's.
    Direct,
    // A copy of the output from a wlroots compositor (zwlr_screencopy).
    ScreenCopy,
    // The desktop's screenshot portal.
    Portal,
};

// The backend for `session`, where the compositor does or does not offer
// screen copies, and `setting` is the player's OSTREL_CAPTURE: "portal"
// keeps to the portal in a Wayland session. A copy needs no file and no
// PNG, where the portal writes and reads one for every shot.
inline CaptureBackend captureBackend(Session session, bool screenCopyOffered,
                                     const QString &setting)
{
    if (grabsDirectly(session))
        return CaptureBackend::Direct;
    if (screenCopyOffered && setting != QLatin1String("portal"))
        return CaptureBackend::ScreenCopy;
    return CaptureBackend::Portal;
}

// Whether a client may move the pointer: Wayland keeps that to the
// compositor, and its X server moves it only over X windows.
inline bool pointerMovable(Session session)
{
    return session != Session::Wayland && session != Session::XWayland;
}
