#include "platform/audio/AudioSink.h"
#include "platform/audio/NullSink.h"
#include "platform/audio/WavSink.h"
#ifdef PELMORA_HAVE_PULSEAUDIO
#include "platform/audio/PulseSink.h"
#endif
#ifdef PELMORA_HAVE_ALSA
#include "platform/audio/AlsaSink.h"
#endif

#include <cstdio>
#include <cstdlib>

namespace {

bool TryOpen(TAudioSink& sink, std::string& error)
{
    try {
        sink.Open();
        return true;
    } catch (const EAudioError& e) {
        error = e.Message();
        return false;
    }
}

std::unique_ptr<TAudioSink> Fallback(TEventLoop& loop, const std::string& why)
{
    std::fprintf(stderr, "pelmora: %s; playing without sound\n", why.c_str());
    auto sink = std::make_unique<TNullSink>(loop);
    sink->Open();
    return sink;
}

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

} // namespace

std::unique_ptr<TAudioSink> OpenAudioSink(TEventLoop& loop)
{
    const char* choice = std::getenv("PELMORA_AUDIO");
    return OpenAudioSink(choice ? choice : "", loop);
}

std::unique_ptr<TAudioSink> OpenAudioSink(const std::string& choice, TEventLoop& loop)
{
    std::string error;
    if (choice == "null") {
        auto sink = std::make_unique<TNullSink>(loop);
        sink->Open();
        return sink;
    }
    if (choice.rfind("wav:", 0) == 0) {
        auto sink = std::make_unique<TWavSink>(choice.substr(4), &loop, TWavSink::TMode::Keep);
        if (TryOpen(*sink, error))
            return sink;
        return Fallback(loop, error);
    }
    if (choice == "pulse" || choice == "alsa") {
        auto sink = Create(choice);
        if (!sink)
            return Fallback(loop, "this build has no " + choice + " output");
        if (TryOpen(*sink, error))
            return sink;
        return Fallback(loop, error);
    }
    if (!choice.empty())
        return Fallback(loop, "PELMORA_AUDIO=" + choice + " names no output");
    std::string errors;
    for (const char* name : { "pulse", "alsa" }) {
        auto sink = Create(name);
        if (!sink)
            continue;
        if (TryOpen(*sink, error))
            return sink;
        errors += (errors.empty() ? "" : ", ") + error;
    }
    return Fallback(
        loop, errors.empty() ? "no sound output in this build" : "no sound output (" + errors + ")");
}
