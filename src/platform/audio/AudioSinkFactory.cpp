/*
 * Turns a choice into an opened sink. A named output is tried alone and its failure goes to the
 * caller; an empty choice tries pulse, then alsa, and collects their errors until one opens. Both
 * ways end in Opened, so a returned sink is ready for writing and named in the log.
 */
#include "platform/audio/AudioSink.h"
#include "platform/audio/NullSink.h"
#include "platform/audio/WavSink.h"
#include "runtime/Log.h"
#ifdef PELMORA_HAVE_PULSEAUDIO
#include "platform/audio/PulseSink.h"
#endif
#ifdef PELMORA_HAVE_ALSA
#include "platform/audio/AlsaSink.h"
#endif

#include <cstdlib>

namespace {

// Null stands for a backend this build lacks; the sinks that need the loop are made by
// OpenAudioSink itself.
std::unique_ptr<TAudioSink> Create(const std::string& name)
{
#ifdef PELMORA_HAVE_PULSEAUDIO
    if (name == "pulse")
        return std::make_unique<TPulseSink>();
#endif
#ifdef PELMORA_HAVE_ALSA
    if (name == "alsa")
        return std::make_unique<TAlsaSink>();
#endif
    (void)name;
    return nullptr;
}

// Owns the sink while opening it, so one whose Open throws is destroyed on the way out.
std::unique_ptr<TAudioSink> Opened(std::unique_ptr<TAudioSink> sink)
{
    sink->Open();
    LogLine(TLogCategory::Audio, "sound output: " + sink->Name());
    return sink;
}

} // namespace

std::unique_ptr<TAudioSink> OpenAudioSink(TEventLoop& loop)
{
    const char* choice = std::getenv("PELMORA_AUDIO");
    // An unset variable counts as empty and gives the automatic order.
    return OpenAudioSink(choice ? choice : "", loop);
}

std::unique_ptr<TAudioSink> OpenAudioSink(const std::string& choice, TEventLoop& loop)
{
    if (choice == "null")
        return Opened(std::make_unique<TNullSink>(loop));
    if (choice.rfind("wav:", 0) == 0)
        return Opened(std::make_unique<TWavSink>(choice.substr(4), &loop, TWavSink::TMode::Keep));
    if (choice == "pulse" || choice == "alsa") {
        auto sink = Create(choice);
        if (!sink)
            throw EAudioError("this build has no " + choice + " output");
        return Opened(std::move(sink));
    }
    if (!choice.empty())
        throw EAudioError("PELMORA_AUDIO=" + choice + " names no output (pulse, alsa, null, wav:<path>)");
    std::string errors;
    for (const char* name : { "pulse", "alsa" }) {
        auto sink = Create(name);
        if (!sink)
            continue;
        // Only an EAudioError moves on to the next backend; other exceptions reach the caller.
        try {
            return Opened(std::move(sink));
        } catch (const EAudioError& e) {
            LogLine(TLogCategory::Audio, std::string(name) + " cannot be had: " + e.Message());
            errors += (errors.empty() ? "" : "; ") + e.Message();
        }
    }
    throw EAudioError(
        errors.empty() ? "no sound output in this build" : "no sound output (tried " + errors + ")");
}
