#pragma once

#include "api/APIClient.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>

namespace quorlai {

// Approves another client's sign-in by the code it shows. Keeps no state; main thread.
class DeviceApprovalService {
public:
    struct Payload {
        std::optional<QString> clientName;

        static Payload fromJson(const nlohmann::json& json);
    };

    explicit DeviceApprovalService(APIClient& api) : m_api(api) {}

    // The name of the approved client, when the service gives one.
    QCoro::Task<std::optional<QString>> approve(QString userCode);

private:
    APIClient& m_api;
};

// The line shown for a failed approval.
QString deviceApprovalErrorMessage(const std::exception& error);

} // namespace quorlai
