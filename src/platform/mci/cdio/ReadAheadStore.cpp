#include "platform/mci/cdio/ReadAheadStore.h"

#include "platform/mci/cdio/DiscToc.h"
#include "platform/system/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

off_t SlotOffset(std::uint32_t slot)
{
    return off_t(slot) * CD_FRAME_BYTES;
}

} // namespace

TReadAheadStore::TReadAheadStore(std::string folder, std::uint32_t capacity)
    : FFolder(std::move(folder))
    , FCapacity(capacity)
{
}

TReadAheadStore::~TReadAheadStore()
{
    Close();
}

bool TReadAheadStore::Open()
{
    Close();
    FError.clear();
    MakeFolders(FFolder);
    // Unlinked from the start where the file system can, so that nothing is left behind however the
    // program ends; else named for a moment.
    FFd = open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = FFolder + "/read-ahead-XXXXXX";
        FFd = mkostemp(name.data(), O_CLOEXEC);
        if (FFd >= 0)
            unlink(name.c_str());
    }
    if (FFd < 0)
        return Fail("cannot be made");
    // The room is taken now rather than found missing in the middle of a play.
    const off_t bytes = SlotOffset(FCapacity);
    if (fallocate(FFd, 0, 0, bytes) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        Fail("has no room");
        Close();
        return false;
    }
    return true;
}

void TReadAheadStore::Close()
{
    if (FFd >= 0)
        close(FFd);
    FFd = -1;
    FExtents.clear();
    FUsed = 0;
    FHead = 0;
}

bool TReadAheadStore::Fail(const char* what)
{
    FError = "the read-ahead file in " + FFolder + " " + what + " (" + std::strerror(errno) + ")";
    return false;
}

const TReadAheadStore::TExtent* TReadAheadStore::Find(std::uint32_t lsn) const
{
    for (const TExtent& extent : FExtents)
        if (lsn >= extent.Lsn && lsn - extent.Lsn < extent.Count)
            return &extent;
    return nullptr;
}

std::uint32_t TReadAheadStore::Held(std::uint32_t lsn, std::uint32_t limit) const
{
    std::uint32_t held = 0;
    while (held < limit) {
        const TExtent* extent = Find(lsn + held);
        if (!extent)
            break;
        held += extent->Lsn + extent->Count - (lsn + held);
    }
    return std::min(held, limit);
}

std::uint32_t TReadAheadStore::Unheld(std::uint32_t lsn, std::uint32_t limit) const
{
    if (Find(lsn))
        return 0;
    std::uint32_t next = limit;
    for (const TExtent& extent : FExtents)
        if (extent.Lsn > lsn)
            next = std::min(next, extent.Lsn - lsn);
    return next;
}

namespace {

// How many of the count sectors from lsn on are needed, one after the other from lsn (needed),
// or are not (!needed).
std::uint32_t Leading(
    const TReadAheadStore::TNeeded& ranges, std::uint32_t lsn, std::uint32_t count, bool needed)
{
    std::uint32_t run = 0;
    while (run < count) {
        const std::uint32_t at = lsn + run;
        std::uint32_t next = lsn + count; // where it changes
        bool in = false;
        for (const auto& [from, to] : ranges) {
            if (at >= from && at < to) {
                in = true;
                next = std::min(next, to);
            } else if (from > at) {
                next = std::min(next, from);
            }
        }
        if (in != needed)
            break;
        // Ranges may touch: look again where this one ends.
        run = std::min(next, lsn + count) - lsn;
    }
    return run;
}

} // namespace

bool TReadAheadStore::Room(const TNeeded& needed) const
{
    if (FFd < 0)
        return false;
    if (FUsed < FCapacity)
        return true;
    for (const TExtent& extent : FExtents)
        if (Leading(needed, extent.Lsn, extent.Count, true) < extent.Count)
            return true;
    return false;
}

bool TReadAheadStore::Read(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) const
{
    std::uint32_t done = 0;
    while (done < count) {
        const TExtent* extent = Find(lsn + done);
        if (!extent || FFd < 0)
            return false;
        const std::uint32_t slot = (extent->Slot + (lsn + done - extent->Lsn)) % FCapacity;
        const std::uint32_t part
            = std::min({ count - done, extent->Lsn + extent->Count - (lsn + done), FCapacity - slot });
        const std::size_t bytes = std::size_t(part) * CD_FRAME_BYTES;
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = pread(FFd, buffer + std::size_t(done) * CD_FRAME_BYTES + got, bytes - got,
                SlotOffset(slot) + off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += std::size_t(n);
        }
        done += part;
    }
    return true;
}

void TReadAheadStore::Append(std::uint32_t lsn, std::uint32_t count)
{
    TExtent* last = FExtents.empty() ? nullptr : &FExtents.back();
    if (last && last->Lsn + last->Count == lsn && (last->Slot + last->Count) % FCapacity == FHead)
        last->Count += count;
    else
        FExtents.push_back({ lsn, FHead, count });
    FHead = (FHead + count) % FCapacity;
}

bool TReadAheadStore::Put(
    std::uint32_t lsn, std::uint32_t count, const std::uint8_t* sectors, const TNeeded& needed)
{
    std::uint32_t at = 0;
    std::uint32_t passed = 0; // needed sectors passed to the back since one was let go of
    while (at < count && FFd >= 0) {
        if (const std::uint32_t held = Held(lsn + at, count - at)) {
            at += held;
            continue;
        }
        if (FUsed == FCapacity) {
            // Full: the oldest sits where the next sector goes. One no longer needed gives way;
            // one still needed stays in its slot and counts as the newest from now on.
            TExtent& oldest = FExtents.front();
            const std::uint32_t kept = Leading(needed, oldest.Lsn, oldest.Count, true);
            const std::uint32_t n = kept > 0 ? kept : Leading(needed, oldest.Lsn, oldest.Count, false);
            const std::uint32_t first = oldest.Lsn;
            oldest.Lsn += n;
            oldest.Slot = (oldest.Slot + n) % FCapacity;
            oldest.Count -= n;
            if (oldest.Count == 0)
                FExtents.pop_front();
            if (kept == 0) {
                FUsed -= n;
                passed = 0;
                continue;
            }
            Append(first, n);
            passed += n;
            if (passed >= FCapacity)
                return true; // all of it is needed
            continue;
        }
        // Into the free slots from FHead on, up to the end of the file.
        const std::uint32_t run
            = std::min({ Unheld(lsn + at, count - at), FCapacity - FUsed, FCapacity - FHead });
        const std::size_t bytes = std::size_t(run) * CD_FRAME_BYTES;
        const std::uint8_t* from = sectors + std::size_t(at) * CD_FRAME_BYTES;
        std::size_t put = 0;
        while (put < bytes) {
            const ssize_t n = pwrite(FFd, from + put, bytes - put, SlotOffset(FHead) + off_t(put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Fail("cannot be written");
            put += std::size_t(n);
        }
        Append(lsn + at, run);
        FUsed += run;
        at += run;
    }
    return FFd >= 0;
}
