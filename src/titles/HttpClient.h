#pragma once
// HTTP GET on a thread of the client's own, so that the GUI thread never waits for the network.
#include <functional>
#include <memory>
#include <string>

struct THttpAnswer {
    // False when no answer came: no connection, a reset, a refused certificate, a cancelled or
    // oversized transfer.
    bool Answered = false;
    int Status = 0;
    std::string Body;
};

class THttpClient {
public:
    virtual ~THttpClient() = default;

    // Starts a GET of url. done is called once, on the client's thread, with what came back,
    // unless the client is destroyed first; never after that (the destructor waits for the thread).
    virtual void Get(
        const std::string& url, const std::string& userAgent, std::function<void(THttpAnswer)> done)
        = 0;
    // Gives up every transfer in progress; each one's done still comes, without an answer.
    virtual void Cancel() = 0;
};

// Over QtNetwork; null in a build without it.
std::shared_ptr<THttpClient> CreateHttpClient();
