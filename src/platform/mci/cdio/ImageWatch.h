#pragma once
// Tells whether an image's files may have changed, without asking the file system each time:
// the kernel reports what happens to each file and to the folders they lie in (inotify). A file
// or folder it cannot watch leaves it answering yes every time, so that the caller looks.
#include "platform/mci/cdio/CueImage.h"

class TImageWatch {
public:
    explicit TImageWatch(const TImageStamps& stamps);
    ~TImageWatch();
    TImageWatch(const TImageWatch&) = delete;
    TImageWatch& operator=(const TImageWatch&) = delete;

    // True at the first call (the files may have changed before the watch began), and after
    // anything has happened to a watched file or folder since the last call.
    bool MayHaveChanged();

private:
    int FFd = -1;
    bool FFirst = true;
};
