#pragma once
// The application object: the loop everything runs on, the title, and the default error handler
// that shows an error raised by any handler and lets the program go on.
#include "runtime/EventLoop.h"

#include <exception>
#include <functional>
#include <string>

class TApplication {
public:
    // Shows one error: caption, then the text already ending in its full stop.
    using TErrorPresenter = std::function<void(const std::string& caption, const std::string& text)>;

    static TApplication& Instance();

    // The loop in use; the program sets the Qt loop, tests a virtual one. Also routes the loop's
    // escaping exceptions to HandleException. Raises Exception when none is set.
    TEventLoop& Loop() const;
    void SetLoop(TEventLoop* loop);
    bool HasLoop() const { return FLoop != nullptr; }

    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string title) { FTitle = std::move(title); }

    // Runs the loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void ProcessMessages();

    // The default error handler: shows the error with the title as caption; never throws.
    void HandleException(std::exception_ptr error) noexcept;
    void ShowException(const std::string& message) noexcept;
    // Without a presenter the error goes to standard error.
    void SetErrorPresenter(TErrorPresenter presenter) { FPresenter = std::move(presenter); }

    // Adds a full stop when the last character sorts above ".".
    static std::string WithFullStop(const std::string& message);

private:
    TEventLoop* FLoop = nullptr;
    std::string FTitle;
    bool FTerminated = false;
    TErrorPresenter FPresenter;
};

inline TApplication& Application()
{
    return TApplication::Instance();
}

// Runs fn; an exception that leaves it goes to the default error handler.
template <class F> void Guarded(F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}
