/*
 * Checks the two model choices, one for chat and one for the agent, against the user defaults that
 * hold them. Stored values are put in place before the ModelSelection is built, because its
 * starting choices come from them; later choices are followed through the change signals, the
 * tracked events and the stored values.
 */
#include "app/ModelSelection.h"

#include "start/UserDefaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

// The chosen models without the service: what the user defaults hold, what a choice writes and reports,
// and what a sign-out leaves.
TEST(ModelSelection, ChosenModelsLiveInTheUserDefaultsAndASignOutReturnsToTheDefault) {
    // Has to come first, so that the values written below land in a temporary file.
    UserDefaults::useTemporaryFileForTesting();
    UserDefaults::setValue(QString::fromLatin1(ModelSelection::selectedModelKey), QStringLiteral("gpt-9"));
    // A number where a text is expected: the agent's choice falls back to the default, while the
    // chat's valid choice is kept.
    UserDefaults::setValue(QString::fromLatin1(ModelSelection::selectedAgentModelKey), 42);
    QStringList reported;
    AppStateServices services;
    services.track = [&](const AnalyticsEvent& event) { reported << event.name(); };
    ModelSelection models(services);
    EXPECT_EQ(models.selectedModelId(), "gpt-9");
    EXPECT_EQ(models.selectedAgentModelId(), ModelSelection::defaultModelId)
        << "a stored value of another type";

    QSignalSpy chat(&models, &ModelSelection::selectedModelIdChanged);
    QSignalSpy agent(&models, &ModelSelection::selectedAgentModelIdChanged);
    models.selectAgentModel(QStringLiteral("agent-1"));
    models.selectAgentModel(QStringLiteral("agent-1"));
    EXPECT_EQ(agent.count(), 1);
    EXPECT_EQ(chat.count(), 0) << "the agent's choice is not the chat's";
    EXPECT_EQ(reported.size(), 1) << "choosing the chosen model again is no choice";
    EXPECT_EQ(UserDefaults::value(QString::fromLatin1(ModelSelection::selectedAgentModelKey)), "agent-1");
    EXPECT_EQ(UserDefaults::value(QString::fromLatin1(ModelSelection::selectedModelKey)), "gpt-9");

    models.clear();
    // Signing out writes the default under both keys instead of removing them, so the chat key
    // goes from gpt-9 to the default.
    for (const char* key : {ModelSelection::selectedModelKey, ModelSelection::selectedAgentModelKey})
        EXPECT_EQ(UserDefaults::value(QString::fromLatin1(key)), ModelSelection::defaultModelId) << key;
    EXPECT_EQ(models.selectedModelId(), ModelSelection::defaultModelId);
}

} // namespace
} // namespace quorlai
