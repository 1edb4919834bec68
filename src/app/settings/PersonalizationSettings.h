#pragma once

#include "app/settings/SettingsForm.h"
#include "chat/PersonalizationService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

// The Personalization page's form over the account's chat preferences: loads them, tracks the edits and
// saves only what the user changed.
class PersonalizationSettings : public SettingsForm {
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

    void save();

private:
    QCoro::Task<> runLoad() override;
    QCoro::Task<> runSave();
    void finishLoad(const ChatPreferences& loaded);
    void askToReplaceEdits(const ChatPreferences& loaded);
    void set(QString State::*field, const QString& value);

    Calls m_calls;
    State m_s;
    // Bumped when a save starts, so a load begun before it cannot bring older values back.
    quint64 m_saveGeneration = 0;
};

} // namespace quorlai
