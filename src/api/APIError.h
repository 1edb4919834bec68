#pragma once

#include "base/Error.h"

#include <QString>

namespace quorlai {

// The error of every service call, with the sentence a user is shown.
class APIError : public Error {
public:
    enum class Kind {
        decodingError,
        serverError,
        networkError,
        invalidURL,
        noData,
        unauthorized,
        timeout,
        invalidResponse,
        rateLimited,
        maintenanceMode,
    };

    static APIError decodingError(const QString& decoderDescription);
    static APIError serverError(int status, const QString& message);
    static APIError networkError(const QString& transportDescription);
    static APIError invalidURL();
    static APIError noData();
    static APIError unauthorized();
    static APIError timeout();
    static APIError invalidResponse();
    static APIError rateLimited();
    static APIError maintenanceMode();

    Kind kind() const { return m_kind; }
    // serverError only: the HTTP status and the service's message.
    int status() const { return m_status; }
    const QString& serverMessage() const { return m_detail; }
    // decodingError and networkError: the underlying error's own description.
    const QString& underlyingDescription() const { return m_detail; }
    const QString& errorDescription() const { return message(); }

private:
    APIError(Kind kind, QString text, int status = 0, QString detail = {});

    Kind m_kind;
    int m_status;
    QString m_detail;
};

} // namespace quorlai
