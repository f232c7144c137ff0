/*
 * Counts the living ForcedShortage objects of each Need, so overlapping ones keep available()
 * false until the last is destroyed.
 */
#include "memory/shortage.h"

#include <atomic>

namespace memory {

namespace {

// Indexed by the value of Need, so a new enumerator needs another element.
std::atomic<int> forced[4];

std::atomic<int> &counter(Need need)
{
    return forced[static_cast<int>(need)];
}

} // namespace

bool available(Need need)
{
    return counter(need).load(std::memory_order_relaxed) == 0;
}

ForcedShortage::ForcedShortage(Need need) : need(need)
{
    ++counter(need);
}

ForcedShortage::~ForcedShortage()
{
    --counter(need);
}

} // namespace memory
