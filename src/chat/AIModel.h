#pragma once

#include "chat/ReasoningEffort.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// One model of the service's catalogue.
struct AIModel {
    QString id;
    QString name;
    std::optional<QString> provider;
    std::optional<QString> modelId; // the identifier sent to the service
    std::optional<bool> enabled;
    std::optional<bool> enabledForUser;
    std::optional<std::vector<ReasoningEffort>> supportedEffortLevels;
    std::optional<ReasoningEffort> defaultEffort;

    static AIModel fromJson(const nlohmann::json& json);
    // What the rest of the program names, hides and remembers a model by: modelId (even empty), else id.
    const QString& key() const { return modelId ? *modelId : id; }
};

// The wrapped form of the catalogue.
struct AIModelsResponse {
    std::optional<std::vector<AIModel>> models;

    static AIModelsResponse fromJson(const nlohmann::json& json);
};

} // namespace quorlai
