#include "runtime/Application.h"

#include "runtime/Exceptions.h"

#include <cstdio>

TApplication& TApplication::Instance()
{
    static TApplication application;
    return application;
}

TEventLoop& TApplication::Loop() const
{
    if (!FLoop)
        throw Exception("No event loop");
    return *FLoop;
}

void TApplication::SetLoop(TEventLoop* loop)
{
    FLoop = loop;
    if (FLoop)
        FLoop->SetExceptionSink([this](std::exception_ptr error) { HandleException(error); });
    FTerminated = false;
}

void TApplication::Run()
{
    if (!FTerminated)
        Loop().Run();
}

void TApplication::Terminate()
{
    FTerminated = true;
    if (FLoop)
        FLoop->Quit();
}

void TApplication::ProcessMessages()
{
    Loop().ProcessMessages();
}

void TApplication::HandleException(std::exception_ptr error) noexcept
{
    std::string message;
    try {
        if (error)
            std::rethrow_exception(error);
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    ShowException(message);
}

void TApplication::ShowException(const std::string& message) noexcept
{
    const std::string text = WithFullStop(message);
    try {
        if (FPresenter) {
            FPresenter(FTitle, text);
            return;
        }
    } catch (...) {
        // A presenter that fails still must not take the program down; fall through to stderr.
    }
    std::fprintf(stderr, "%s: %s\n", FTitle.c_str(), text.c_str());
}

std::string TApplication::WithFullStop(const std::string& message)
{
    if (message.empty())
        return message;
    // Only the last character's first byte matters: every UTF-8 lead or ASCII byte above '.' sorts
    // above it, and so does any multi-byte character.
    size_t last = message.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(message[last]) & 0xC0) == 0x80)
        --last;
    if (static_cast<unsigned char>(message[last]) > '.')
        return message + ".";
    return message;
}
