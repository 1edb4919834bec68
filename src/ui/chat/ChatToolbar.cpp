/*
 * Builds the row above a chat and keeps its controls in step with the model selection, the
 * selected conversation and the view model. The constructor makes each widget once, connects it,
 * then runs updateModels and updateActions so the first state is right before a signal arrives.
 * Later signals lead to one of three update methods, which read the present state afresh.
 * updateModels ends in updateEffort, because the effort levels on offer depend on the selected
 * model. User choices travel the other way, to the store or the view model.
 */
#include "ui/chat/ChatToolbar.h"

#include "app/AppState.h"
#include "app/ChatList.h"
#include "app/ChatViewModel.h"
#include "app/ModelSelection.h"
#include "base/Launch.h"
#include "chat/ModelCatalog.h"
#include "chat/ReasoningEffortPreferences.h"
#include "ui/chat/ChatStyle.h"
#include "ui/kit/LoadingView.h"
#include "ui/kit/ToolbarPicker.h"
#include "ui/kit/WindowFit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>

namespace quorlai {

namespace {

// The button starts without an icon; updateActions draws one when the action row first shows. Its
// fixed 28 by 28 matches the slot made by withSpinner, so swapping button and spinner moves
// nothing in the row.
QToolButton* iconButton(const QString& objectName, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setFixedSize(28, 28);
    button->setIconSize({12, 12});
    button->setToolTip(help);
    // An icon has nothing to say: the screen reader says the help's words.
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A button and the spinner that stands in for it while its request runs.
QStackedWidget* withSpinner(QToolButton* button, QWidget* parent) {
    // The button is page 0 and the spinner page 1. updateActions switches by these numbers, so the
    // order of the two addWidget calls matters.
    auto* slot = new QStackedWidget(parent);
    slot->setFixedSize(28, 28);
    slot->addWidget(button);
    auto* spinnerBox = new QWidget(slot);
    auto* box = new QHBoxLayout(spinnerBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new Spinner(12, spinnerBox), 0, Qt::AlignCenter);
    slot->addWidget(spinnerBox);
    return slot;
}

} // namespace

// The check mark is part of the text, not a checked state of the menu item, so a new choice needs
// new titles; updateEffort makes them. With High in force, High's title starts with the mark and a
// space, and the other levels start with their names.
QString ChatToolbar::effortItemTitle(ReasoningEffort level, ReasoningEffort current) {
    return (level == current ? QStringLiteral("\u2713 ") : QString()) + reasoning::displayName(level) +
           QStringLiteral(" \u2014 ") + reasoning::summary(level);
}

ChatToolbar::ChatToolbar(ChatViewModel& viewModel, AppState& state, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_state(state) {
    setObjectName(QStringLiteral("chatToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 0);
    row->setSpacing(8);

    m_picker = new ToolbarPicker(this);
    m_picker->setObjectName(QStringLiteral("modelPicker"));
    m_picker->setAccessibleName(QStringLiteral("Select AI model"));
    m_picker->setToolTip(QStringLiteral("AI Model"));
    m_picker->setFont(interFont(AppFonts::Weight::regular, 12));
    // activated reports a choice by the user, not an index set by code. The flag also keeps out
    // whatever arrives while updateModels refills the list.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (m_filling)
            return;
        // The item's data is the model's key, stored by updateModels; the name shown is not used
        // to find the model.
        m_state.models().selectModel(m_picker->itemData(index).toString(), QStringLiteral("chat"));
    });
    row->addWidget(m_picker);

    m_effort = new ToolbarMenuButton(this);
    m_effort->setObjectName(QStringLiteral("effortMenu"));
    m_effort->setFont(interFont(AppFonts::Weight::regular, 12));
    m_effort->setToolTip(QStringLiteral("Choose how much reasoning this model should use. Higher effort may "
                                        "take longer and use more credits."));
    m_effort->setAccessibleName(QStringLiteral("Reasoning effort"));
    m_effort->setAccessibleDescription(
        QStringLiteral("Choose how much reasoning the selected model should use."));
    // setMenu does not take ownership, so the menu gets the button as its parent and is freed with
    // it. It stays empty until updateEffort fills it.
    m_effort->setMenu(new QMenu(m_effort));
    // Its long item texts would reach out of a small window.
    keepMenuWithinWindow(m_effort->menu(), m_effort);
    row->addWidget(m_effort);
    row->addStretch(1);

    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("chatActions"));
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    // The help is empty here because its words depend on whether the chat has instructions;
    // updateActions sets the tooltip and accessible name.
    m_instructions = iconButton(QStringLiteral("instructionsButton"), {}, m_actions);
    connect(m_instructions, &QToolButton::clicked, this,
            [this] { launch(m_viewModel.instructions().load()); });
    actions->addWidget(m_instructions);
    m_clear = iconButton(QStringLiteral("clearChatButton"), QStringLiteral("Clear chat"), m_actions);
    // Only raises the flag: ChatView shows the alert for it, and deletion starts there after the
    // user confirms.
    connect(m_clear, &QToolButton::clicked, this,
            [this] { m_viewModel.deletion().setShowDeleteAlert(true); });
    m_clearSlot = withSpinner(m_clear, m_actions);
    actions->addWidget(m_clearSlot);
    m_share = iconButton(QStringLiteral("shareChatButton"), QStringLiteral("Share chat"), m_actions);
    connect(m_share, &QToolButton::clicked, this, [this] { launch(m_viewModel.sharing().share()); });
    m_shareSlot = withSpinner(m_share, m_actions);
    actions->addWidget(m_shareSlot);
    row->addWidget(m_actions);

    // The catalogue, the disabled models and the selection can each change what the picker lists
    // or marks, so each refills it. A change of effort alone leaves the picker as it is.
    connect(&m_state.models(), &ModelSelection::modelCatalogChanged, this, &ChatToolbar::updateModels);
    connect(&m_state.models(), &ModelSelection::disabledModelIdsChanged, this, &ChatToolbar::updateModels);
    connect(&m_state.models(), &ModelSelection::selectedModelIdChanged, this, &ChatToolbar::updateModels);
    connect(&m_state.models(), &ModelSelection::reasoningEffortSelectionVersionChanged, this,
            &ChatToolbar::updateEffort);
    connect(&m_state.chats(), &ChatList::selectedConversationIdChanged, this, &ChatToolbar::updateActions);
    // Both the picker and the effort menu are locked during a send; updateModels covers both, as
    // it ends in updateEffort.
    connect(&m_viewModel, &ChatViewModel::isSendingChanged, this, [this] { updateModels(); });
    // Whether there is a message to act on changes only when rows come or go; a streamed piece leaves it.
    const ConversationModel& rows = m_viewModel.conversation();
    connect(&rows, &QAbstractItemModel::rowsInserted, this, &ChatToolbar::updateActions);
    connect(&rows, &QAbstractItemModel::rowsRemoved, this, &ChatToolbar::updateActions);
    connect(&rows, &QAbstractItemModel::modelReset, this, &ChatToolbar::updateActions);
    connect(&m_viewModel.instructions(), &ChatInstructions::conversationInstructionsChanged, this,
            &ChatToolbar::updateActions);
    connect(&m_viewModel.instructions(), &ChatInstructions::isLoadingInstructionsChanged, this,
            &ChatToolbar::updateActions);
    connect(&m_viewModel.deletion(), &ChatDeletion::isDeletingChanged, this, &ChatToolbar::updateActions);
    connect(&m_viewModel.sharing(), &ChatSharing::isSharingChanged, this, &ChatToolbar::updateActions);
    updateModels();
    updateActions();
}

// Refills the picker from nothing. m_filling stays true from the clear until the selection is back
// in place, so the steps in between are not taken for a choice.
void ChatToolbar::updateModels() {
    m_filling = true;
    m_picker->clear();
    const std::vector<AIModel> models = m_state.models().visibleModels();
    const QString selected = m_state.models().selectedModelId();
    if (models.empty()) {
        // The catalogue has not come yet, or every model is switched off.
        m_picker->addItem(modelDisplayName(selected, {}), selected);
    } else {
        for (const AIModel& model : models)
            m_picker->addItem(model.name, model.key());
    }
    m_picker->setCurrentIndex(m_picker->findData(selected));
    m_picker->setEnabled(!m_viewModel.isSending());
    // New texts can change the picker's preferred width; this has the row's layout ask for it
    // again.
    m_picker->updateGeometry();
    m_filling = false;
    updateEffort();
}

void ChatToolbar::updateEffort() {
    const std::optional<AIModel> model = m_state.models().selectedModel();
    const std::optional<ReasoningEffort> current =
        model ? m_state.models().reasoningEffortPreferences().effort(*model) : std::nullopt;
    // The menu needs a selected model, an effort for it and at least one supported level. If one
    // is lacking, the button hides and its old items stay untouched until the next showing.
    const bool show =
        model && current && model->supportedEffortLevels && !model->supportedEffortLevels->empty();
    m_effort->setVisible(show);
    if (!show)
        return;
    const ReasoningEffort inForce = current.value_or(ReasoningEffort::medium);
    m_effort->setText(QStringLiteral("Effort: ") + reasoning::displayName(inForce));
    m_effort->setAccessibleDescription(
        QStringLiteral("Choose how much reasoning the selected model should use."));
    m_effort->setProperty("accessibleValue", reasoning::displayName(inForce));
    m_effort->setEnabled(!m_viewModel.isSending());
    QMenu* menu = m_effort->menu();
    // The chosen item may be the one being triggered: it goes after its signal returns.
    for (QAction* old : menu->actions()) {
        // The loop walks a copy of the action list, so taking items out of the menu does not
        // disturb it.
        menu->removeAction(old);
        old->deleteLater();
    }
    for (ReasoningEffort level : *model->supportedEffortLevels) {
        QAction* item = menu->addAction(effortItemTitle(level, inForce));
        item->setToolTip(reasoning::summary(level));
        // The handler keeps its own copy of the model, so the level is stored for the model this
        // menu was built for, even if the selection has moved on.
        const AIModel chosen = *model;
        connect(item, &QAction::triggered, this,
                [this, level, chosen] { m_state.models().selectReasoningEffort(level, chosen); });
    }
    // A QMenu shows no tooltips for its items unless told to.
    menu->setToolTipsVisible(true);
}

// The actions need a selected conversation and a message besides the welcome one. A list holding
// just the welcome message hides them; adding a user message shows them once a conversation is
// selected.
void ChatToolbar::updateActions() {
    const QList<Message>& messages = m_viewModel.messages();
    const bool hasMessage = std::any_of(messages.begin(), messages.end(), [](const Message& m) {
        return m.id != QLatin1String(ConversationModel::welcomeId);
    });
    const bool shown = m_state.chats().selectedConversationId().has_value() && hasMessage;
    const ThemePalette& palette = ThemeManager::currentPalette();
    const bool isSet = m_viewModel.instructions().conversationInstructions().has_value();
    // The symbols are drawn once the row shows: a new chat, the usual first screen, has none of them.
    if (shown) {
        m_instructions->setIcon(
            chatstyle::symbolIcon(isSet ? QStringLiteral("checklist") : QStringLiteral("doc.text"),
                                  isSet ? palette.accent : palette.textPrimary, 12));
        // These two icons never vary within one toolbar, so they are drawn once, while the
        // instructions icon follows isSet and is set at each update. A new theme makes a new
        // toolbar, and with it new icons.
        if (m_clear->icon().isNull()) {
            m_clear->setIcon(chatstyle::symbolIcon(QStringLiteral("trash"), palette.error, 12));
            m_share->setIcon(
                chatstyle::symbolIcon(QStringLiteral("square.and.arrow.up"), palette.textPrimary, 12));
        }
    }
    m_actions->setVisible(shown);
    m_instructions->setToolTip(isSet ? QStringLiteral("Instructions for this chat (set)")
                                     : QStringLiteral("Instructions for this chat"));
    m_instructions->setAccessibleName(isSet ? QStringLiteral("Instructions for this chat, currently set")
                                            : QStringLiteral("Instructions for this chat"));
    // Disabled while loading, so a second click cannot start another load.
    m_instructions->setEnabled(!m_viewModel.instructions().isLoadingInstructions());
    // Page 1 is the spinner. The button behind it is disabled too, so it cannot be triggered until
    // the request ends.
    m_clearSlot->setCurrentIndex(m_viewModel.deletion().isDeleting() ? 1 : 0);
    m_clear->setEnabled(!m_viewModel.deletion().isDeleting());
    m_shareSlot->setCurrentIndex(m_viewModel.sharing().isSharing() ? 1 : 0);
    m_share->setEnabled(!m_viewModel.sharing().isSharing());
}

} // namespace quorlai
