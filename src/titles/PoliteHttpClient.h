#pragma once
// Requests to a web service as such a service asks to be used, on the loop's clock: one at a
// time, at most one a second, each given up after a timeout. A redirect is followed only on the
// same server (scheme, host and port), at most MaxRedirects times, and each one it follows is a
// request of its own, under the same once-a-second rule; a redirect to another server or scheme,
// or one too many, is the failure it is, and says so on pelmora.titles. Every caller that asks
// the network goes through here.
#include "runtime/EventLoop.h"
#include "titles/HttpClient.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TPoliteHttpClient {
public:
    static constexpr int RequestIntervalMs = 1000;
    static constexpr int DefaultTimeoutMs = 15000;
    static constexpr int MaxRedirects = 3;

    struct TOptions {
        // For a request that names none.
        std::string UserAgent;
        // For each request, redirects included.
        int TimeoutMs = DefaultTimeoutMs;
        // Made at the first request; null: the QtNetwork client.
        std::function<std::shared_ptr<THttpClient>()> MakeClient;
    };

    TPoliteHttpClient(TEventLoop& loop, TOptions options);
    ~TPoliteHttpClient();

    // Queued behind the requests before it. done is called once, on the loop's thread, with the
    // answer at the end of the redirects, unless this client is destroyed first.
    void Get(THttpRequest request, std::function<void(const THttpAnswer&)> done);

private:
    struct TJob {
        THttpRequest Request;
        std::function<void(const THttpAnswer&)> Done;
        int Redirects = 0;
    };

    void SendNext();
    void Finished(unsigned serial, THttpAnswer answer);
    void Deliver(const THttpAnswer& answer);

    TEventLoop& FLoop;
    TOptions FOptions;
    std::shared_ptr<THttpClient> FClient;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

    std::deque<TJob> FQueue;
    std::optional<TJob> FCurrent;
    bool FInFlight = false;
    unsigned FSerial = 0;
    std::optional<std::int64_t> FLastSentMs;
    TEventLoop::TTimerId FSendTimer = 0;
    TEventLoop::TTimerId FTimeoutTimer = 0;
};
