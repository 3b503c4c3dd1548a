#pragma once
// The exception classes of the framework layer. Every error that a component raises travels
// as one of these to the application's default error handler (Application.h).
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message)
        : FMessage(std::move(message))
    {
    }
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// Index outside a string list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// A text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A system resource could not be had (what a refused tray icon raises).
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

// printf-style formatting into a std::string (UTF-8 in, UTF-8 out).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
