/*
 * Backs a Wayland buffer with an anonymous memory file: create() sizes and maps it, then passes
 * its descriptor to the compositor, and the destructor releases whatever create() obtained.
 */
#include "capture/shmbuffer.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

ShmBuffer::~ShmBuffer()
{
    if (buffer)
        wl_buffer_destroy(buffer);
    if (data)
        munmap(data, size);
}

bool ShmBuffer::create(wl_shm *shm, int w, int h, int s, std::uint32_t f, const char *name)
{
    const std::size_t bytes = std::size_t(s) * std::size_t(h);
    const int file = memfd_create(name, MFD_CLOEXEC);
    if (file < 0)
        return false;
    void *mapped = MAP_FAILED;
    if (ftruncate(file, off_t(bytes)) == 0)
        mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    // Also taken when ftruncate fails, as mapped then still holds MAP_FAILED.
    if (mapped == MAP_FAILED) {
        close(file);
        return false;
    }
    data = static_cast<uchar *>(mapped);
    size = bytes;
    width = w;
    height = h;
    stride = s;
    format = f;
    wl_shm_pool *pool = wl_shm_create_pool(shm, file, int(bytes));
    buffer = wl_shm_pool_create_buffer(pool, 0, w, h, s, f);
    // The buffer outlives its pool, and the mapping its descriptor, so both can go now.
    wl_shm_pool_destroy(pool);
    close(file);
    return buffer != nullptr;
}
