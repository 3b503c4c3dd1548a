#include "titles/HttpClient.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <mutex>

namespace {

// The module is loaded into the program on its own and links none of its libraries: the same
// category by name, so that the same rule turns it on.
Q_LOGGING_CATEGORY(lcHttp, "pelmora.titles", QtWarningMsg)

// More than any answer the service gives for one disc; a larger one is not an answer.
constexpr qint64 MaxBodyBytes = 4 << 20;
// Only a stop for a peer that never ends its answer: callers keep their own, shorter timeout.
constexpr int TransferTimeoutMs = 120000;

class TQtHttpClient : public THttpClient, private QThread {
public:
    TQtHttpClient()
    {
        start();
        std::unique_lock lock(FMutex);
        FStarted.wait(lock, [this] { return FContext != nullptr; });
    }

    ~TQtHttpClient() override
    {
        quit();
        wait();
    }

    void Get(
        const std::string& url, const std::string& userAgent, std::function<void(THttpAnswer)> done) override
    {
        QMetaObject::invokeMethod(
            FContext,
            [this, url = QUrl(QString::fromStdString(url)), agent = QByteArray::fromStdString(userAgent),
                done = std::move(done)] { Start(url, agent, done); },
            Qt::QueuedConnection);
    }

    void Cancel() override
    {
        QMetaObject::invokeMethod(
            FContext,
            [this] {
                for (QNetworkReply* reply : FManager->findChildren<QNetworkReply*>())
                    reply->abort();
            },
            Qt::QueuedConnection);
    }

private:
    void run() override
    {
        QObject context;
        QNetworkAccessManager manager;
        {
            std::lock_guard lock(FMutex);
            FManager = &manager;
            FContext = &context;
        }
        FStarted.notify_all();
        exec();
        // Transfers still running end with the manager; their callers have gone.
        for (QNetworkReply* reply : manager.findChildren<QNetworkReply*>())
            reply->disconnect();
    }

    // On the client's thread.
    void Start(const QUrl& url, const QByteArray& userAgent, const std::function<void(THttpAnswer)>& done)
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
        request.setRawHeader("Accept", "application/json");
        request.setTransferTimeout(TransferTimeoutMs);
        QNetworkReply* reply = FManager->get(request);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > MaxBodyBytes)
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            THttpAnswer answer;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            answer.Answered = status.isValid() && reply->error() != QNetworkReply::OperationCanceledError;
            answer.Status = status.toInt();
            if (reply->error() != QNetworkReply::NoError)
                qCDebug(lcHttp).noquote() << reply->url().toString() << "failed:" << reply->errorString();
            if (answer.Answered)
                answer.Body = reply->readAll().toStdString();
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
