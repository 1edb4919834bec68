/*
 * Opens a run's event stream over HTTP, cuts the incoming bytes into lines and hands the events
 * they hold to a handler in batches. One coroutine does the work: it checks the reply's head once,
 * then reads, parses and delivers on each wake-up until the stream ends. Reply signals and
 * cancellation only start a shared timer, so parsing and handler calls run in the coroutine and
 * not inside those signals. It returns normally only when an "end" message arrives; each other
 * ending is an exception.
 */
#include "cloud/CloudService.h"

#include "api/LenientDecoding.h"
#include "api/ReplyHead.h"
#include "base/Text.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace quorlai {

// The run event stream, apart from the requests (CloudService.cpp) so that neither is one long compile step.

namespace {

// Aborts and releases the stream's reply however the stream ends.
struct StreamReply {
    // Becomes null if the reply is destroyed elsewhere, so the destructor never touches a dead
    // object.
    QPointer<QNetworkReply> reply;
    ~StreamReply() {
        if (!reply)
            return;
        // Disconnected first, so signals raised while the reply is being ended reach no receiver.
        reply->disconnect();
        abortUnlessEnded(*reply);
        reply->deleteLater();
    }
};

// `end` means the explicit end message; a line that is skipped or unreadable still counts as
// `more`.
enum class LineOutcome { more, end };

// Appends at most one event. `data: {"type":"end"}` gives `end`, while `: ping` or `event: x`
// changes nothing. A malformed line is dropped, so one bad event does not cost the rest of the
// stream.
LineOutcome readStreamLine(const QByteArray& bytes, std::vector<RunEvent>& events) {
    const QString line = text::trimmedWhitespace(QString::fromUtf8(bytes));
    if (line.isEmpty() || line.startsWith(QLatin1Char(':')) || !line.startsWith(QLatin1String("data:")))
        return LineOutcome::more;
    const QString payload = text::trimmedWhitespace(line.mid(5));
    if (payload.isEmpty())
        return LineOutcome::more;
    // With exceptions turned off, a parse failure comes back as a discarded value.
    const nlohmann::json json = nlohmann::json::parse(payload.toStdString(), nullptr, false);
    if (json.is_discarded())
        return LineOutcome::more;
    // Tested before the conversion, so the end marker is never delivered as an event.
    if (json.is_object()) {
        const auto type = json.find("type");
        if (type != json.end() && type->is_string() && type->get<std::string>() == "end")
            return LineOutcome::end;
    }
    std::optional<RunEvent> event;
    try {
        event = RunEvent::fromJson(json);
    } catch (const std::exception&) {
        return LineOutcome::more;
    }
    if (!event->type.isEmpty())
        events.push_back(std::move(*event));
    return LineOutcome::more;
}

// The reply's head: what makes it an event stream, or the error it is instead.
void checkStreamHead(QNetworkReply& reply) {
    // Without a status no HTTP response arrived, and the reply's own error is all there is to
    // report.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Qt also uses this code for its transfer timeout. The caller tests its token first, so a
        // cancellation seen there does not turn into a timeout.
        if (reply.error() == QNetworkReply::OperationCanceledError)
            throw APIError::timeout();
        if (reply.error() != QNetworkReply::NoError)
            throw APIError::networkError(reply.errorString());
        throw APIError::invalidResponse();
    }
    const int code = status.toInt();
    if (code == 401)
        throw APIError::unauthorized();
    if (code != 200)
        throw CloudService::StreamEnd::notAStream(code);
    // A 200 with another content type, such as a web page, must not be parsed as events.
    if (!reply.rawHeader("Content-Type").contains("text/event-stream"))
        throw CloudService::StreamEnd::notAStream(200);
}

} // namespace

CloudService::StreamEnd::StreamEnd(Kind kind, QString text, int status)
    : Error(std::move(text)), m_kind(kind), m_status(status) {}

// 404 and 403 get their own sentences; another code, such as 500, is put into the text as "(HTTP
// 500)".
CloudService::StreamEnd CloudService::StreamEnd::notAStream(int status) {
    if (status == 404)
        return StreamEnd(Kind::notAStream, QStringLiteral("This run was not found."), status);
    if (status == 403)
        return StreamEnd(Kind::notAStream, QStringLiteral("You do not have access to this run."), status);
    return StreamEnd(Kind::notAStream, QStringLiteral("The run's live events are not available (HTTP %1).").arg(status),
                     status);
}

// For a reply that finished without a network error but also without the end message.
CloudService::StreamEnd CloudService::StreamEnd::closedEarly() {
    return StreamEnd(Kind::closedEarly, QStringLiteral("The run's live events stopped early."));
}

CloudService::StreamEnd CloudService::StreamEnd::lineTooLong() {
    return StreamEnd(Kind::lineTooLong, QStringLiteral("The run sent an event too large to show."));
}

// Unpacks each batch for a handler that takes single events, keeping their order. Endings and
// errors are those of streamEventBatches.
QCoro::Task<> CloudService::streamEvents(QString runId, qint64 after, RunEventHandler handler,
                                         CancellationToken cancel) {
    RunEventBatchHandler each = [handler = std::move(handler)](std::vector<RunEvent> events) {
        for (const RunEvent& event : events)
            handler(event);
    };
    co_await streamEventBatches(std::move(runId), after, std::move(each), std::move(cancel));
}

// The parameters are taken by value because the coroutine uses them after it suspends, when the
// caller's own objects may be gone.
QCoro::Task<> CloudService::streamEventBatches(QString runId, qint64 after, RunEventBatchHandler handler,
                                               CancellationToken cancel) {
    APIRequest request =
        api().streamRequest(QString::fromLatin1(base) + runPath(runId) + QStringLiteral("/events?after=") +
                                QString::number(after),
                            QStringLiteral("text/event-stream"));
    // The limit is on silence, not on total time: Qt aborts only when no bytes move for this long,
    // so a busy stream may run on.
    request.request.setTransferTimeout(int(m_streamIdleTimeout.count()));
    // A token that is already cancelled sends no request.
    cancel.throwIfCancelled();

    // Declared before the timer and the registration, so it is destroyed after them and they are
    // gone when the reply is released.
    StreamReply stream{api().session()->get(request.request)};
    QNetworkReply* reply = stream.reply;
    // One wake-up for whatever happens next: bytes, the head, the end, a cancellation or more lines to read.
    QTimer wake;
    // Starting a running timer restarts it, so several signals in one turn of the event loop cost
    // a single wake-up.
    wake.setSingleShot(true);
    const auto poke = [&wake] { wake.start(0); };
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, poke);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, poke);
    QObject::connect(reply, &QNetworkReply::finished, &wake, poke);
    // Declared after `wake`, which `poke` refers to, so the registration ends before the timer
    // does.
    CancellationRegistration registration(cancel, poke);

    bool headChecked = false;
    QByteArray buffer;
    std::vector<RunEvent> batch;
    // Events read before the stream ends, however it ends, are delivered.
    const auto deliver = [&] {
        // The batch is emptied before the handler runs, so no event can be handed over twice.
        if (!batch.empty())
            handler(std::exchange(batch, {}));
    };
    for (;;) {
        // Comes before the reply's errors are looked at, so a cancelled stream reports the
        // cancellation.
        if (cancel.isCancelled())
            throw CancelledError();
        if (!headChecked && (reply->isFinished() || hasFinalResponseHead(*reply))) {
            checkStreamHead(*reply);
            headChecked = true;
        }
        bool moreLines = false;
        if (headChecked) {
            // A reply that Qt aborted itself (idle timeout) is closed: it has nothing more to read.
            if (reply->isOpen())
                buffer += reply->readAll();
            // Start of the first unread line. With "data: a\ndata: b" the first line ends at 7 and
            // `start` moves to 8; the second has no terminator yet, so "data: b" stays in the
            // buffer for the next bytes.
            qsizetype start = 0;
            for (;;) {
                qsizetype end = start;
                while (end < buffer.size() && buffer[end] != '\n' && buffer[end] != '\r')
                    ++end;
                // Tested before the terminator is required, so an unfinished line is refused as
                // soon as it passes the limit.
                if (end - start > maxStreamLineBytes) {
                    deliver();
                    throw StreamEnd::lineTooLong();
                }
                if (end == buffer.size())
                    break;
                // Only reached with a complete line at `start`, which stays in the buffer for the
                // next turn. Skipped lines do not count towards the limit.
                if (batch.size() >= maxEventBatch) {
                    moreLines = true;
                    break;
                }
                // A CR LF pair leaves an empty line between them, which is skipped.
                const QByteArray line = buffer.mid(start, end - start);
                start = end + 1;
                // Events parsed in this pass but not yet delivered are dropped on cancellation.
                if (cancel.isCancelled())
                    throw CancelledError();
                if (readStreamLine(line, batch) == LineOutcome::end) {
                    deliver();
                    co_return;
                }
            }
            // Removed once per pass, not per line, so the rest of the buffer is moved only once.
            buffer.remove(0, start);
            deliver();
            // The stream is over only when no full line waits and the reply is drained; otherwise
            // its last events would be lost.
            if (!moreLines && reply->isFinished() && reply->bytesAvailable() == 0) {
                // After an error an unfinished last line is discarded, as it may have been cut in
                // the middle.
                if (reply->error() == QNetworkReply::OperationCanceledError)
                    throw APIError::timeout();
                if (reply->error() != QNetworkReply::NoError)
                    throw APIError::networkError(reply->errorString());
                // The last line may come without its terminator.
                const LineOutcome last = buffer.isEmpty() ? LineOutcome::more : readStreamLine(buffer, batch);
                deliver();
                if (last == LineOutcome::end)
                    co_return;
                throw StreamEnd::closedEarly();
            }
        }
        // Lines still waiting are read on the next turn, after the screens had theirs.
        if (moreLines)
            poke();
        // The only place where the loop suspends; the timer cannot fire before the event loop runs
        // again, so a poke made earlier in the pass is still pending here.
        co_await qCoro(&wake, &QTimer::timeout);
    }
}

} // namespace quorlai
