#pragma once

#include "ui/parts/SettingsPage.h"

#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quorlai {

class AppState;
class DataPrivacySettings;
class GeneralSettings;
class MemorySettings;
class NotificationSettings;
class PersonalizationSettings;
class ThemeManager;

// The maker's privacy page.
inline constexpr auto privacyPolicyURL = "https://quorlai.com/privacy";

// The pages the settings window brings itself, declared as every area declares its pages: from General
// (10) to Data & Privacy (100), in steps of ten.
std::vector<SettingsPage> settingsWindowPages();

// The contents of those pages; each shows what it is given and follows its changes. The General page
// ends with the sections other areas add to it.
QWidget* makeGeneralTab(AppState& state, GeneralSettings& general, const std::vector<QWidget*>& sections);
QWidget* makePersonalizationTab(PersonalizationSettings& personalization);
QWidget* makeMemoryTab(MemorySettings& memory);
QWidget* makeAppearanceTab(ThemeManager& theme);
QWidget* makeNotificationsTab(NotificationSettings& notifications);
QWidget* makeBillingTab(AppState& state);
QWidget* makeDefaultModelTab(AppState& state);
QWidget* makeDataPrivacyTab(DataPrivacySettings& dataPrivacy);

// A part of a tab that is built again from scratch whenever what it shows changes. The keyboard focus
// stays on the control of the same name.
class RebuildingSection : public QWidget {
    Q_OBJECT
public:
    using Build = std::function<void(QVBoxLayout* stack, QWidget* owner)>;
    RebuildingSection(int spacing, Build build, QWidget* parent = nullptr);
    void rebuild();

private:
    QVBoxLayout* m_stack;
    Build m_build;
};

// The "Models" tab: every catalogue model with a switch that shows or hides it in the pickers.
class ModelTogglesView : public QWidget {
    Q_OBJECT
public:
    explicit ModelTogglesView(AppState& state, QWidget* parent = nullptr);

    const std::optional<QString>& savingModelId() const { return m_savingModelId; }
    bool isSavingAll() const { return m_isSavingAll; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    void setModelEnabled(const QString& key, bool enabled);
    void setAllModelsEnabled(bool enabled);
    // The sentence shown for a failed save.
    static QString errorText(const std::exception& error);

Q_SIGNALS:
    void changed();

private:
    void build(QVBoxLayout* stack, QWidget* owner);

    AppState& m_state;
    std::optional<QString> m_savingModelId;
    bool m_isSavingAll = false;
    std::optional<QString> m_errorMessage;
    RebuildingSection* m_section;
};

} // namespace quorlai
