// The device folder as a process with the fake drive hears of it, for drives plugged in and out
// while it runs. The fake drive's nodes are in no real /dev, and udev knows nothing of them:
//  - with PELMORA_FAKEDRIVE_DEV naming a folder, an inotify watch on /dev watches that folder
//    instead, where the test makes and removes the nodes ("sr0") of the drives it plugs and
//    unplugs, beside the scenario's plug lines;
//  - udev reads as not running (its control socket is not there), so that the program follows
//    drives through the device folder, as it does where udev is absent.
// Without PELMORA_FAKEDRIVE_DEV every call goes through untouched.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const char* FakeDeviceFolder()
{
    const char* folder = std::getenv("PELMORA_FAKEDRIVE_DEV");
    return folder && *folder ? folder : nullptr;
}

} // namespace

extern "C" int inotify_add_watch(int fd, const char* path, std::uint32_t mask)
{
    using TReal = int (*)(int, const char*, std::uint32_t);
    static const TReal real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "inotify_add_watch"));
    if (const char* folder = FakeDeviceFolder(); folder && std::strcmp(path, "/dev") == 0)
        path = folder;
    return real(fd, path, mask);
}

// NOTE: the program asks through faccessat; the fake drive's own access() answers for its nodes.
extern "C" int faccessat(int dirfd, const char* path, int mode, int flags)
{
    using TReal = int (*)(int, const char*, int, int);
    static const TReal real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "faccessat"));
    if (FakeDeviceFolder() && std::strcmp(path, "/run/udev/control") == 0) {
        errno = ENOENT;
        return -1;
    }
    return real(dirfd, path, mode, flags);
}
