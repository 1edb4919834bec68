#pragma once

#include "api/APIError.h"
#include "chat/ChatRequestError.h"

#include <QByteArrayView>
#include <QString>
#include <QByteArray>
#include <QStringView>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

namespace quorlai {

// What ends a chat reply in failure: the service's error, or unauthorized and transport failures.
using StreamError = std::variant<ChatRequestError, APIError>;
QString streamErrorMessage(const StreamError& error);

struct StreamCallbacks {
    std::function<void()> onFirstToken;
    std::function<void(const QString& text)> onToken;
    // The done event's result object. A reply that ends without a done event is not done: it reaches
    // onError as ChatRequestError::incompleteReply with the text received.
    std::function<void(const nlohmann::json& result)> onDone;
    std::function<void(const StreamError& error)> onError;
};

// Reads one streamed chat reply, fed chunk by chunk: "data: " lines, bare JSON lines and "message{…}"
// frames holding token, done and error events. Calls back synchronously; the owner decides on which
// thread and when the calls reach the screen. Token text after the first is handed over at most every
// `flushInterval`; the owner calls flushIfDue() after flushDelay() so that text never waits for the
// next token.
class StreamHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class Disposition { allow, cancel };

    static constexpr std::chrono::milliseconds flushInterval{60};

    explicit StreamHandler(StreamCallbacks callbacks, Clock clock = {});

    // The status of the reply head; none for a reply that is not HTTP. Cancel means: stop the transfer.
    Disposition receiveResponse(std::optional<int> status);
    void receiveData(QByteArrayView chunk);
    // The end of the transfer, with the transport failure if there was one. A reply that ends without its
    // done event is reported as ChatRequestError::incompleteReply, never as finished.
    void complete(const std::optional<APIError>& transportError = std::nullopt);

    // How long until pending token text is due; none when nothing is pending.
    std::optional<std::chrono::steady_clock::duration> flushDelay() const;
    void flushIfDue();

    bool isFinished() const { return m_finished; }

    // The position just past the JSON value that starts at `start`, or none while it is incomplete.
    static std::optional<qsizetype> balancedJSONEnd(QStringView text, qsizetype start);

private:
    void flushPending();
    // Handles every complete line and frame at the front of the buffer and keeps the rest. The unfinished
    // last piece is read as a line only at the end of the transfer; frames at its front are taken at once.
    void processBuffer(bool atEnd = false);
    // Handles the text of one line up to its first frame; returns where that frame starts (or the end).
    qsizetype processLineUpToFrame(QStringView line);
    void handlePlainLine(QStringView line);
    void handleEvent(QStringView payload);
    std::optional<StreamError> errorFromEvent(const nlohmann::json& event) const;

    StreamCallbacks m_callbacks;
    Clock m_clock;
    // The bytes of a character that a chunk boundary cut, until its other half arrives.
    QByteArray m_undecoded;
    QString m_buffer;
    qsizetype m_newlineSearchFrom = 0;
    int m_status = 200;
    QString m_receivedText;
    bool m_firstToken = true;
    bool m_finished = false;
    QString m_pendingTokens;
    std::optional<std::chrono::steady_clock::time_point> m_lastFlush;
    std::optional<int> m_failureStatusCode;
    QString m_failureBody;
};

} // namespace quorlai
