/*
 * Keeps one table for the whole program from a tab's title to the function that builds its
 * content; registering a title again replaces its function.
 */
#include "ui/settings/SettingsTabs.h"

#include <QHash>

namespace quorlai {

namespace {
QHash<QString, SettingsTabFactory>& factories() {
    static QHash<QString, SettingsTabFactory> map;
    return map;
}
} // namespace

void setSettingsTabFactory(const QString& title, SettingsTabFactory factory) {
    factories().insert(title, std::move(factory));
}

SettingsTabFactory settingsTabFactory(const QString& title) {
    return factories().value(title);
}

} // namespace quorlai
