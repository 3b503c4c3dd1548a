#pragma once
// Tells whether an image's files may have changed, without asking the file system each time:
// the kernel reports what happens to each file and to the folders they lie in (inotify), and the
// event loop says when it has, so that nothing is read while nothing has happened. A file or
// folder it cannot watch leaves it answering yes every time, so that the caller looks.
#include "platform/mci/cdio/CueImage.h"
#include "runtime/EventLoop.h"

class TImageWatch {
public:
    // On the loop's thread, which it must outlive.
    TImageWatch(const TImageStamps& stamps, TEventLoop& loop);
    ~TImageWatch();
    TImageWatch(const TImageWatch&) = delete;
    TImageWatch& operator=(const TImageWatch&) = delete;

    // True at the first call (the files may have changed before the watch began), and after
    // anything has happened to a watched file or folder since the last call.
    bool MayHaveChanged();

private:
    void Readable();

    TEventLoop& FLoop;
    int FFd = -1;
    TEventLoop::TWatchId FWatch = 0;
    bool FChanged = true;
};
