/*
 * Turns failed cloud requests into sentences a screen can show, and runs the install page request
 * with them: the address is fetched, checked, and only then handed to the browser.
 */
#include "ui/cloud/CloudRequest.h"

#include "base/Error.h"
#include "cloud/CloudService.h"
#include "ui/cloud/CloudStyle.h"
#include "ui/kit/OpenFailureAlert.h"

namespace quorlai {

QString describeCloudError(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QCoro::Task<std::optional<QString>> openGitHubInstallPage(CloudService& service, QPointer<QWidget> screen) {
    const CloudAttempt<QUrl> url = co_await attempt(service.installURL());
    if (url.failure)
        co_return url.failure;
    // An address that fails the check is returned as text in the failure and never opened.
    if (!isSecureWebAddress(*url.value))
        co_return QStringLiteral("The GitHub install address is not a secure web address: ") +
            url.value->toDisplayString();
    co_await openAddressOrExplain(screen, *url.value, QStringLiteral("Couldn't open GitHub"));
    co_return std::nullopt;
}

} // namespace quorlai
