#pragma once
// Icon handles and the icon object. A handle names a picture (a QIcon) kept by the process, so
// records that carry a handle (the notification area's) stay plain data. GUI thread only.
#include "runtime/Component.h"

#include <QIcon>
#include <cstdint>
#include <functional>
#include <string>

using HICON = std::uintptr_t;

// A new handle for the picture, owned by the caller until DestroyIcon; 0 for a null picture.
HICON CreateIconHandle(const QIcon& picture);
// One more reference to the same picture; DestroyIcon releases each one. 0 for 0 or unknown.
HICON CopyIcon(HICON icon);
// Releases one reference; the picture goes with the last. Shared handles (LoadIcon) stay valid.
// False for 0 or an unknown handle.
bool DestroyIcon(HICON icon);
// The picture a handle names; a null QIcon for 0 or an unknown handle.
QIcon IconOfHandle(HICON icon);

// Where LoadIcon finds the program's named pictures (the program sets its resources).
using TIconResourceLoader = std::function<QIcon(const std::string& name)>;
void SetIconResourceLoader(TIconResourceLoader loader);
// A shared handle for the named picture, the same one on every call; 0 when there is no such
// picture. Shared handles live as long as the process and need no DestroyIcon.
HICON LoadIcon(const std::string& name);

// The icon object: holds one handle and says when its picture changes.
class TIcon : public TObject {
public:
    TIcon() = default;
    ~TIcon() override;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    // 0 while the icon has no picture.
    HICON Handle() const { return FHandle; }
    // Takes the handle over (it is released with the icon or the next picture) and raises
    // OnChange, also when it is the handle already held.
    void SetHandle(HICON handle);
    bool Empty() const { return FHandle == 0; }

    // Shares the source's picture (a null source or an empty one empties this icon); OnChange.
    void Assign(const TIcon* source);
    // The picture; a null QIcon when empty.
    QIcon Picture() const { return IconOfHandle(FHandle); }
    // A copy of the picture under a new handle; OnChange.
    void SetPicture(const QIcon& picture);

    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

private:
    void Changed();

    HICON FHandle = 0;
    TNotifyEvent FOnChange;
};
