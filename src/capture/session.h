#pragma once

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

// Whether a client may move the pointer: Wayland keeps that to the
// compositor, and its X server moves it only over X windows.
inline bool pointerMovable(Session session)
{
    return session != Session::Wayland && session != Session::XWayland;
}
