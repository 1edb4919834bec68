#pragma once

#include "cloud/CloudRunNotifier.h"

#include <functional>

namespace quorlai {

class NotificationService;

// The cloud run watcher's notices, posted as the app's local notifications.
class CloudRunNotifications : public CloudRunNotifier {
public:
    explicit CloudRunNotifications(NotificationService& service)
        : m_service([&service]() -> NotificationService& { return service; }) {}
    // The service is asked for at each notice, so that one made on first use is made only once needed.
    explicit CloudRunNotifications(std::function<NotificationService&()> service) : m_service(std::move(service)) {}

    void notify(const CloudRunNotice& notice) override;
    bool isAppActive() const override;
    void requestPermission() override;

private:
    std::function<NotificationService&()> m_service;
};

} // namespace quorlai
