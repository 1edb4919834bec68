/*
 * Keeps the reasoning level chosen for each model in one map of the user defaults. Reading and
 * writing both start from storedEfforts(), and nothing is held in memory between calls.
 */
#include "chat/ReasoningEffortPreferences.h"

#include "chat/ModelCatalog.h"
#include "start/UserDefaults.h"

#include <QVariantMap>
#include <algorithm>

namespace quorlai {

std::map<QString, QString> ReasoningEffortPreferences::storedEfforts() const {
    const QVariant stored = UserDefaults::value(QString::fromLatin1(storageKey));
    std::map<QString, QString> efforts;
    if (stored.typeId() != QMetaType::QVariantMap)
        return efforts;
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().typeId() == QMetaType::QString)
            efforts[it.key()] = it.value().toString();
    return efforts;
}

std::optional<ReasoningEffort> ReasoningEffortPreferences::effort(const AIModel& model) const {
    const auto efforts = storedEfforts();
    const auto found = efforts.find(model.key());
    // A model without an entry passes none on, so the result then rests on its default and its
    // supported levels; a model without a list counts as one with an empty list.
    const std::optional<ReasoningEffort> stored =
        found == efforts.end() ? std::nullopt : reasoning::parseLenient(found->second);
    return resolveReasoningEffort(stored, model.defaultEffort,
                                  model.supportedEffortLevels.value_or(std::vector<ReasoningEffort>{}));
}

void ReasoningEffortPreferences::setEffort(ReasoningEffort effort, const AIModel& model) {
    const auto& supported = model.supportedEffortLevels;
    if (!supported || std::find(supported->begin(), supported->end(), effort) == supported->end())
        return;
    // The whole map is written back, so the other models' choices are copied in first; without
    // them this write would erase them.
    QVariantMap map;
    for (const auto& [key, value] : storedEfforts())
        map.insert(key, value);
    map.insert(model.key(), reasoning::rawValue(effort));
    UserDefaults::setValue(QString::fromLatin1(storageKey), map);
}

} // namespace quorlai
