/*
 * Forwards cloud run notices, the active check and the permission request to the notification
 * service, obtained anew for each call.
 */
#include "app/CloudRunNotifications.h"

#include "app/NotificationService.h"

namespace quorlai {

void CloudRunNotifications::notify(const CloudRunNotice& notice) { m_service().postCloudRunNotification(notice); }

bool CloudRunNotifications::isAppActive() const { return m_service().isAppActive(); }

void CloudRunNotifications::requestPermission() { m_service().requestAuthorizationIfNeeded(); }

} // namespace quorlai
