#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

struct wl_buffer;
struct wl_shm;

// A picture shared with a Wayland compositor through a memory file, which
// the compositor maps by its descriptor, so nothing is left behind if the
// finder stops unexpectedly. The screen copies and the rings on the
// overlay layer each hand the compositor theirs.
struct ShmBuffer
{
    ShmBuffer() = default;
    ShmBuffer(const ShmBuffer &) = delete;
    ShmBuffer &operator=(const ShmBuffer &) = delete;
    ~ShmBuffer();

    // Makes the memory and the compositor's buffer of it; false where the
    // memory file, its mapping or the buffer cannot be had.
    bool create(wl_shm *shm, int width, int height, int stride, std::uint32_t format,
                const char *name);

    uchar *data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::uint32_t format = 0;
    wl_buffer *buffer = nullptr;
};
