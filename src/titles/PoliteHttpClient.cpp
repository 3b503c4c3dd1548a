/*
 * Sends queued jobs through the HTTP client and hands each outcome back on the loop. SendNext
 * makes the front job current and sends it; its answer or its timeout ends in Finished, which
 * sends the same job again for a redirect or passes it to Deliver, and Deliver starts the next.
 * FInFlight and FSendTimer keep sends from overlapping, FSerial ties an answer to its send, and
 * FAlive tells late callbacks whether this object still exists.
 */
#include "titles/PoliteHttpClient.h"

#include "titles/TitlesLog.h"

#include <QUrl>

namespace {

// A listed status without a Location is no redirect here and reaches the caller as an ordinary
// answer.
bool IsRedirect(const THttpAnswer& answer)
{
    switch (answer.Status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return answer.Answered && !answer.Location.empty();
    default:
        return false;
    }
}

QString Shown(const std::string& url)
{
    return QString::fromStdString(url);
}

// The address a redirect leads to from the address asked, or why it is not followed.
std::optional<std::string> RedirectTarget(const std::string& from, const std::string& location, QString& why)
{
    const QUrl base(QString::fromStdString(from));
    const QUrl target = base.resolved(QUrl(QString::fromStdString(location)));
    if (!target.isValid() || target.host().isEmpty()) {
        why = QStringLiteral("no address");
        return std::nullopt;
    }
    if (target.scheme() != base.scheme()) {
        why = QStringLiteral("another scheme");
        return std::nullopt;
    }
    // A port left out counts as the scheme's own, so an explicit 443 on https still matches.
    const int defaultPort = base.scheme() == QLatin1String("https") ? 443 : 80;
    if (target.host() != base.host() || target.port(defaultPort) != base.port(defaultPort)
        || !target.userInfo().isEmpty()) {
        why = QStringLiteral("another server");
        return std::nullopt;
    }
    return target.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

TPoliteHttpClient::TPoliteHttpClient(TEventLoop& loop, TOptions options)
    : FLoop(loop)
    , FOptions(std::move(options))
{
}

TPoliteHttpClient::~TPoliteHttpClient()
{
    FAlive.reset();
    FLoop.StopTimer(FSendTimer);
    FLoop.StopTimer(FTimeoutTimer);
    // Waits for the client's thread; what it still posts finds this client gone.
    FClient.reset();
}

void TPoliteHttpClient::Get(THttpRequest request, std::function<void(const THttpAnswer&)> done)
{
    if (request.UserAgent.empty())
        request.UserAgent = FOptions.UserAgent;
    FQueue.push_back({ std::move(request), std::move(done), 0 });
    SendNext();
}

void TPoliteHttpClient::SendNext()
{
    if (FInFlight || FSendTimer != 0)
        return;
    // A job that waits out the interval or was redirected is still current, so it goes before the
    // queue.
    if (!FCurrent) {
        if (FQueue.empty())
            return;
        FCurrent = std::move(FQueue.front());
        FQueue.pop_front();
    }
    const std::int64_t now = FLoop.NowMs();
    // With the last send at 5000 and now 5300, the timer runs 700 ms, and calls to SendNext
    // meanwhile return above.
    if (FLastSentMs && now - *FLastSentMs < RequestIntervalMs) {
        FSendTimer
            = FLoop.StartTimer(static_cast<int>(RequestIntervalMs - (now - *FLastSentMs)), false, [this] {
                  FSendTimer = 0;
                  SendNext();
              });
        return;
    }
    FLastSentMs = now;
    // Set before the client is made, since Finished ignores a call with nothing in flight.
    FInFlight = true;
    const unsigned serial = ++FSerial;
    if (!FClient)
        FClient = FOptions.MakeClient ? FOptions.MakeClient() : CreateHttpClient();
    if (!FClient) {
        Finished(serial, THttpAnswer { false, 0, {}, {}, "no HTTP client in this build" });
        return;
    }
    qCDebug(lcTitles).noquote() << "asking" << Shown(FCurrent->Request.Url);
    FTimeoutTimer = FLoop.StartTimer(FOptions.TimeoutMs, false, [this, serial] {
        FTimeoutTimer = 0;
        // Cancelled first, as Finished may already send the next request, which a later Cancel
        // could hit.
        FClient->Cancel();
        Finished(serial,
            THttpAnswer {
                false, 0, {}, {}, "no answer within " + std::to_string(FOptions.TimeoutMs) + " ms" });
    });
    std::weak_ptr<bool> alive = FAlive;
    TEventLoop& loop = FLoop;
    // The client may call this on another thread, so it touches only the loop; FAlive is checked
    // once the posted call runs.
    FClient->Get(FCurrent->Request, [this, alive, &loop, serial](THttpAnswer answer) {
        loop.Post([this, alive, serial, answer = std::move(answer)]() mutable {
            if (alive.lock())
                Finished(serial, std::move(answer));
        });
    });
}

// When send 4 times out and 5 goes out, a late answer to 4 no longer matches FSerial and is
// dropped.
void TPoliteHttpClient::Finished(unsigned serial, THttpAnswer answer)
{
    // An answer after its timeout has been given up already.
    if (!FInFlight || serial != FSerial)
        return;
    FLoop.StopTimer(FTimeoutTimer);
    FTimeoutTimer = 0;
    FInFlight = false;
    TJob& job = *FCurrent;
    if (!answer.Error.empty())
        qCDebug(lcTitles).noquote() << Shown(job.Request.Url) << "failed:" << Shown(answer.Error);
    if (IsRedirect(answer)) {
        QString why;
        const std::optional<std::string> target = RedirectTarget(job.Request.Url, answer.Location, why);
        // Redirects of 0, 1 and 2 pass, so a job makes at most four requests.
        if (target && job.Redirects < MaxRedirects) {
            qCDebug(lcTitles).noquote() << Shown(job.Request.Url) << "redirects to" << Shown(*target);
            job.Request.Url = *target;
            ++job.Redirects;
            SendNext();
            return;
        }
        if (target)
            why = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
        // The server's text, encoded: a log read in a terminal runs nothing of it.
        const QByteArray shownLocation = QUrl(QString::fromStdString(answer.Location)).toEncoded().left(200);
        const std::string error
            = "redirect to " + shownLocation.toStdString() + " not followed: " + why.toStdString();
        qCDebug(lcTitles).noquote() << Shown(job.Request.Url) << Shown(error);
        // Status and Location stay for the caller to see; the body is dropped.
        answer = THttpAnswer { false, answer.Status, {}, answer.Location, error };
    }
    Deliver(answer);
}

void TPoliteHttpClient::Deliver(const THttpAnswer& answer)
{
    // Taken out, and the job cleared, before the call, so that done may queue another request or
    // destroy this client while it runs.
    const std::function<void(const THttpAnswer&)> done = std::move(FCurrent->Done);
    FCurrent.reset();
    std::weak_ptr<bool> alive = FAlive;
    if (done)
        done(answer);
    // The caller may have ended this client.
    if (alive.lock())
        SendNext();
}
