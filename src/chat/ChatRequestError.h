#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorlai {

// The error of a failed chat request: the HTTP status, the service's code and the text shown.
class ChatRequestError : public Error {
public:
    ChatRequestError(int status, std::optional<QString> code, QString message)
        : Error(message), m_status(status), m_code(std::move(code)) {}

    // From the whole body of a reply with a non-success status; never fails.
    static ChatRequestError fromBody(const QString& body, int status);

    static constexpr auto incompleteReplyCode = "INCOMPLETE_REPLY";
    // A reply that ended without its completion event (a proxy cut it, the body was empty or cut mid-line):
    // not a finished reply. Carries the text that did arrive.
    static ChatRequestError incompleteReply(int status, QString receivedText);
    bool isIncompleteReply() const { return m_code == QLatin1String(incompleteReplyCode); }
    // The reply text received before an incomplete reply ended; empty for other errors.
    const QString& receivedText() const { return m_receivedText; }

    int status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }
    const QString& errorDescription() const { return message(); }

    friend bool operator==(const ChatRequestError& a, const ChatRequestError& b) {
        return a.m_status == b.m_status && a.m_code == b.m_code && a.message() == b.message();
    }

private:
    int m_status;
    std::optional<QString> m_code;
    QString m_receivedText;
};

} // namespace quorlai
