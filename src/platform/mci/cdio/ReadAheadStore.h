#pragma once
// The audio a quiet play reads ahead: disc sectors kept in an unlinked file of a folder (the cache
// folder), written to it and read back through the file, never mapped, so that the kernel keeps
// or writes out its pages as it likes and none of them counts as the program's memory. It holds
// up to a fixed number of sectors; a sector more takes the place of the oldest one that is not
// still needed. Used by one thread at a time; no call but Open touches the folder.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class TReadAheadStore {
public:
    // The sectors still needed (ahead of the listener in the play's order): [from, to) each.
    using TNeeded = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

    TReadAheadStore(std::string folder, std::uint32_t capacity);
    ~TReadAheadStore();
    TReadAheadStore(const TReadAheadStore&) = delete;
    TReadAheadStore& operator=(const TReadAheadStore&) = delete;

    // Makes the file, its room taken at once where the file system can; false, with the reason
    // in Error(), when the folder cannot have it.
    bool Open();
    bool IsOpen() const { return FFd >= 0; }
    // Lets go of every sector and of the file.
    void Close();
    const std::string& Error() const { return FError; }

    // How many sectors from lsn on are kept one after the other, at most limit.
    std::uint32_t Held(std::uint32_t lsn, std::uint32_t limit) const;
    // How many sectors from lsn on are not kept, up to the next kept one, at most limit.
    std::uint32_t Unheld(std::uint32_t lsn, std::uint32_t limit) const;
    // There is room for one sector more without letting go of one still needed.
    bool Room(const TNeeded& needed) const;
    // Reads count kept sectors from lsn back into buffer; false when the file fails.
    bool Read(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) const;
    // Keeps those of the count sectors from lsn that are not kept yet, for as long as there is
    // room; false when the file fails.
    bool Put(std::uint32_t lsn, std::uint32_t count, const std::uint8_t* sectors, const TNeeded& needed);

private:
    // Sectors lsn .. lsn + Count - 1 in the slots from Slot on, kept one after the other; the
    // extents' slots follow each other round the file, oldest first, up to FHead.
    struct TExtent {
        std::uint32_t Lsn, Slot, Count;
    };
    const TExtent* Find(std::uint32_t lsn) const;
    // Appends count sectors from lsn at FHead, whose slots are free (or their own).
    void Append(std::uint32_t lsn, std::uint32_t count);
    bool Fail(const char* what);

    const std::string FFolder;
    const std::uint32_t FCapacity;
    int FFd = -1;
    std::string FError;
    std::deque<TExtent> FExtents;
    std::uint32_t FUsed = 0;
    std::uint32_t FHead = 0; // the slot the next sector goes to
};
