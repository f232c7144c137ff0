#include "app/layerrings.h"

// A build without a Wayland client library.
std::unique_ptr<LayerRings> LayerRings::connect()
{
    return nullptr;
}
