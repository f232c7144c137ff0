#pragma once

#include <QtGlobal>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The memory SharedMemorySource has the X server write its captures into.
namespace sharedmemory {

// Grabs alternate between two blocks: the window still holds the last
// capture while the next one is taken.
inline constexpr std::size_t keptBlocks = 2;

// Memory the X server writes captures into: a memory file mapped here and
// handed to the server by its descriptor, so nothing is left behind in the
// system if the finder stops unexpectedly.
class Block
{
public:
    // A block of `bytes` with every page in place, or null.
    static std::unique_ptr<Block> make(std::size_t bytes);
    Block() = default;
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    bool attach(xcb_connection_t *connection);

    uchar *data = nullptr;
    std::size_t size = 0;
    // The server's name for the block, 0 until it has attached it.
    xcb_shm_seg_t segment = 0;

private:
    int file = -1;
    xcb_connection_t *attachedTo = nullptr;
};

// The blocks not in a capture, and the making of new ones off the event
// loop. A capture gives its block back when its last copy is gone, so a
// block is never written while any picture still shows it.
class Pool
{
public:
    ~Pool() { close(); }

    // Makes `count` blocks of `bytes` in a thread of their own, each handed
    // to `ready` there before it is kept.
    void prepare(std::size_t bytes, std::size_t count, std::function<void(Block &)> ready);
    // A kept block of at least `bytes`, or null.
    std::unique_ptr<Block> take(std::size_t bytes);
    void giveBack(std::unique_ptr<Block> block);
    // No block is kept from now on.
    void close();

private:
    void finishPreparing();

    std::mutex lock;
    std::vector<std::unique_ptr<Block>> idle;
    std::thread preparer;
    bool closed = false;
};

// A capture's hold on its block.
struct Lease
{
    std::shared_ptr<Pool> pool;
    std::unique_ptr<Block> block;
};

// Gives the block of the Lease `info` back; the cleanup of a capture's
// picture.
void endLease(void *info);

} // namespace sharedmemory
