#pragma once

#include "chat/AIModel.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace quorlai {

// Names of the models the client knows by itself, by model identifier.
const QHash<QString, QString>& knownModelDisplayNames();
// Identifiers of models that are dropped from every catalogue.
const QSet<QString>& retiredModelIds();
inline constexpr const char* nonAgentModelPrefixes[] = {"gpt-3.5", "gemini-1.0", "gemini-pro-vision"};

// The catalogue's name for the first entry with that key, else the known name, else the identifier.
QString modelDisplayName(const QString& modelId, const std::vector<AIModel>& catalog);
std::vector<AIModel> filterRetiredModels(const std::vector<AIModel>& catalog);
// Keys of the entries the user switched off (enabledForUser false).
QSet<QString> disabledModelIdsFromCatalog(const std::vector<AIModel>& catalog);
std::vector<AIModel> agentCapableModels(const std::vector<AIModel>& catalog);
bool isAgentCapableModelId(const QString& modelId);

// The stored level when supported, else the default when supported, else medium when supported,
// else the first supported level; none when the model supports no level.
std::optional<ReasoningEffort> resolveReasoningEffort(std::optional<ReasoningEffort> stored,
                                                      std::optional<ReasoningEffort> defaultLevel,
                                                      const std::vector<ReasoningEffort>& supported);

// The text fields of a chat message: content, role, model, stream, and effort only when the model lists it.
std::map<QString, QString> chatFormFields(const QString& content, const QString& modelId,
                                          std::optional<ReasoningEffort> effort,
                                          const std::optional<std::vector<ReasoningEffort>>& supported);

} // namespace quorlai
