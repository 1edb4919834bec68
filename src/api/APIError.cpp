/*
 * Builds the API layer's errors, one factory function for each kind. Each passes a readable
 * sentence to the Error base; the decoding, server and network kinds also keep the bare cause in
 * m_detail, so code can use it without cutting off the prefix.
 */
#include "api/APIError.h"

namespace quorlai {

APIError::APIError(Kind kind, QString text, int status, QString detail)
    : Error(std::move(text)), m_kind(kind), m_status(status), m_detail(std::move(detail)) {}

APIError APIError::decodingError(const QString& decoderDescription) {
    return APIError(Kind::decodingError, QStringLiteral("Failed to decode response: ") + decoderDescription, 0,
                    decoderDescription);
}

// The message is appended after arg has run, so a "%1" inside it stays as it is. Status 422 with
// "Name taken" reads "Server error (422): Name taken".
APIError APIError::serverError(int status, const QString& message) {
    return APIError(Kind::serverError, QStringLiteral("Server error (%1): ").arg(status) + message, status, message);
}

// The status is 0 because no HTTP reply supplied one.
APIError APIError::networkError(const QString& transportDescription) {
    return APIError(Kind::networkError, QStringLiteral("Network error: ") + transportDescription, 0,
                    transportDescription);
}

APIError APIError::invalidURL() { return APIError(Kind::invalidURL, QStringLiteral("Invalid URL")); }
APIError APIError::noData() { return APIError(Kind::noData, QStringLiteral("No data received")); }
APIError APIError::unauthorized() {
    return APIError(Kind::unauthorized, QStringLiteral("Unauthorized. Please log in again."));
}
APIError APIError::timeout() { return APIError(Kind::timeout, QStringLiteral("Request timed out. Please try again.")); }
APIError APIError::invalidResponse() {
    return APIError(Kind::invalidResponse, QStringLiteral("Invalid response from server"));
}
APIError APIError::rateLimited() {
    return APIError(Kind::rateLimited, QStringLiteral("Too many requests. Please wait and try again."));
}
APIError APIError::maintenanceMode() {
    return APIError(Kind::maintenanceMode, QStringLiteral("Service is temporarily unavailable for maintenance"));
}

} // namespace quorlai
