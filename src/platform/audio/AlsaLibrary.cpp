// The ALSA library, loaded at the first use of the output rather than with the program: a player
// that stands idle, or plays through another output, maps none of it. The functions the sink
// calls are defined here and call through to the library; without it they fail as a missing
// device would, saying why.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <dlfcn.h>

namespace {

struct TAlsaLibrary {
    decltype(&::snd_pcm_open) Open = nullptr;
    decltype(&::snd_pcm_close) Close = nullptr;
    decltype(&::snd_pcm_set_params) SetParams = nullptr;
    decltype(&::snd_pcm_writei) WriteI = nullptr;
    decltype(&::snd_pcm_recover) Recover = nullptr;
    decltype(&::snd_pcm_delay) Delay = nullptr;
    decltype(&::snd_pcm_drop) Drop = nullptr;
    decltype(&::snd_pcm_prepare) Prepare = nullptr;
    decltype(&::snd_pcm_drain) Drain = nullptr;
    decltype(&::snd_strerror) StrError = nullptr;
    decltype(&::snd_lib_error_set_handler) SetErrorHandler = nullptr;
    bool Loaded = false;
};

template <typename TFunction> bool Find(void* library, const char* name, TFunction& function)
{
    function = library ? reinterpret_cast<TFunction>(dlsym(library, name)) : nullptr;
    return function != nullptr;
}

const TAlsaLibrary& Library()
{
    static const TAlsaLibrary library = [] {
        TAlsaLibrary found;
        // NOTE: never closed: its plugins and configuration stay with it.
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        found.Loaded = Find(alsa, "snd_pcm_open", found.Open) && Find(alsa, "snd_pcm_close", found.Close)
            && Find(alsa, "snd_pcm_set_params", found.SetParams) && Find(alsa, "snd_pcm_writei", found.WriteI)
            && Find(alsa, "snd_pcm_recover", found.Recover) && Find(alsa, "snd_pcm_delay", found.Delay)
            && Find(alsa, "snd_pcm_drop", found.Drop) && Find(alsa, "snd_pcm_prepare", found.Prepare)
            && Find(alsa, "snd_pcm_drain", found.Drain) && Find(alsa, "snd_strerror", found.StrError)
            && Find(alsa, "snd_lib_error_set_handler", found.SetErrorHandler);
        return found;
    }();
    return library;
}

// Not one of the library's own codes, so that snd_strerror can say what is missing.
constexpr int NoLibrary = -ELIBACC;

} // namespace

extern "C" {

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)
{
    return Library().Loaded ? Library().Open(pcm, name, stream, mode) : NoLibrary;
}

int snd_pcm_close(snd_pcm_t* pcm)
{
    return Library().Loaded ? Library().Close(pcm) : NoLibrary;
}

int snd_pcm_set_params(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access,
    unsigned int channels, unsigned int rate, int soft_resample, unsigned int latency)
{
    return Library().Loaded ? Library().SetParams(pcm, format, access, channels, rate, soft_resample, latency)
                            : NoLibrary;
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size)
{
    return Library().Loaded ? Library().WriteI(pcm, buffer, size) : NoLibrary;
}

int snd_pcm_recover(snd_pcm_t* pcm, int err, int silent)
{
    return Library().Loaded ? Library().Recover(pcm, err, silent) : NoLibrary;
}

int snd_pcm_delay(snd_pcm_t* pcm, snd_pcm_sframes_t* delayp)
{
    return Library().Loaded ? Library().Delay(pcm, delayp) : NoLibrary;
}

int snd_pcm_drop(snd_pcm_t* pcm)
{
    return Library().Loaded ? Library().Drop(pcm) : NoLibrary;
}

int snd_pcm_prepare(snd_pcm_t* pcm)
{
    return Library().Loaded ? Library().Prepare(pcm) : NoLibrary;
}

int snd_pcm_drain(snd_pcm_t* pcm)
{
    return Library().Loaded ? Library().Drain(pcm) : NoLibrary;
}

const char* snd_strerror(int errnum)
{
    if (!Library().Loaded)
        return "the ALSA library (libasound.so.2) is not installed";
    return Library().StrError(errnum);
}

int snd_lib_error_set_handler(snd_lib_error_handler_t handler)
{
    return Library().Loaded ? Library().SetErrorHandler(handler) : NoLibrary;
}

} // extern "C"
