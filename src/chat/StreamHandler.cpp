/*
 * Turns the bytes of a streamed chat reply into callbacks. receiveResponse() decides from the
 * status whether later bytes are events or the body of a failure. receiveData() decodes events
 * into m_buffer, and processBuffer() cuts that into lines and frames whose payloads reach
 * handleEvent(). Token text gathers in m_pendingTokens until it is flushed, and m_finished keeps a
 * second end of the event stream from being reported. complete() must come last, since it reads
 * what is left without a newline.
 */
#include "chat/StreamHandler.h"

#include "api/LenientDecoding.h"

#include <utility>

namespace quorlai {
namespace {

const QString framePrefixObject = QStringLiteral("message{");
const QString framePrefixArray = QStringLiteral("message[");
constexpr qsizetype frameWordLength = 7; // "message"

// White space without line breaks: tabs and space separators (a carriage return is not one).
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

bool startsWithFrame(QStringView text) {
    return text.startsWith(framePrefixObject) || text.startsWith(framePrefixArray);
}

// The first frame word: "message{" before "message[" when a line holds both.
qsizetype findFrame(QStringView text) {
    const qsizetype object = text.indexOf(framePrefixObject);
    return object >= 0 ? object : text.indexOf(framePrefixArray);
}

// Decodes what has arrived, keeping a character that the chunk boundary cut for the next chunk. Not
// QStringDecoder: Qt 6.4's drops the byte after a cut sequence that turns out invalid (a quote or a
// newline that the stream's framing needs).
QString decodeArrived(QByteArray& pending, QByteArrayView chunk, bool atEnd) {
    pending.append(chunk);
    qsizetype keep = 0;
    const qsizetype n = pending.size();
    // A UTF-8 character has at most four bytes, so the lead byte of a cut one is among the last
    // three. At the end nothing is kept, and a character still cut is decoded as it stands.
    for (qsizetype back = 1; !atEnd && back <= std::min<qsizetype>(3, n); ++back) {
        const auto byte = uchar(pending[n - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const int length = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // A chunk that ends in E2 82 finds E2 at back 2; that lead byte needs 3 bytes, so 2 are
        // kept. Had AC followed, back would be 3 and nothing would be kept.
        if (length > back)
            keep = back;
        break;
    }
    const QString text = QString::fromUtf8(QByteArrayView(pending).first(n - keep));
    pending.remove(0, n - keep);
    return text;
}

} // namespace

QString streamErrorMessage(const StreamError& error) {
    return std::visit([](const auto& e) { return e.message(); }, error);
}

StreamHandler::StreamHandler(StreamCallbacks callbacks, Clock clock)
    : m_callbacks(std::move(callbacks)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

StreamHandler::Disposition StreamHandler::receiveResponse(std::optional<int> status) {
    // Without a status m_status keeps its 200 and the bytes are read as events.
    if (!status)
        return Disposition::allow;
    if (*status == 401) {
        // Marked here so that complete() stays silent later. m_failureStatusCode is left unset,
        // since complete() would otherwise report a second error from the body.
        m_finished = true;
        if (m_callbacks.onError)
            m_callbacks.onError(APIError::unauthorized());
        return Disposition::cancel;
    }
    m_status = *status;
    if (*status < 200 || *status > 299)
        m_failureStatusCode = *status;
    return Disposition::allow;
}

void StreamHandler::receiveData(QByteArrayView chunk) {
    // A character split between chunks waits for its other half.
    const QString text = decodeArrived(m_undecoded, chunk, false);
    // The body of a failed reply is not read as events: it is gathered whole and turned into one
    // error in complete().
    if (m_failureStatusCode) {
        m_failureBody += text;
        return;
    }
    m_buffer += text;
    processBuffer();
}

void StreamHandler::complete(const std::optional<APIError>& transportError) {
    const QString rest = decodeArrived(m_undecoded, {}, true);
    // A failure status wins over a transport error: the error is built from as much of the body as
    // arrived.
    if (m_failureStatusCode) {
        m_finished = true;
        const auto error = ChatRequestError::fromBody(m_failureBody + rest, *m_failureStatusCode);
        if (m_callbacks.onError)
            m_callbacks.onError(error);
        return;
    }
    if (m_finished)
        return;
    m_buffer += rest;
    // A last line without a newline can still hold the done event, so the buffer is read to its
    // end before the reply counts as incomplete.
    processBuffer(true);
    m_buffer.clear();
    m_newlineSearchFrom = 0;
    if (m_finished)
        return;
    m_finished = true;
    // Unlike after an error event, pending text is handed over here before the error.
    flushPending();
    if (!m_callbacks.onError)
        return;
    if (transportError)
        m_callbacks.onError(*transportError);
    else
        m_callbacks.onError(ChatRequestError::incompleteReply(m_status, m_receivedText));
}

std::optional<std::chrono::steady_clock::duration> StreamHandler::flushDelay() const {
    if (m_pendingTokens.isEmpty())
        return std::nullopt;
    if (!m_lastFlush)
        return std::chrono::steady_clock::duration::zero();
    // With the last flush at 100 ms, text is due at 160 ms: asked at 130 ms this gives 30 ms, and
    // at 170 ms zero, never a negative delay.
    const auto due = *m_lastFlush + flushInterval;
    const auto now = m_clock();
    return due > now ? due - now : std::chrono::steady_clock::duration::zero();
}

void StreamHandler::flushIfDue() {
    if (const auto delay = flushDelay(); delay && *delay == std::chrono::steady_clock::duration::zero())
        flushPending();
}

void StreamHandler::flushPending() {
    if (m_pendingTokens.isEmpty())
        return;
    // Taken out before the callback runs, so a flush started from inside the callback finds
    // nothing to send twice.
    const QString text = std::exchange(m_pendingTokens, QString());
    m_lastFlush = m_clock();
    if (m_callbacks.onToken)
        m_callbacks.onToken(text);
}

void StreamHandler::processBuffer(bool atEnd) {
    // This view looks into m_buffer, so the buffer may only change after the loop. The callbacks
    // run while the view is in use and must not feed the handler more data.
    const QStringView text = m_buffer;
    qsizetype pos = 0;
    // The part that an earlier call searched for a newline is skipped, so a long line arriving in
    // many chunks is not scanned from its start each time.
    qsizetype newlineSearchFrom = m_newlineSearchFrom;
    m_newlineSearchFrom = 0;
    for (;;) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        const QStringView rest = text.sliced(pos);
        if (startsWithFrame(rest)) {
            // The scan starts at the bracket, just past the 7 units of the word. In message{"a":1}
            // the end is 14, so the payload is units 7 to 13.
            if (const auto end = balancedJSONEnd(text, pos + frameWordLength)) {
                handleEvent(text.sliced(pos + frameWordLength, *end - pos - frameWordLength));
                pos = *end;
                continue;
            }
            if (!atEnd)
                break; // the frame is still arriving
            // A frame that never closed: the rest of its line is not an event.
            const qsizetype newline = text.indexOf(u'\n', pos);
            pos = newline < 0 ? text.size() : newline + 1;
            continue;
        }
        const qsizetype newline = text.indexOf(u'\n', std::max(pos, newlineSearchFrom));
        if (newline < 0 && !atEnd) {
            // An unfinished line waits for its newline, also when a frame follows it.
            m_newlineSearchFrom = text.size() - pos;
            break;
        }
        const qsizetype lineEnd = newline < 0 ? text.size() : newline;
        const qsizetype handled = processLineUpToFrame(text.sliced(pos, lineEnd - pos));
        // A line handled whole takes its newline along; otherwise the next round goes on where
        // handling stopped. Without a newline lineEnd is already the size, and the minimum keeps
        // pos from passing it.
        pos = handled == lineEnd - pos ? std::min(lineEnd + 1, text.size()) : pos + handled;
    }
    m_buffer.remove(0, pos);
}

qsizetype StreamHandler::processLineUpToFrame(QStringView line) {
    const qsizetype frame = findFrame(line);
    if (frame < 0) {
        handlePlainLine(line);
        return line.size();
    }
    // A "data: " or bare JSON line whose text holds a frame word is still that line: the word is inside
    // its value when the value does not end before it.
    const QStringView trimmed = trimBlanks(line);
    const qsizetype offset = trimmed.data() - line.data();
    qsizetype valueStart = offset + (trimmed.startsWith(u"data: ") ? 6 : 0);
    while (valueStart < line.size() && isBlank(line[valueStart]))
        ++valueStart;
    if (valueStart < line.size() && (line[valueStart] == u'{' || line[valueStart] == u'[')) {
        const auto valueEnd = balancedJSONEnd(line, valueStart);
        // A value that does not close within its line takes the rest of the line with it, frame
        // word included. It cannot parse, so no event comes of it.
        if (!valueEnd) {
            handlePlainLine(line);
            return line.size();
        }
        // In data: {"token":"see message{"} the value ends after the frame word, so the word is
        // only text and the line is one event.
        if (*valueEnd > frame) {
            handleEvent(line.sliced(valueStart, *valueEnd - valueStart));
            return *valueEnd;
        }
    }
    // In data: {"token":"a"}message{"done":true} the value ends before the frame. The token is
    // handled here, and the returned position lets processBuffer() read the frame next.
    const QStringView before = trimBlanks(line.first(frame));
    if (before.startsWith(u"data: "))
        handleEvent(before.sliced(6));
    else if (before.startsWith(u'{') || before.startsWith(u'['))
        handleEvent(before);
    return frame;
}

void StreamHandler::handlePlainLine(QStringView line) {
    const QStringView text = trimBlanks(line);
    if (text.startsWith(u"data: "))
        handleEvent(text.sliced(6));
    else if (text.startsWith(u'{') || text.startsWith(u'['))
        handleEvent(text);
}

void StreamHandler::handleEvent(QStringView payload) {
    const QStringView text = trimBlanks(payload);
    if (text.isEmpty() || text == u"[DONE]")
        return;
    const QByteArray bytes = text.toUtf8();
    // With exceptions off, broken JSON gives a discarded value, which is no object and is skipped
    // below.
    const nlohmann::json event =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!event.is_object())
        return;

    // An event with a token is read as nothing else: done or error fields beside it are not looked
    // at.
    if (const auto token = decode::textOrAbsent(event, "token")) {
        m_pendingTokens += *token;
        m_receivedText += *token;
        // The first token goes out at once and sets m_lastFlush, which the branch below reads
        // without a check. flushPending() would return early on an empty first token and leave it
        // unset.
        if (m_firstToken) {
            m_firstToken = false;
            const QString first = std::exchange(m_pendingTokens, QString());
            m_lastFlush = m_clock();
            if (m_callbacks.onFirstToken)
                m_callbacks.onFirstToken();
            if (m_callbacks.onToken)
                m_callbacks.onToken(first);
        } else if (m_clock() - *m_lastFlush >= flushInterval) {
            flushPending();
        }
        return;
    }

    const auto done = event.find("done");
    if (done != event.end() && done->is_boolean() && done->get<bool>() && !m_finished) {
        m_finished = true;
        // The last text must reach the owner before onDone.
        flushPending();
        const auto resultValue = event.find("result");
        nlohmann::json result =
            resultValue != event.end() && resultValue->is_object() ? *resultValue : nlohmann::json::object();
        // A reason missing from the result is taken from the event, else from the result's
        // assistant object. An event {"done":true,"finishReason":"stop"} thus hands over
        // {"finishReason":"stop"}.
        if (!result.contains("finishReason")) {
            std::optional<QString> reason = decode::textOrAbsent(event, "finishReason");
            if (!reason) {
                const auto assistant = result.find("assistant");
                if (assistant != result.end() && assistant->is_object())
                    reason = decode::textOrAbsent(*assistant, "finishReason");
            }
            if (reason)
                result["finishReason"] = reason->toStdString();
        }
        if (m_callbacks.onDone)
            m_callbacks.onDone(result);
        return;
    }

    if (const auto error = errorFromEvent(event)) {
        if (m_finished)
            return;
        m_finished = true;
        // Text still pending belongs to a reply that failed: it is dropped.
        m_pendingTokens.clear();
        if (m_callbacks.onError)
            m_callbacks.onError(*error);
    }
}

std::optional<StreamError> StreamHandler::errorFromEvent(const nlohmann::json& event) const {
    const auto error = event.find("error");
    if (error == event.end())
        return std::nullopt;
    if (error->is_object()) {
        const auto code = decode::textOrAbsent(*error, "code");
        // The session ended while the reply ran: the same as a 401 at the start.
        if (code == u"UNAUTHORIZED")
            return APIError::unauthorized();
        // An error inside the stream brings no status of its own, so one is assigned: 403 for
        // these two codes, 500 for others and for an error without a code.
        const bool paymentLike = code == u"INSUFFICIENT_CREDITS" || code == u"MEMBER_CAP_REACHED";
        return ChatRequestError(paymentLike ? 403 : 500, code,
                                decode::textOrAbsent(*error, "message").value_or(QStringLiteral("Something went wrong")));
    }
    if (error->is_string())
        return ChatRequestError(500, std::nullopt, QString::fromStdString(error->get<std::string>()));
    return std::nullopt;
}

// The start must be the opening bracket, so that depth returns to 0 at its partner. In {"a":"}"}
// the brace at 6 is inside a string, so the result is 9. Kinds of brackets are not matched: {]
// also counts as closed, and the parse in handleEvent() then rejects it.
std::optional<qsizetype> StreamHandler::balancedJSONEnd(QStringView text, qsizetype start) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // By UTF-16 unit: the brackets and quotes are ASCII, and a combining mark after a quote must not
    // hide the quote.
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (escaped) {
            escaped = false;
        } else if (inString) {
            if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            --depth;
            if (depth == 0)
                return i + 1;
        }
    }
    return std::nullopt;
}

} // namespace quorlai
