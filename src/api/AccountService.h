#pragma once

#include "api/APIClient.h"
#include "api/DeletionPreview.h"
#include "api/UserResponse.h"

#include <QCoro/QCoroTask>

namespace quorlai {

// The endpoints that change the signed-in account itself. Main thread.
class AccountService {
public:
    explicit AccountService(APIClient& api) : m_api(api) {}

    QCoro::Task<DeletionPreview> deletionPreview();
    // Sends the typed e-mail, trimmed, as the confirmation.
    QCoro::Task<> deleteAccount(QString confirmEmail);
    // Sends both names trimmed; returns the account as the service now has it.
    QCoro::Task<UserResponse> updateProfile(QString firstName, QString lastName);

private:
    APIClient& m_api;
};

} // namespace quorlai
