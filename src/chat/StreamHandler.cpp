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

} // namespace

QString streamErrorMessage(const StreamError& error) {
    return std::visit([](const auto& e) { return e.message(); }, error);
}

StreamHandler::StreamHandler(StreamCallbacks callbacks, Clock clock)
    : m_callbacks(std::move(callbacks)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

StreamHandler::Disposition StreamHandler::receiveResponse(std::optional<int> status) {
    if (!status)
        return Disposition::allow;
    if (*status == 401) {
        m_finished = true;
        if (m_callbacks.onError)
            m_callbacks.onError(APIError::unauthorized());
        return Disposition::cancel;
    }
    if (*status < 200 || *status > 299)
        m_failureStatusCode = *status;
    return Disposition::allow;
}

void StreamHandler::receiveData(QByteArrayView chunk) {
    // A character split between chunks waits in the decoder for its other half.
    const QString text = m_decoder.decode(chunk);
    if (m_failureStatusCode) {
        m_failureBody += text;
        return;
    }
    m_buffer += text;
    processBuffer();
}

void StreamHandler::complete(const std::optional<APIError>& transportError) {
    const QString rest = m_decoder.decode(QByteArrayView());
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
    processBuffer();
    // The last line may lack its newline; it is still a line, so a closing error is not lost.
    if (!m_finished && !m_buffer.isEmpty()) {
        QString last = std::exchange(m_buffer, QString());
        processLine(std::move(last));
        m_buffer.clear();
    }
    m_newlineSearchFrom = m_frameSearchFrom = 0;
    if (m_finished)
        return;
    m_finished = true;
    flushPending();
    if (transportError) {
        if (m_callbacks.onError)
            m_callbacks.onError(*transportError);
    } else if (m_callbacks.onDone) {
        m_callbacks.onDone(nlohmann::json::object());
    }
}

std::optional<std::chrono::steady_clock::duration> StreamHandler::flushDelay() const {
    if (m_pendingTokens.isEmpty())
        return std::nullopt;
    if (!m_lastFlush)
        return std::chrono::steady_clock::duration::zero();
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
    const QString text = std::exchange(m_pendingTokens, QString());
    m_lastFlush = m_clock();
    if (m_callbacks.onToken)
        m_callbacks.onToken(text);
}

qsizetype StreamHandler::findFrame(QStringView text, qsizetype from) const {
    const qsizetype object = text.indexOf(framePrefixObject, from);
    return object >= 0 ? object : text.indexOf(framePrefixArray, from);
}

void StreamHandler::processBuffer() {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype newline = m_buffer.indexOf(u'\n', m_newlineSearchFrom); newline >= 0;
         newline = m_buffer.indexOf(u'\n', start)) {
        lines.push_back(m_buffer.mid(start, newline - start));
        start = newline + 1;
    }
    if (start > 0) {
        m_buffer.remove(0, start);
        m_frameSearchFrom = 0;
    }
    m_newlineSearchFrom = m_buffer.size();
    for (QString& line : lines)
        processLine(std::move(line));

    for (int frames = 0; frames < framesPerRun;) {
        const qsizetype position = findFrame(m_buffer, m_frameSearchFrom);
        if (position < 0) {
            // A frame word may still be arriving: look again from just before the end.
            m_frameSearchFrom = std::max<qsizetype>(0, m_buffer.size() - frameWordLength);
            break;
        }
        const auto end = balancedJSONEnd(m_buffer, position + frameWordLength);
        if (!end) {
            m_frameSearchFrom = position;
            break;
        }
        QString frame = m_buffer.mid(position, *end - position);
        m_buffer.remove(0, *end);
        m_newlineSearchFrom = m_frameSearchFrom = 0;
        ++frames;
        processLine(std::move(frame));
    }
}

void StreamHandler::processLine(QString line) {
    if (line.isEmpty())
        return;
    QStringView rest = line;
    for (int frames = 0; frames < framesPerLine; ++frames) {
        if (trimBlanks(rest).isEmpty())
            return;
        const qsizetype position = findFrame(rest, 0);
        if (position < 0) {
            handlePlainLine(rest);
            return;
        }
        const QStringView before = trimBlanks(rest.first(position));
        if (before.startsWith(u"data: "))
            handleEvent(before.sliced(6));
        else if (before.startsWith(u'{') || before.startsWith(u'['))
            handleEvent(before);
        const auto end = balancedJSONEnd(rest, position + frameWordLength);
        if (!end) {
            // The frame goes on in text still to come.
            m_buffer.prepend(rest.sliced(position).toString());
            m_newlineSearchFrom = m_frameSearchFrom = 0;
            return;
        }
        handleEvent(rest.sliced(position + frameWordLength, *end - position - frameWordLength));
        rest = rest.sliced(*end);
        if (rest.isEmpty())
            return;
    }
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
    const nlohmann::json event =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!event.is_object())
        return;

    if (const auto token = decode::textOrAbsent(event, "token")) {
        m_pendingTokens += *token;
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
        flushPending();
        const auto resultValue = event.find("result");
        nlohmann::json result =
            resultValue != event.end() && resultValue->is_object() ? *resultValue : nlohmann::json::object();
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

std::optional<ChatRequestError> StreamHandler::errorFromEvent(const nlohmann::json& event) const {
    const auto error = event.find("error");
    if (error == event.end())
        return std::nullopt;
    if (error->is_object()) {
        const auto code = decode::textOrAbsent(*error, "code");
        const bool paymentLike = code == u"INSUFFICIENT_CREDITS" || code == u"MEMBER_CAP_REACHED";
        return ChatRequestError(paymentLike ? 403 : 500, code,
                                decode::textOrAbsent(*error, "message").value_or(QStringLiteral("Something went wrong")));
    }
    if (error->is_string())
        return ChatRequestError(500, std::nullopt, QString::fromStdString(error->get<std::string>()));
    return std::nullopt;
}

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
