/*
 * Holds two optional strings, a requested tab and a device code, and emits a change signal only
 * when a setter brings a different value.
 */
#include "app/SettingsNavigation.h"

namespace quorlai {

SettingsNavigation::SettingsNavigation(QObject* parent) : QObject(parent) {}

void SettingsNavigation::setRequestedTab(std::optional<QString> tab) {
    if (tab == m_requestedTab)
        return;
    m_requestedTab = std::move(tab);
    Q_EMIT requestedTabChanged();
}

void SettingsNavigation::setDeviceCode(std::optional<QString> code) {
    if (code == m_deviceCode)
        return;
    m_deviceCode = std::move(code);
    Q_EMIT deviceCodeChanged();
}

} // namespace quorlai
