/*
 * Maps integer handles to pictures in one process-wide table and counts the references to them.
 * CreateIconHandle and LoadIcon add entries, the latter shared and remembered by name, while
 * CopyIcon and DestroyIcon raise and lower the count. TIcon holds one handle and releases it on
 * replacement or destruction.
 */
#include "runtime/qt/Icon.h"

#include <map>
#include <unordered_map>

namespace {

struct TEntry {
    QIcon Picture;
    int References = 1;
    bool Shared = false;
};

struct TIconTable {
    std::unordered_map<HICON, TEntry> Handles;
    std::map<std::string, HICON> Named;
    TIconResourceLoader Loader;
    HICON Next = 0x10000;
};

TIconTable& Table()
{
    static TIconTable table;
    return table;
}

HICON NewHandle(const QIcon& picture, bool shared)
{
    auto& table = Table();
    // Counts upward only, so a destroyed handle does not come to name a later picture.
    const HICON handle = table.Next++;
    table.Handles.emplace(handle, TEntry { picture, 1, shared });
    return handle;
}

} // namespace

HICON CreateIconHandle(const QIcon& picture)
{
    return picture.isNull() ? 0 : NewHandle(picture, false);
}

HICON CopyIcon(HICON icon)
{
    auto& handles = Table().Handles;
    auto it = handles.find(icon);
    if (it == handles.end())
        return 0;
    if (!it->second.Shared)
        ++it->second.References;
    return icon;
}

bool DestroyIcon(HICON icon)
{
    auto& handles = Table().Handles;
    auto it = handles.find(icon);
    if (it == handles.end())
        return false;
    // Shared entries skip the count altogether. Otherwise, after one create and one copy, the
    // second call erases the entry.
    if (!it->second.Shared && --it->second.References == 0)
        handles.erase(it);
    return true;
}

QIcon IconOfHandle(HICON icon)
{
    const auto& handles = Table().Handles;
    auto it = handles.find(icon);
    return it == handles.end() ? QIcon() : it->second.Picture;
}

void SetIconResourceLoader(TIconResourceLoader loader)
{
    Table().Loader = std::move(loader);
}

HICON LoadIcon(const std::string& name)
{
    auto& table = Table();
    auto it = table.Named.find(name);
    if (it != table.Named.end())
        return it->second;
    if (!table.Loader)
        return 0;
    const QIcon picture = table.Loader(name);
    // A miss is not remembered, so the next call asks the loader again.
    if (picture.isNull())
        return 0;
    const HICON handle = NewHandle(picture, true);
    table.Named.emplace(name, handle);
    return handle;
}

TIcon::~TIcon()
{
    DestroyIcon(FHandle);
}

void TIcon::SetHandle(HICON handle)
{
    // Destroying the handle already held could erase the very picture being kept.
    if (handle != FHandle) {
        DestroyIcon(FHandle);
        FHandle = handle;
    }
    Changed();
}

void TIcon::Assign(const TIcon* source)
{
    if (source == this)
        return;
    const HICON handle = source ? source->Handle() : 0;
    // SetHandle takes over a reference, hence the copy; for the handle already held it releases
    // nothing, so an extra reference would never be given back.
    SetHandle(handle == FHandle ? handle : CopyIcon(handle));
}

void TIcon::SetPicture(const QIcon& picture)
{
    SetHandle(CreateIconHandle(picture));
}

void TIcon::Changed()
{
    if (FOnChange)
        FOnChange(this);
}
