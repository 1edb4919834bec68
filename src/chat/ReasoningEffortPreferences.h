#pragma once

#include "base/SettingKey.h"
#include "chat/AIModel.h"

#include <QString>
#include <map>
#include <optional>

namespace quorlai {

// The reasoning level the user chose per model, kept in the user defaults under "reasoningEffortByModel"
// as a map from the model's key to the level's raw value.
class ReasoningEffortPreferences {
public:
    static constexpr auto storageKey = settingnames::reasoningEffortByModel;

    // The stored choices whose values are texts; anything else stored there is skipped.
    std::map<QString, QString> storedEfforts() const;
    // The level to send for the model, or none when it supports no level.
    std::optional<ReasoningEffort> effort(const AIModel& model) const;
    // Remembers the level only when the model lists it.
    void setEffort(ReasoningEffort effort, const AIModel& model);
};

} // namespace quorlai
