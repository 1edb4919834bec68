#pragma once

#include "cloud/CloudRunNotifier.h"

namespace quorlai {

class NotificationService;

// The cloud run watcher's notices, posted as the app's local notifications.
class CloudRunNotifications : public CloudRunNotifier {
public:
    explicit CloudRunNotifications(NotificationService& service) : m_service(service) {}

    void notify(const CloudRunNotice& notice) override;
    bool isAppActive() const override;
    void requestPermission() override;

private:
    NotificationService& m_service;
};

} // namespace quorlai
