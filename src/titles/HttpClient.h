#pragma once
// HTTP GET on a thread of the client's own, so that the GUI thread never waits for the network.
// It is the transport only: it follows no redirect (a redirect comes back as the answer it is,
// with its Location, for TPoliteHttpClient to judge) and never holds more of a body than the
// request allows: a Content-Length above that is refused before any of the body is read, and a
// body that grows past it as it arrives is given up there.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct THttpRequest {
    // More than any answer the web services give for one disc.
    static constexpr std::size_t DefaultMaxBodyBytes = 4 << 20;

    std::string Url;
    std::string UserAgent;
    std::string Accept = "application/json";
    std::size_t MaxBodyBytes = DefaultMaxBodyBytes;
};

struct THttpAnswer {
    // False when no answer came: no connection, a reset, a refused certificate, a cancelled or
    // oversized transfer, a redirect not followed.
    bool Answered = false;
    int Status = 0;
    std::string Body;
    // The Location of a redirect, as the server gave it.
    std::string Location;
    // Why there is no answer (or why the answer is an error), for the log.
    std::string Error;
};

class THttpClient {
public:
    virtual ~THttpClient() = default;

    // Starts a GET. done is called once, on the client's thread, with what came back, unless the
    // client is destroyed first; never after that (the destructor waits for the thread).
    virtual void Get(const THttpRequest& request, std::function<void(THttpAnswer)> done) = 0;
    // Gives up every transfer in progress; each one's done still comes, without an answer.
    virtual void Cancel() = 0;
};

// Over QtNetwork; null in a build without it.
std::shared_ptr<THttpClient> CreateHttpClient();
