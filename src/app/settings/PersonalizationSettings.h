#pragma once

#include "app/settings/SettingsQuestion.h"
#include "chat/PersonalizationService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

// The Personalization page's form over the account's chat preferences: loads them, tracks the edits and
// saves only what the user changed.
class PersonalizationSettings : public QObject {
    Q_OBJECT

public:
    // The service calls the page makes.
    struct Calls {
        std::function<QCoro::Task<ChatPreferences>()> fetch;
        std::function<QCoro::Task<std::optional<ChatPreferences>>(ChatPreferencesUpdate)> put;
        static Calls of(PersonalizationService& service);
    };

    struct State {
        std::optional<ChatPreferences> preferencesLoaded;
        QString displayName;
        QString country;
        QString language;
        std::optional<UnitSystem> unitSystem;
        std::optional<ResponseStyle> responseStyle;
        QString customInstructions;
        bool isLoadingPreferences = true;
        bool isSavingPreferences = false;
        std::optional<QString> preferencesErrorMessage;
        std::optional<QString> preferencesSavedMessage;
    };

    explicit PersonalizationSettings(Calls calls, QObject* parent = nullptr);

    const State& state() const { return m_s; }
    // Where the question about unsaved edits goes when a load brings other values.
    void setAsk(AskUser ask) { m_ask = std::move(ask); }

    void setDisplayName(const QString& value);
    void setCountry(const QString& value);
    void setLanguage(const QString& value);
    void setUnitSystem(std::optional<UnitSystem> value);
    void setResponseStyle(std::optional<ResponseStyle> value);
    void setCustomInstructions(const QString& value);
    bool preferencesChanged() const;
    // Whether the form differs from `loaded`.
    bool preferencesDiffer(const ChatPreferences& loaded) const;
    void applyLoadedPreferences(const ChatPreferences& preferences);

    void load();
    // Drops the reply of the load in flight (the page was left).
    void dropLoad() { ++m_loadGeneration; }
    void save();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> runSave();
    void finishLoad(const ChatPreferences& loaded);
    void askToReplaceEdits(const ChatPreferences& loaded);
    void set(QString State::*field, const QString& value);

    Calls m_calls;
    AskUser m_ask;
    State m_s;
    // Replies of a load the page no longer waits for are dropped.
    quint64 m_loadGeneration = 0;
    // Bumped when a save starts, so a load begun before it cannot bring older values back.
    quint64 m_saveGeneration = 0;
};

} // namespace quorlai
