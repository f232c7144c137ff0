#pragma once

#include "capture/screensource.h"

#include <functional>
#include <memory>

// Grabs through a first source until it is gone, then through the one
// `next` makes, which takes that grab over and every later one: a
// compositor that stops offering its copies still leaves the portal.
class FallbackSource : public ScreenSource
{
public:
    using Maker = std::function<std::unique_ptr<ScreenSource>()>;

    FallbackSource(std::unique_ptr<ScreenSource> first, Maker next);

    QPixmap grab(QScreen *screen) override;
    QString problem() const override { return current->problem(); }
    bool gone() const override { return current->gone() && !next; }

    // The source the last grab went through.
    ScreenSource *active() const { return current.get(); }

private:
    std::unique_ptr<ScreenSource> current;
    Maker next;
};
