#pragma once

#include <QImage>

#include <memory>

// Rings on the compositor's overlay layer, above every window, in a surface
// whose input region is empty and which takes no keyboard: every click
// reaches the window below. Where the compositor offers layer surfaces
// (wlr-layer-shell: sway, KDE; GNOME does not), through a connection of its
// own to the compositor beside the toolkit's, which has no layer surfaces.
class LayerRings
{
public:
    // Null where there is no Wayland compositor or it offers no layer
    // surfaces.
    static std::unique_ptr<LayerRings> connect();

    virtual ~LayerRings() = default;

    // Covers the output with `picture`, in its logical pixels from the
    // top-left corner, transparent where the picture is. False when the
    // compositor gives no surface.
    virtual bool show(const QImage &picture) = 0;
    virtual void hide() = 0;
    virtual bool shown() const = 0;
};
