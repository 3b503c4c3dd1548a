#pragma once
// An HTTP server of the test's own on 127.0.0.1 (a port the system picks). Each connection takes
// the next scripted answer; one scripted to hold waits until the test releases it, so a slow peer
// is the test's to drive. An answer may carry headers of its own, leave out its Content-Length or
// claim another, hold its body back after the headers, and stream bytes of filler after its body
// for as long as the client takes them. It records every request it reads and how much of the
// bodies it sent.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TLocalHttpServer {
public:
    struct TAnswer {
        int Status = 200;
        std::string Body;
        bool Hold = false;
        std::string Headers = {}; // whole lines, each ending in CR LF
        bool NoLength = false; // the body ends with the connection
        std::size_t ClaimedLength = 0; // when not 0, the Content-Length sent
        bool HoldBody = false; // the headers go at once, the body once released
        std::size_t Filler = 0; // bytes of 'x' after Body
    };

    TLocalHttpServer()
    {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(FSocket, 8);
        socklen_t size = sizeof address;
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }

    ~TLocalHttpServer()
    {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FChanged.notify_all();
        shutdown(FSocket, SHUT_RDWR);
        FThread.join();
        close(FSocket);
    }

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(FPort); }

    void Script(TAnswer answer)
    {
        std::lock_guard lock(FMutex);
        FScript.push_back(std::move(answer));
    }

    // Lets a held answer go.
    void Release()
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }

    std::size_t BodyBytesSent() const
    {
        std::lock_guard lock(FMutex);
        return FBodyBytesSent;
    }
    int Connections() const
    {
        std::lock_guard lock(FMutex);
        return FConnections;
    }
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(FMutex);
        return FRequests;
    }
    // Waits in real time, with a generous bound, until count requests have been read.
    bool WaitForRequests(std::size_t count)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FRequests.size() >= count; });
    }
    // The values a request gives the header of that name, in their order; header names are matched
    // regardless of case, as HTTP has it (Qt 6.8 sends them in lower case, 6.4 capitalised).
    static std::vector<std::string> Header(const std::string& request, const std::string& name)
    {
        const auto lower = [](std::string text) {
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        std::vector<std::string> values;
        const std::string wanted = lower(name) + ":";
        const std::size_t end = request.find("\r\n\r\n");
        for (std::size_t at = request.find("\r\n"); at != std::string::npos && at < end;) {
            const std::size_t next = request.find("\r\n", at + 2);
            const std::string line = request.substr(at + 2, next - at - 2);
            if (lower(line.substr(0, wanted.size())) == wanted) {
                const std::size_t value = line.find_first_not_of(" \t", wanted.size());
                values.push_back(value == std::string::npos ? "" : line.substr(value));
            }
            at = next;
        }
        return values;
    }
    // Waits until every connection so far has been answered and closed.
    bool WaitUntilIdle()
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FOpen == 0; });
    }

private:
    void Serve()
    {
        for (;;) {
            const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            {
                std::lock_guard lock(FMutex);
                ++FConnections;
                ++FOpen;
            }
            Answer(client);
            close(client);
            {
                std::lock_guard lock(FMutex);
                --FOpen;
            }
            FChanged.notify_all();
        }
    }

    void Answer(int client)
    {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        TAnswer answer { 500, "", false };
        {
            std::unique_lock lock(FMutex);
            FRequests.push_back(request);
            if (!FScript.empty()) {
                answer = FScript.front();
                FScript.pop_front();
            }
            FChanged.notify_all();
            if (answer.Hold)
                WaitForRelease(lock);
        }
        const std::size_t length
            = answer.ClaimedLength ? answer.ClaimedLength : answer.Body.size() + answer.Filler;
        std::string head
            = "HTTP/1.1 " + std::to_string(answer.Status) + " Answer\r\nContent-Type: application/json\r\n";
        if (!answer.NoLength)
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += answer.Headers + "Connection: close\r\n\r\n";
        if (!SendAll(client, head))
            return;
        if (answer.HoldBody) {
            std::unique_lock lock(FMutex);
            WaitForRelease(lock);
        }
        if (!SendBody(client, answer.Body))
            return;
        const std::string filler(64 * 1024, 'x');
        for (std::size_t left = answer.Filler; left > 0;) {
            const std::size_t n = std::min(left, filler.size());
            if (!SendBody(client, std::string_view(filler).substr(0, n)))
                return;
            left -= n;
        }
    }

    void WaitForRelease(std::unique_lock<std::mutex>& lock)
    {
        FChanged.wait(lock, [this] { return FReleased || FStopping; });
        FReleased = false;
    }

    // The client may have gone (given up on a slow or long answer): no SIGPIPE for that.
    static bool SendAll(int client, std::string_view text)
    {
        while (!text.empty()) {
            const ssize_t sent = send(client, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    bool SendBody(int client, std::string_view body)
    {
        const bool all = SendAll(client, body);
        std::lock_guard lock(FMutex);
        FBodyBytesSent += all ? body.size() : 0;
        return all;
    }

    int FSocket = -1;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TAnswer> FScript;
    std::vector<std::string> FRequests;
    int FConnections = 0;
    std::size_t FBodyBytesSent = 0;
    int FOpen = 0;
    bool FReleased = false;
    bool FStopping = false;
};
