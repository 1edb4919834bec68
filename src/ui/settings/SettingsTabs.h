#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace quorlai {

// Builds the content of a settings tab that another area provides ("Code", "Access tokens",
// "Approve a device"), keyed by the tab's title; the settings window asks for it when the tab is shown.
using SettingsTabFactory = std::function<QWidget*(QWidget* parent)>;
void setSettingsTabFactory(const QString& title, SettingsTabFactory factory);
// An empty function when no area provides the tab.
SettingsTabFactory settingsTabFactory(const QString& title);

} // namespace quorlai
