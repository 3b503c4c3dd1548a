/*
 * Keeps one list of function names and builds from it both the members of TPulseLibrary and the
 * lookups in PulseLibrary, so that the two cannot drift apart. The PulseAudio header supplies only
 * types and declarations here; the addresses come from the library at run time. A caller tests the
 * pointer that PulseLibrary answers before its first use and can then call through any member
 * without a further check, since a table with a gap is not handed out.
 */
#pragma once
// The PulseAudio client library, loaded at the first use of the output rather than with the
// program: a player that stands idle, or plays through another output, maps none of it. The sink
// calls it through this table; null when it cannot be had, and the sink says so.
#include <pulse/pulseaudio.h>

// Applies X to each name, with nothing between the entries, so X must bring its own semicolons. A
// function the sink newly needs is added here and nowhere else. The name must be spelled exactly
// as the library exports it, because the lookup turns it into the string given to dlsym, and the
// PulseAudio header must declare it. A name that the installed library lacks makes PulseLibrary
// answer null, which costs the whole output and not just that one function.
#define PELMORA_PULSE_FUNCTIONS(X)                                                                           \
    X(pa_threaded_mainloop_new)                                                                              \
    X(pa_threaded_mainloop_free)                                                                             \
    X(pa_threaded_mainloop_start)                                                                            \
    X(pa_threaded_mainloop_stop)                                                                             \
    X(pa_threaded_mainloop_lock)                                                                             \
    X(pa_threaded_mainloop_unlock)                                                                           \
    X(pa_threaded_mainloop_wait)                                                                             \
    X(pa_threaded_mainloop_signal)                                                                           \
    X(pa_threaded_mainloop_get_api)                                                                          \
    X(pa_context_new_with_proplist)                                                                          \
    X(pa_context_unref)                                                                                      \
    X(pa_context_connect)                                                                                    \
    X(pa_context_disconnect)                                                                                 \
    X(pa_context_get_state)                                                                                  \
    X(pa_context_set_state_callback)                                                                         \
    X(pa_context_errno)                                                                                      \
    X(pa_stream_new)                                                                                         \
    X(pa_stream_unref)                                                                                       \
    X(pa_stream_connect_playback)                                                                            \
    X(pa_stream_disconnect)                                                                                  \
    X(pa_stream_get_state)                                                                                   \
    X(pa_stream_set_state_callback)                                                                          \
    X(pa_stream_set_write_callback)                                                                          \
    X(pa_stream_set_started_callback)                                                                        \
    X(pa_stream_set_underflow_callback)                                                                      \
    X(pa_stream_writable_size)                                                                               \
    X(pa_stream_write)                                                                                       \
    X(pa_stream_write_ext_free)                                                                              \
    X(pa_stream_flush)                                                                                       \
    X(pa_stream_drain)                                                                                       \
    X(pa_stream_get_latency)                                                                                 \
    X(pa_stream_update_timing_info)                                                                          \
    X(pa_operation_get_state)                                                                                \
    X(pa_operation_unref)                                                                                    \
    X(pa_operation_cancel)                                                                                   \
    X(pa_proplist_new)                                                                                       \
    X(pa_proplist_sets)                                                                                      \
    X(pa_proplist_free)                                                                                      \
    X(pa_strerror)

// Every pointer starts as null and is filled in by PulseLibrary, whose single static table lives
// until the program ends.
struct TPulseLibrary {
// X(pa_strerror) becomes decltype(&::pa_strerror) pa_strerror = nullptr. The leading :: picks the
// library's declaration rather than the member of the same name. decltype only reads the type and
// never uses the function, so the program needs no link to the library.
#define PELMORA_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
    PELMORA_PULSE_FUNCTIONS(PELMORA_PULSE_MEMBER)
#undef PELMORA_PULSE_MEMBER
};

// Loaded at the first call, never closed (the library keeps threads and handlers of its own).
const TPulseLibrary* PulseLibrary();
// The name with its major version is the one present on systems without the development files.
// Fail puts it in the error message too, so the user reads which library was looked for.
constexpr const char* PulseLibraryName = "libpulse.so.0";
