#pragma once

#include "api/APIClient.h"
#include "chat/StreamHandler.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorlai {

// One streamed chat reply over the network: runs the request, feeds the body to a StreamHandler as it
// arrives, and hands every callback to the event loop in order (never from inside a network signal).
// Lives on the main thread; one per send or regenerate.
class ChatStream : public QObject {
    Q_OBJECT
public:
    explicit ChatStream(StreamCallbacks callbacks, QObject* parent = nullptr);
    ~ChatStream() override;

    // Sends the finished request on the client's session (cookies included). A CSRF rejection, which comes
    // before anything has streamed, renews the client's token and sends the request once more.
    void start(const APIRequest& request, APIClient& api);
    // Stops the transfer; nothing more is reported, finished() included.
    void cancel();
    bool isRunning() const { return m_reply != nullptr || m_renewing; }

Q_SIGNALS:
    // After the last callback of the reply.
    void finished();

private:
    void send(QNetworkAccessManager* session);
    void post(std::function<void()> call);
    void handleHead(QNetworkReply* reply);
    void readBody();
    void end();
    QCoro::Task<> retryWithNewToken();
    void armFlushTimer();

    StreamCallbacks m_callbacks;
    std::unique_ptr<StreamHandler> m_handler;
    QPointer<QNetworkReply> m_reply;
    QTimer m_flushTimer;
    APIRequest m_request;
    APIClient* m_api = nullptr;
    // A 403 body kept back until it is known whether it is a CSRF rejection to retry.
    std::optional<QByteArray> m_heldRejection;
    bool m_retried = false;
    bool m_renewing = false;
    bool m_headHandled = false;
    bool m_cancelled = false;
    bool m_refused = false;
};

} // namespace quorlai
