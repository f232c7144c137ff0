#include "capture/screencopysource.h"

// Built without a Wayland client library: no compositor's copies, the
// portal alone.
struct ScreenCopySource::Connection
{
};

std::unique_ptr<ScreenCopySource> ScreenCopySource::connect(int)
{
    return nullptr;
}

ScreenCopySource::ScreenCopySource(std::unique_ptr<Connection> connection, int timeoutMs)
    : wayland(std::move(connection)), timeoutMs(timeoutMs)
{ }

ScreenCopySource::~ScreenCopySource() = default;

QPixmap ScreenCopySource::grab(QScreen *)
{
    return {};
}
