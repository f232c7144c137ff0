#include "capture/sharedmemorypool.h"

#include "capture/x11connection.h"
#include "memory/shortage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace sharedmemory {

std::unique_ptr<Block> Block::make(std::size_t bytes)
{
    auto block = std::make_unique<Block>();
    block->file = memfd_create("ostrel-capture", MFD_CLOEXEC);
    if (block->file < 0)
        return nullptr;
    // Reserved in full now: a page the system could not supply later would
    // stop the program at its first write instead of failing here.
    if (posix_fallocate(block->file, 0, off_t(bytes)) != 0)
        return nullptr;
    void *mapped
        = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, block->file, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    block->data = static_cast<uchar *>(mapped);
    block->size = bytes;
    // Each page's first write costs a fault: here, not in a grab.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < bytes; at += page)
        block->data[at] = 0;
    return block;
}

Block::~Block()
{
    // A closed connection took the server's attachment with it.
    if (segment && attachedTo == applicationX11Connection())
        xcb_shm_detach(attachedTo, segment);
    if (data)
        munmap(data, size);
    if (file >= 0)
        close(file);
}

bool Block::attach(xcb_connection_t *connection)
{
    // xcb closes the descriptor it sends.
    const int sent = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (sent < 0)
        return false;
    const xcb_shm_seg_t id = xcb_generate_id(connection);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, id, sent, 0)));
    if (error)
        return false;
    segment = id;
    attachedTo = connection;
    close(file);
    file = -1;
    return true;
}

void Pool::prepare(std::size_t bytes, std::size_t count, std::function<void(Block &)> ready)
{
    finishPreparing();
    if (!memory::available(memory::Need::Thread))
        return;
    try {
        preparer = std::thread([this, bytes, count, ready] {
            for (std::size_t i = 0; i < count; ++i) {
                std::unique_ptr<Block> block = Block::make(bytes);
                if (!block)
                    return;
                ready(*block);
                giveBack(std::move(block));
            }
        });
    } catch (const std::system_error &) {
        // Blocks are then made when a grab needs them.
    }
}

std::unique_ptr<Block> Pool::take(std::size_t bytes)
{
    finishPreparing();
    std::unique_ptr<Block> block;
    std::lock_guard<std::mutex> locked(lock);
    for (auto &candidate : idle) {
        if (candidate && candidate->size >= bytes && (!block || candidate->size < block->size))
            std::swap(block, candidate);
    }
    // Smaller blocks are of no use to a screen that has grown.
    if (block)
        idle.erase(std::remove(idle.begin(), idle.end(), nullptr), idle.end());
    else
        idle.clear();
    return block;
}

void Pool::giveBack(std::unique_ptr<Block> block)
{
    std::lock_guard<std::mutex> locked(lock);
    if (!closed && idle.size() < keptBlocks)
        idle.push_back(std::move(block));
}

void Pool::close()
{
    finishPreparing();
    std::vector<std::unique_ptr<Block>> dropped;
    std::lock_guard<std::mutex> locked(lock);
    closed = true;
    dropped.swap(idle);
}

void Pool::finishPreparing()
{
    if (preparer.joinable())
        preparer.join();
}

void endLease(void *info)
{
    std::unique_ptr<Lease> lease(static_cast<Lease *>(info));
    lease->pool->giveBack(std::move(lease->block));
}

} // namespace sharedmemory
