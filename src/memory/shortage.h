#pragma once

// Every place a run takes memory it cannot do without, or a thread, asks
// here first, so a test can make exactly one of them fail, whatever the
// process has allocated before; address-space limits cannot choose.
namespace memory {

enum class Need {
    Picture, // a whole picture (allocateImage)
    Buffer, // a per-pixel buffer (ZeroedBytes)
    WriteBuffer, // a file's write buffer and an encoder's bands
    Thread, // a thread of our own
};

// False only while a ForcedShortage of `need` is alive.
bool available(Need need);

// Makes every allocation of one kind fail for its lifetime (tests only).
class ForcedShortage
{
public:
    explicit ForcedShortage(Need need);
    ~ForcedShortage();
    ForcedShortage(const ForcedShortage &) = delete;
    ForcedShortage &operator=(const ForcedShortage &) = delete;

private:
    Need need;
};

} // namespace memory
