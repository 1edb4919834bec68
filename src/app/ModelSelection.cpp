/*
 * Holds the chosen chat and agent models, the catalogue they come from and the set of hidden
 * models. loadModels and the visibility calls fetch from the services, store the reply through the
 * setters and then let applyModelDeprecation move a choice that is no longer visible. Requests can
 * overlap, so each reply is checked against counters: a changed session number discards it, and
 * the catalogue and visibility numbers keep an older reply from overwriting newer state.
 */
#include "app/ModelSelection.h"

#include "app/RetryPause.h"
#include "chat/ChatService.h"
#include "chat/ModelCatalog.h"
#include "chat/UserService.h"
#include "start/UserDefaults.h"

#include <QPointer>
#include <algorithm>

namespace quorlai {
namespace {

QString storedModel(const char* key) {
    const QVariant value = UserDefaults::value(QString::fromLatin1(key));
    // A missing entry, or one of another type, falls back to the default model.
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    return QString::fromLatin1(ModelSelection::defaultModelId);
}

std::vector<AIModel> withoutKeys(const std::vector<AIModel>& models, const QSet<QString>& keys) {
    std::vector<AIModel> result;
    for (const AIModel& model : models) {
        if (!keys.contains(model.key()))
            result.push_back(model);
    }
    return result;
}

} // namespace

ModelSelection::ModelSelection(const AppStateServices& services, QObject* parent)
    : QObject(parent), m_services(services), m_selectedModelId(storedModel(selectedModelKey)),
      m_selectedAgentModelId(storedModel(selectedAgentModelKey)) {}

void ModelSelection::clear() {
    setModelCatalog({});
    setDisabledModelIds({});
    // The setters also write the defaults to UserDefaults, so the earlier choices do not return at
    // the next start.
    setSelectedModelId(QString::fromLatin1(defaultModelId));
    setSelectedAgentModelId(QString::fromLatin1(defaultModelId));
    setModelDeprecationNotice(std::nullopt);
}

void ModelSelection::setModelCatalog(std::vector<AIModel> catalog) {
    m_modelCatalog = std::move(catalog);
    // Signals even when the new catalogue equals the old one; the other setters compare first.
    Q_EMIT modelCatalogChanged();
}

void ModelSelection::setDisabledModelIds(QSet<QString> ids) {
    if (ids == m_disabledModelIds)
        return;
    m_disabledModelIds = std::move(ids);
    Q_EMIT disabledModelIdsChanged();
}

void ModelSelection::setSelectedModelId(const QString& id) {
    // Written before the comparison, so that a choice equal to the one in memory is stored even if
    // it was only the fallback so far.
    UserDefaults::setValue(QString::fromLatin1(selectedModelKey), id);
    if (id == m_selectedModelId)
        return;
    m_selectedModelId = id;
    Q_EMIT selectedModelIdChanged();
}

void ModelSelection::setSelectedAgentModelId(const QString& id) {
    UserDefaults::setValue(QString::fromLatin1(selectedAgentModelKey), id);
    if (id == m_selectedAgentModelId)
        return;
    m_selectedAgentModelId = id;
    Q_EMIT selectedAgentModelIdChanged();
}

void ModelSelection::setModelDeprecationNotice(std::optional<QString> notice) {
    if (notice == m_modelDeprecationNotice)
        return;
    m_modelDeprecationNotice = std::move(notice);
    Q_EMIT modelDeprecationNoticeChanged();
}

std::vector<AIModel> ModelSelection::visibleModels() const {
    return withoutKeys(m_modelCatalog, m_disabledModelIds);
}

std::vector<AIModel> ModelSelection::availableModels() const {
    return agentCapableModels(visibleModels());
}

// None when the chosen id is hidden or not in the catalogue, even though the id itself is still
// set.
std::optional<AIModel> ModelSelection::selectedModel() const {
    for (const AIModel& model : visibleModels()) {
        if (model.key() == m_selectedModelId)
            return model;
    }
    return std::nullopt;
}

QCoro::Task<> ModelSelection::loadModels(int attempts) {
    // The coroutine can outlive this object, so after each wait the pointer is tested before a
    // member is touched.
    QPointer<ModelSelection> self(this);
    const quint64 session = m_sessionGeneration;
    // Zero or a negative count still makes one attempt.
    attempts = std::max(1, attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Each attempt takes a number of its own, which also makes the replies of earlier loads
        // out of date.
        const quint64 catalog = ++m_catalogGeneration;
        // Only read here, not raised. If it is 3 now and 4 when the reply arrives, a show or hide
        // was sent in between and the catalogue's flags are not used.
        const quint64 visibility = m_visibilityRequested;
        std::optional<std::vector<AIModel>> reply;
        // A failed fetch leaves the reply empty and leads to the next attempt. After the last one
        // the catalogue stays as it was.
        try {
            reply = co_await m_services.chat->fetchModels(false);
        } catch (const Error&) {
        }
        if (!self || self->m_sessionGeneration != session)
            co_return;
        if (reply) {
            if (catalog != m_catalogGeneration)
                co_return; // a newer catalogue load speaks instead
            std::vector<AIModel> models = filterRetiredModels(*reply);
            // With no model left after the filter there is nothing to switch to, so the choices
            // and hidden ids stay.
            if (models.empty()) {
                setModelCatalog({});
                co_return;
            }
            setModelCatalog(models);
            // A show or hide sent after this request knows better than the catalogue's flags.
            if (visibility == m_visibilityRequested)
                setDisabledModelIds(disabledModelIdsFromCatalog(models));
            // Must follow both setters above, because it judges the choices by the catalogue and
            // the hidden ids together.
            applyModelDeprecation(m_selectedModelId);
            co_return;
        }
        if (attempt < attempts) {
            co_await retryPause();
            // The pause is a wait too, so the object and the session are checked again.
            if (!self || self->m_sessionGeneration != session)
                co_return;
        }
    }
}

void ModelSelection::applyModelDeprecation(const QString& chatModelId) {
    // With the reference alone, the retired test below would look up the replacement after
    // setSelectedModelId has overwritten the field.
    const QString id = chatModelId; // callers pass the field this changes
    const std::vector<AIModel> visible = visibleModels();
    // When every model is hidden, both choices stay as they are.
    if (visible.empty())
        return;
    const bool present =
        std::any_of(visible.begin(), visible.end(), [&](const AIModel& model) { return model.key() == id; });
    if (!present) {
        const QString replacement = visible.front().key();
        setSelectedModelId(replacement);
        // The notice is for retired models only; a chosen model that was merely hidden is replaced
        // silently.
        if (retiredModelIds().contains(id)) {
            setModelDeprecationNotice(modelDisplayName(id, {}) +
                                      QStringLiteral(" is no longer available and has been ") +
                                      QStringLiteral("deprecated by its provider. We've switched you to ") +
                                      modelDisplayName(replacement, visible) + QStringLiteral("."));
        }
    }
    // The agent choice is checked on its own, against the models agents can use, and changes
    // without a notice.
    const std::vector<AIModel> agentModels = agentCapableModels(visible);
    if (agentModels.empty())
        return;
    if (std::any_of(agentModels.begin(), agentModels.end(),
                    [&](const AIModel& model) { return model.key() == m_selectedAgentModelId; }))
        return;
    setSelectedAgentModelId(agentModels.front().key());
}

void ModelSelection::selectModel(const QString& id, const QString& surface) {
    // Picking the current model again is not reported. The switch in applyModelDeprecation calls
    // the setter directly and is not reported either.
    if (id == m_selectedModelId)
        return;
    setSelectedModelId(id);
    m_services.report(AnalyticsEvent::modelSelected(id, surface));
}

void ModelSelection::selectAgentModel(const QString& id) {
    if (id == m_selectedAgentModelId)
        return;
    setSelectedAgentModelId(id);
    m_services.report(AnalyticsEvent::modelSelected(id, QStringLiteral("code")));
}

void ModelSelection::applyVisibility(QSet<QString> disabled, quint64 generation) {
    // Replies can overtake each other: only one newer than every reply applied so far counts.
    if (generation <= m_visibilityApplied)
        return;
    // If requests 4 and 5 are answered in reverse, 5 is applied first and 4 is then dropped. In
    // the sent order both are applied.
    m_visibilityApplied = generation;
    setDisabledModelIds(std::move(disabled));
    applyModelDeprecation(m_selectedModelId);
}

QCoro::Task<> ModelSelection::setModelEnabled(AIModel model, bool enabled) {
    QPointer<ModelSelection> self(this);
    const quint64 session = m_sessionGeneration;
    // Numbered before the wait, so numbers follow the order of sending, not of the replies. A
    // failed call keeps its number and passes its error to the awaiting caller.
    const quint64 generation = ++m_visibilityRequested;
    QSet<QString> disabled = co_await m_services.user->setModelEnabled(model.key(), enabled);
    if (self && self->m_sessionGeneration == session)
        self->applyVisibility(std::move(disabled), generation);
}

QCoro::Task<> ModelSelection::setAllModelsEnabled(bool enabled) {
    QPointer<ModelSelection> self(this);
    const quint64 session = m_sessionGeneration;
    // Shares the counter with setModelEnabled, so changes to one model and to all models are
    // ordered together.
    const quint64 generation = ++m_visibilityRequested;
    QSet<QString> disabled = co_await m_services.user->setAllModelsEnabled(enabled);
    if (self && self->m_sessionGeneration == session)
        self->applyVisibility(std::move(disabled), generation);
}

void ModelSelection::selectReasoningEffort(ReasoningEffort effort, const AIModel& model) {
    if (!model.supportedEffortLevels)
        return;
    const auto& levels = *model.supportedEffortLevels;
    // An effort the model does not offer is ignored, not replaced by a near one.
    if (std::find(levels.begin(), levels.end(), effort) == levels.end())
        return;
    m_reasoningEffortPreferences.setEffort(effort, model);
    // Goes up even when the same effort is picked again, so each accepted pick signals.
    ++m_reasoningEffortSelectionVersion;
    Q_EMIT reasoningEffortSelectionVersionChanged();
    m_services.report(AnalyticsEvent::reasoningEffortSelected(reasoning::rawValue(effort)));
}

} // namespace quorlai
