/*
 * Sends one chat request and feeds the reply to a StreamHandler as it arrives, passing the
 * handler's events on through the event loop. The status is handled before any body bytes, and the
 * end of the reply completes the handler and then emits finished. The first 403 is held back from
 * the handler: if it proves to be a CSRF failure, the request is sent once more with a new token,
 * otherwise it is replayed as an ordinary rejection. Cancelling silences everything, including
 * calls already posted.
 */
#include "chat/ChatStream.h"

#include "api/ReplyHead.h"
#include "api/SessionCookies.h"
#include "base/Launch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <chrono>

namespace quorlai {

ChatStream::ChatStream(StreamCallbacks callbacks, QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)) {
    // The handler's calls are posted, so that a callback may drop this stream safely.
    StreamCallbacks posted;
    posted.onFirstToken = [this] {
        post([this] {
            if (m_callbacks.onFirstToken)
                m_callbacks.onFirstToken();
        });
    };
    posted.onToken = [this](const QString& text) {
        // The text is captured by value because the handler's reference may be gone when the
        // posted call runs.
        post([this, text] {
            if (m_callbacks.onToken)
                m_callbacks.onToken(text);
        });
    };
    posted.onDone = [this](const nlohmann::json& result) {
        post([this, result] {
            if (m_callbacks.onDone)
                m_callbacks.onDone(result);
        });
    };
    posted.onError = [this](const StreamError& error) {
        post([this, error] {
            if (m_callbacks.onError)
                m_callbacks.onError(error);
        });
    };
    m_handler = std::make_unique<StreamHandler>(std::move(posted));
    // The timer fires once per start, so each flush and each piece of data arms it again for as
    // long as the handler names a delay.
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        m_handler->flushIfDue();
        armFlushTimer();
    });
}

ChatStream::~ChatStream() {
    cancel();
}

void ChatStream::start(const APIRequest& request, APIClient& api) {
    // The client and the request are kept because a retry needs both; the client must outlive the
    // stream's work.
    m_api = &api;
    m_request = request;
    send(api.session());
}

void ChatStream::send(QNetworkAccessManager* session) {
    QNetworkReply* reply = sendRequest(*session, m_request, m_request.method.toUpper());
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { handleHead(reply); });
    connect(reply, &QNetworkReply::readyRead, this, &ChatStream::readBody);
    connect(reply, &QNetworkReply::finished, this, &ChatStream::end);
}

void ChatStream::cancel() {
    m_cancelled = true;
    m_flushTimer.stop();
    if (QNetworkReply* reply = m_reply) {
        // Aborting a reply emits finished at once. Clearing the member and disconnecting first
        // keeps that signal from running end() on a cancelled stream.
        m_reply = nullptr;
        reply->disconnect(this);
        abortUnlessEnded(*reply);
        reply->deleteLater();
    }
}

void ChatStream::post(std::function<void()> call) {
    // The flag is read when the call runs and not when it is posted, so a cancel in between drops
    // it. Qt itself discards queued calls whose target object has been destroyed.
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            if (!m_cancelled)
                call();
        },
        Qt::QueuedConnection);
}

void ChatStream::handleHead(QNetworkReply* reply) {
    // The head is looked at from three places: the metadata signal, the first body bytes and the
    // end. This flag lets one of them act per attempt.
    if (m_headHandled)
        return;
    if (!hasFinalResponseHead(*reply))
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_headHandled = true;
    if (status.toInt() == 403 && m_api && !m_retried) {
        // Empty but present: having a value is what marks the rejection as held, even before any
        // of its body has come.
        m_heldRejection = QByteArray();
        return;
    }
    if (m_handler->receiveResponse(status.toInt()) == StreamHandler::Disposition::cancel) {
        m_refused = true;
        // Not from inside the reply's own signal: the reply is stopped once control is back in the loop.
        QMetaObject::invokeMethod(
            reply, [reply] { abortUnlessEnded(*reply); }, Qt::QueuedConnection);
    }
}

void ChatStream::readBody() {
    QNetworkReply* reply = m_reply;
    if (!reply || m_refused)
        return;
    handleHead(reply);
    // The call above may just have refused the reply, so its bytes must not reach the handler.
    if (m_refused)
        return;
    if (m_heldRejection) {
        *m_heldRejection += reply->readAll();
        return;
    }
    m_handler->receiveData(reply->readAll());
    armFlushTimer();
}

void ChatStream::end() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    m_flushTimer.stop();
    reply->deleteLater();
    if (!m_refused) {
        // A reply can end before its head was handled, for example without a body, so the status
        // is passed on here before the rest of the data.
        handleHead(reply);
        if (m_heldRejection) {
            *m_heldRejection += reply->readAll();
            if (APIClient::isCsrfFailure(*m_heldRejection, APIResponse{true, 403, reply->url()})) {
                launch(retryWithNewToken());
                // No finished signal is posted here: the stream goes on, and the retry or its
                // failure reports the end.
                return;
            }
            // Replays the held reply in the order the handler expects, status first and then body.
            // The exchange also ends the holding.
            m_handler->receiveResponse(403);
            m_handler->receiveData(*std::exchange(m_heldRejection, std::nullopt));
        }
        if (!m_refused) {
            m_handler->receiveData(reply->readAll());
            std::optional<APIError> transportError;
            const bool isHTTP = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            // Qt reports an error for 4xx and 5xx replies too, so a present status tells an HTTP
            // rejection from a failed connection. A 500 thus completes without a transport error
            // and is left to the handler.
            if (reply->error() != QNetworkReply::NoError && !isHTTP) {
                // Qt may report an expired transfer timeout as a cancelled operation. The stream's
                // own cancel does not get here, as it disconnects first.
                const bool timedOut = reply->error() == QNetworkReply::TimeoutError ||
                                      reply->error() == QNetworkReply::OperationCanceledError;
                transportError =
                    timedOut ? APIError::timeout() : APIError::networkError(reply->errorString());
            } else if (reply->error() != QNetworkReply::NoError && !m_handler->isFinished()) {
                // A 2xx reply cut off midway.
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status >= 200 && status <= 299)
                    transportError = APIError::networkError(reply->errorString());
            }
            m_handler->complete(transportError);
        }
    }
    SessionCookies::saveIfEnabled(m_api->cookies());
    post([this] { Q_EMIT finished(); });
}

QCoro::Task<> ChatStream::retryWithNewToken() {
    // The stream may be destroyed during the wait, so this pointer is checked before any member is
    // touched again. A cancel meanwhile finds no reply to abort and is seen through its flag.
    QPointer<ChatStream> self(this);
    m_retried = true;
    m_renewing = true;
    // Kept in a local: g++ 12 frees a temporary argument of a co_await expression too early.
    std::optional<QString> rejected;
    if (const QByteArray sent = m_request.request.rawHeader("x-csrf-token"); !sent.isEmpty())
        rejected = QString::fromUtf8(sent);
    const std::optional<QString> token = co_await m_api->renewCsrfToken(rejected);
    if (!self || m_cancelled)
        co_return;
    m_renewing = false;
    // Emptying the held rejection lets the second reply's body flow straight to the handler.
    QByteArray body = *std::exchange(m_heldRejection, std::nullopt);
    if (!token) {
        // Nothing to retry with: the rejection is the reply.
        m_handler->receiveResponse(403);
        m_handler->receiveData(body);
        m_handler->complete();
        post([this] { Q_EMIT finished(); });
        co_return;
    }
    m_request.request.setRawHeader("x-csrf-token", token->toUtf8());
    // Opens the head check for the second reply. The retried flag stays set, so another 403 goes
    // to the handler and cannot start a loop.
    m_headHandled = false;
    send(m_api->session());
}

void ChatStream::armFlushTimer() {
    const auto delay = m_handler->flushDelay();
    if (!delay) {
        m_flushTimer.stop();
        return;
    }
    // Rounding up keeps the timer from firing before the flush is due: 12.3 ms becomes 13. A delay
    // of zero or less becomes 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*delay);
    m_flushTimer.start(std::chrono::milliseconds(std::max<qint64>(1, ms.count())));
}

} // namespace quorlai
