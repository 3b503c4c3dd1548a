/*
 * Fetches addresses with QNetworkAccessManager on a thread of its own, so that Get returns without
 * waiting for the network. Get and Cancel only queue work for that thread, where Start opens the
 * transfer and its signals gather the body, refuse one over the cap and build the answer. done is
 * called on that thread too, so a caller has to bring the result back to its own.
 */
#include "titles/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <mutex>

namespace {

// Only a stop for a peer that never ends its answer: callers keep their own, shorter timeout.
constexpr int TransferTimeoutMs = 120000;
// What Qt may hold of a body beyond what has been read of it: the cap is enforced as data comes.
constexpr qint64 ReadBufferBytes = 64 * 1024;

class TQtHttpClient : public THttpClient, private QThread {
public:
    TQtHttpClient()
    {
        start();
        std::unique_lock lock(FMutex);
        // Get and Cancel post to FContext, so the constructor returns only once run has set it.
        FStarted.wait(lock, [this] { return FContext != nullptr; });
    }

    ~TQtHttpClient() override
    {
        // The thread is ended here, while the members that run uses still exist.
        quit();
        wait();
    }

    void Get(const THttpRequest& request, std::function<void(THttpAnswer)> done) override
    {
        QMetaObject::invokeMethod(
            FContext, [this, request, done = std::move(done)] { Start(request, done); },
            Qt::QueuedConnection);
    }

    void Cancel() override
    {
        QMetaObject::invokeMethod(
            FContext,
            [this] {
                // abort emits finished at once, so done is still called, with an error; the
                // deleteLater there keeps the listed replies valid through this loop.
                for (QNetworkReply* reply : FManager->findChildren<QNetworkReply*>())
                    reply->abort();
            },
            Qt::QueuedConnection);
    }

private:
    void run() override
    {
        // Made inside run so that both belong to this thread and its exec handles their queued
        // calls.
        QObject context;
        QNetworkAccessManager manager;
        {
            std::lock_guard lock(FMutex);
            FManager = &manager;
            FContext = &context;
        }
        FStarted.notify_all();
        // Returns after quit; the replies are then disconnected before the manager destroys them,
        // so that their end calls no done.
        exec();
        // Transfers still running end with the manager; their callers have gone.
        for (QNetworkReply* reply : manager.findChildren<QNetworkReply*>())
            reply->disconnect();
    }

    // On the client's thread.
    void Start(const THttpRequest& asked, const std::function<void(THttpAnswer)>& done)
    {
        QNetworkRequest request(QUrl(QString::fromStdString(asked.Url)));
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray::fromStdString(asked.UserAgent));
        request.setRawHeader("Accept", QByteArray::fromStdString(asked.Accept));
        request.setTransferTimeout(TransferTimeoutMs);
        // NOTE: Qt follows redirects by default (up to 50, to any host); the caller judges them.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = FManager->get(request);
        reply->setReadBufferSize(ReadBufferBytes);
        const auto cap = static_cast<qint64>(asked.MaxBodyBytes);
        struct TBody {
            QByteArray Bytes;
            std::string Refused;
        };
        auto body = std::make_shared<TBody>();
        // The first reason stands. It is set before abort, which runs the finished handler before
        // returning.
        const auto refuse = [reply, body](std::string why) {
            if (body->Refused.empty())
                body->Refused = std::move(why);
            body->Bytes.clear();
            reply->abort();
        };
        // A declared length over the cap ends the transfer early; without one, the count in
        // readyRead decides.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, refuse] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > cap)
                refuse("a body of " + std::to_string(length.toLongLong()) + " bytes, more than "
                    + std::to_string(cap) + " are read");
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, cap, body, refuse] {
            if (!body->Refused.empty())
                return;
            // One byte past the cap is enough to tell: with a cap of 1000 and 990 held, up to 11
            // are read, and 1001 is refused while 1000 passes.
            body->Bytes += reply->read(cap + 1 - body->Bytes.size());
            if (body->Bytes.size() > cap)
                refuse("a body of more than " + std::to_string(cap) + " bytes");
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, cap, body, done] {
            THttpAnswer answer;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (body->Refused.empty() && reply->error() != QNetworkReply::OperationCanceledError) {
                // Reads what is still buffered at the end; the transfer is over, so an overflow is
                // noted without an abort.
                body->Bytes += reply->read(cap + 1 - body->Bytes.size());
                if (body->Bytes.size() > cap)
                    body->Refused = "a body of more than " + std::to_string(cap) + " bytes";
            }
            // An HTTP error such as 404 counts as answered and keeps its body, with Error set as
            // well; a transfer that got no status is unanswered and has Status 0.
            answer.Answered = status.isValid() && body->Refused.empty()
                && reply->error() != QNetworkReply::OperationCanceledError;
            answer.Status = status.toInt();
            if (!body->Refused.empty())
                answer.Error = body->Refused;
            else if (reply->error() != QNetworkReply::NoError)
                answer.Error = reply->errorString().toStdString();
            if (answer.Answered) {
                answer.Body = body->Bytes.toStdString();
                answer.Location = reply->rawHeader("Location").toStdString();
            }
            // Deferred, since this runs inside the reply's own signal.
            reply->deleteLater();
            done(std::move(answer));
        });
    }

    std::mutex FMutex;
    std::condition_variable FStarted;
    QObject* FContext = nullptr;
    QNetworkAccessManager* FManager = nullptr;
};

} // namespace

// The module's one entry (HttpModule.cpp): the client, to be deleted through its base.
extern "C" __attribute__((visibility("default"))) THttpClient* PelmoraNewHttpClient()
{
    return new TQtHttpClient();
}
