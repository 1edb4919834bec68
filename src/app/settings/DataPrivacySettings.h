#pragma once

#include "app/settings/SettingsQuestion.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

class AnalyticsService;
class AppState;

// The Data & Privacy page: analytics consent, deleting every chat and signing out.
class DataPrivacySettings : public QObject {
    Q_OBJECT

public:
    struct State {
        bool isDeletingChats = false;
        std::optional<QString> deleteChatsErrorMessage;
    };

    // `runningAgentRuns` counts the local agent runs in progress, which signing out would stop.
    DataPrivacySettings(AppState& state, AnalyticsService& analytics, std::function<int()> runningAgentRuns,
                        QObject* parent = nullptr);

    const State& state() const { return m_s; }
    AnalyticsService& analytics() const { return m_analytics; }
    // Where the questions before deleting the chats or stopping agents go.
    void setAsk(AskUser ask) { m_ask = std::move(ask); }

    void setAnalyticsConsent(bool granted);
    void confirmDeleteAllChats();
    void deleteAllChats();
    // Asks first while an agent runs.
    void signOut();

Q_SIGNALS:
    void changed();
    // The chats are gone or the user signs out: the window closes.
    void finished();

private:
    QCoro::Task<> runDeleteAllChats();
    void reallySignOut();

    AppState& m_state;
    AnalyticsService& m_analytics;
    std::function<int()> m_runningAgentRuns;
    AskUser m_ask;
    State m_s;
};

} // namespace quorlai
