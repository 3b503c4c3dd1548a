// The PulseAudio client library, loaded at the first use of the output rather than with the
// program: a player that stands idle, or plays through another output, maps none of it. The
// functions the sink calls are defined here and call through to the library; without it they
// fail as an unreachable server would, saying why.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <dlfcn.h>

namespace {

struct TPulseLibrary {
    decltype(&::pa_simple_new) New = nullptr;
    decltype(&::pa_simple_free) Free = nullptr;
    decltype(&::pa_simple_write) Write = nullptr;
    decltype(&::pa_simple_drain) Drain = nullptr;
    decltype(&::pa_simple_flush) Flush = nullptr;
    decltype(&::pa_simple_get_latency) GetLatency = nullptr;
    decltype(&::pa_strerror) StrError = nullptr;
    bool Loaded = false;
};

template <typename TFunction> bool Find(void* library, const char* name, TFunction& function)
{
    function = library ? reinterpret_cast<TFunction>(dlsym(library, name)) : nullptr;
    return function != nullptr;
}

const TPulseLibrary& Library()
{
    static const TPulseLibrary library = [] {
        TPulseLibrary found;
        // NOTE: never closed: the library keeps threads and handlers of its own.
        void* simple = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        void* pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        found.Loaded = Find(simple, "pa_simple_new", found.New) && Find(simple, "pa_simple_free", found.Free)
            && Find(simple, "pa_simple_write", found.Write) && Find(simple, "pa_simple_drain", found.Drain)
            && Find(simple, "pa_simple_flush", found.Flush)
            && Find(simple, "pa_simple_get_latency", found.GetLatency)
            && Find(pulse, "pa_strerror", found.StrError);
        return found;
    }();
    return library;
}

int Missing(int* error)
{
    if (error)
        *error = PA_ERR_NOTSUPPORTED;
    return -1;
}

} // namespace

extern "C" {

pa_simple* pa_simple_new(const char* server, const char* name, pa_stream_direction_t dir, const char* dev,
    const char* stream_name, const pa_sample_spec* ss, const pa_channel_map* map, const pa_buffer_attr* attr,
    int* error)
{
    if (!Library().Loaded) {
        Missing(error);
        return nullptr;
    }
    return Library().New(server, name, dir, dev, stream_name, ss, map, attr, error);
}

void pa_simple_free(pa_simple* s)
{
    if (Library().Loaded)
        Library().Free(s);
}

int pa_simple_write(pa_simple* s, const void* data, size_t bytes, int* error)
{
    return Library().Loaded ? Library().Write(s, data, bytes, error) : Missing(error);
}

int pa_simple_drain(pa_simple* s, int* error)
{
    return Library().Loaded ? Library().Drain(s, error) : Missing(error);
}

int pa_simple_flush(pa_simple* s, int* error)
{
    return Library().Loaded ? Library().Flush(s, error) : Missing(error);
}

pa_usec_t pa_simple_get_latency(pa_simple* s, int* error)
{
    if (!Library().Loaded) {
        Missing(error);
        return static_cast<pa_usec_t>(-1);
    }
    return Library().GetLatency(s, error);
}

const char* pa_strerror(int error)
{
    return Library().Loaded ? Library().StrError(error)
                            : "the PulseAudio library (libpulse-simple.so.0) is not installed";
}

} // extern "C"
