#include "ui/cloud/CloudRequest.h"

#include "base/Error.h"
#include "cloud/CloudService.h"
#include "ui/cloud/CloudStyle.h"

namespace quorlai {

QString describeCloudError(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QCoro::Task<std::optional<QString>> openGitHubInstallPage(CloudService& service) {
    const CloudAttempt<QUrl> url = co_await attempt(service.installURL());
    if (url.failure)
        co_return url.failure;
    if (!openSecureWebAddress(*url.value))
        co_return QStringLiteral("The GitHub install address is not a secure web address: ") +
            url.value->toDisplayString();
    co_return std::nullopt;
}

} // namespace quorlai
