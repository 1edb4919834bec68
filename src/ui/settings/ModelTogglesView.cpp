/*
 * Draws the page that switches the account's models on and off, one at a time or all together. The
 * widgets are redrawn by build() from ModelSelection plus the view's own saving flags and error
 * text, whenever the catalog, the disabled ids or the view itself signals a change. A click sets a
 * saving flag, redraws with the controls locked, awaits the service in a coroutine, then stores
 * the outcome and redraws again.
 */
#include "api/APIError.h"
#include "app/AppState.h"
#include "app/AppUser.h"
#include "app/ModelSelection.h"
#include "base/Launch.h"
#include "chat/ModelCatalog.h"
#include "start/ThemeManager.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/StyledButton.h"
#include "ui/settings/SettingsTabViews.h"
#include "ui/settings/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace quorlai {

using namespace settingsui;

ModelTogglesView::ModelTogglesView(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    QVBoxLayout* column = stack(this, 0);
    // The section runs build() from inside its own constructor, so m_state and the saving fields
    // must be ready by now, and build() must not use m_section, which is still unassigned.
    m_section = new RebuildingSection(
        20, [this](QVBoxLayout* items, QWidget* owner) { build(items, owner); }, this);
    column->addWidget(m_section);
    for (auto signal : {&ModelSelection::modelCatalogChanged, &ModelSelection::disabledModelIdsChanged})
        connect(&m_state.models(), signal, m_section, &RebuildingSection::rebuild);
    // The saving flags and the error text live in this view, not in the store, so their changes
    // need a signal of their own.
    connect(this, &ModelTogglesView::changed, m_section, &RebuildingSection::rebuild);
}

QString ModelTogglesView::errorText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error)) {
        // A 409 gets a fallback text that names the rule of keeping one model on, while other API
        // errors fall back to a general sentence. Either way the error's own text wins when it is
        // not empty.
        if (api->kind() == APIError::Kind::serverError && api->status() == 409)
            return api->serverMessage().isEmpty() ? QStringLiteral("Keep at least one model switched on.")
                                                  : api->serverMessage();
        return api->errorDescription().isEmpty() ? QStringLiteral("Could not change that setting.")
                                                 : api->errorDescription();
    }
    return QStringLiteral("Could not change that setting. Please try again.");
}

void ModelTogglesView::setModelEnabled(const QString& key, bool enabled) {
    // One save runs at a time, and both setters test both flags, so a single switch cannot overlap
    // with "Enable all" or "Disable all".
    if (m_savingModelId || m_isSavingAll)
        return;
    // Copied out of the catalog because the entry is used across a co_await, during which the
    // catalog may be replaced. A key that is no longer listed ends the call before any flag is
    // set.
    std::optional<AIModel> model;
    for (const AIModel& entry : m_state.models().modelCatalog()) {
        if (entry.key() == key)
            model = entry;
    }
    if (!model)
        return;
    // Set before the signal, because the rebuild it triggers reads this field to lock the
    // controls.
    m_savingModelId = key;
    m_errorMessage.reset();
    Q_EMIT changed();
    // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
    // coroutine frame, while captures would sit in this temporary lambda and be gone after the
    // first suspension.
    launch([](QPointer<ModelTogglesView> self, QPointer<AppState> state, AIModel model,
              bool enabled) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            co_await state->models().setModelEnabled(model, enabled);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        // The page can be closed while the request is under way; the QPointer is then null and
        // there is nothing left to update.
        if (!self)
            co_return;
        // Runs after success and failure alike: an empty failure clears the old message, and the
        // flag is released before the signal so that the rebuild unlocks the controls.
        self->m_errorMessage = failure;
        self->m_savingModelId.reset();
        Q_EMIT self->changed();
    }(this, &m_state, *model, enabled));
}

void ModelTogglesView::setAllModelsEnabled(bool enabled) {
    if (m_savingModelId || m_isSavingAll)
        return;
    m_isSavingAll = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    launch([](QPointer<ModelTogglesView> self, QPointer<AppState> state, bool enabled) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            co_await state->models().setAllModelsEnabled(enabled);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!self)
            co_return;
        // As with a single switch, the result and the flag are stored first and signalled last, so
        // one redraw shows both.
        self->m_errorMessage = failure;
        self->m_isSavingAll = false;
        Q_EMIT self->changed();
    }(this, &m_state, enabled));
}

void ModelTogglesView::build(QVBoxLayout* items, QWidget* owner) {
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* header = new QWidget(owner);
    QVBoxLayout* headerStack = stack(header, 4);
    auto* title =
        plainTextLabel(QStringLiteral("Available Models"), interFont(AppFontWeights::semibold, 13), header);
    setTextColor(title, palette.textSecondary);
    headerStack->addWidget(title);
    headerStack->addWidget(
        textLabel(QStringLiteral("Choose which models appear when you pick a model in Chat or Code. "
                                 "Switching one off hides it on every device signed in to your "
                                 "account; it does not change chats you have already had."),
                  12, true, header, true));
    items->addWidget(header);

    const std::vector<AIModel>& catalog = m_state.models().modelCatalog();
    const QSet<QString>& disabled = m_state.models().disabledModelIds();
    if (catalog.empty()) {
        items->addWidget(textLabel(QStringLiteral("Loading models..."), 13, true, owner));
    } else {
        const bool busy = m_savingModelId || m_isSavingAll;
        // Counts over the catalog, so a disabled id that is not listed has no effect. With 5
        // models and 2 of them disabled, onCount is 3: both buttons work, since 3 is not 5 and is
        // at least 2.
        int onCount = 0;
        for (const AIModel& model : catalog)
            onCount += disabled.contains(model.key()) ? 0 : 1;

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* enableAll =
            new StyledButton(QStringLiteral("Enable all"), StyledButton::Style::secondary, owner);
        enableAll->setObjectName(QStringLiteral("enableAllModels"));
        enableAll->setEnabled(!busy && onCount != int(catalog.size()));
        connect(enableAll, &QAbstractButton::clicked, this, [this] { setAllModelsEnabled(true); });
        auto* disableAll =
            new StyledButton(QStringLiteral("Disable all"), StyledButton::Style::secondary, owner);
        disableAll->setObjectName(QStringLiteral("disableAllModels"));
        disableAll->setEnabled(!busy && onCount >= 2);
        connect(disableAll, &QAbstractButton::clicked, this, [this] { setAllModelsEnabled(false); });
        buttons->addWidget(enableAll);
        buttons->addWidget(disableAll);
        buttons->addStretch(1);
        items->addLayout(buttons);

        auto* list = new QWidget(owner);
        QVBoxLayout* rows = stack(list, 0);
        bool first = true;
        for (const AIModel& model : catalog) {
            const QString key = model.key();
            const bool on = !disabled.contains(key);
            // A model that is on makes onCount at least 1, so this is true just for the last one
            // on. Its switch is locked below and its detail line says why.
            const bool only = on && onCount < 2;
            if (!first)
                rows->addWidget(divider(0.4, list));
            first = false;
            auto* row = new QWidget(list);
            row->setObjectName(QStringLiteral("modelRow:") + key);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 8, 0, 8);
            line->setSpacing(12);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(
                textLabel(model.name.isEmpty() ? modelDisplayName(key, {}) : model.name, 13, false, row));
            const QString provider = model.provider ? capitalizedWords(*model.provider) : QString();
            QString detail = provider;
            if (only)
                detail = provider.isEmpty() ? QStringLiteral("Your only model that is on")
                                            : provider + QStringLiteral(" · your only model that is on");
            auto* detailLabel = textLabel(detail, 12, true, row);
            detailLabel->setObjectName(QStringLiteral("modelDetail"));
            texts->addWidget(detailLabel);
            line->addLayout(texts, 1);
            auto* toggle = new SwitchToggle(model.name + QStringLiteral(" enabled"));
            // RebuildingSection finds the focused widget again by object name, so the key ties the
            // name to this model's switch across redraws.
            toggle->setObjectName(QStringLiteral("modelSwitch:") + key);
            toggle->setChecked(on);
            toggle->setEnabled(!busy && !only);
            connect(toggle, &QAbstractButton::clicked, this, [this, key](bool wanted) {
                setModelEnabled(key, wanted);
                Q_EMIT changed(); // the switch shows the store's value until the service answers
            });
            line->addWidget(toggle, 0, Qt::AlignVCenter);
            rows->addWidget(row);
        }
        items->addWidget(list);

        auto* count =
            textLabel(QStringLiteral("%1 of %2 models on. Keep at least one on so you can send messages.")
                          .arg(onCount)
                          .arg(catalog.size()),
                      12, true, owner, true);
        count->setObjectName(QStringLiteral("modelCount"));
        items->addWidget(count);
    }
    // Outside the catalog branch, so a failure also shows while the list is still empty.
    if (m_errorMessage) {
        auto* error = plainTextLabel(*m_errorMessage, interFont(AppFontWeights::regular, 12), owner);
        error->setObjectName(QStringLiteral("modelsError"));
        error->setWordWrap(true);
        setTextColor(error, palette.error);
        items->addWidget(error);
    }
}

} // namespace quorlai
