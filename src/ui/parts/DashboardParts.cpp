#include "ui/parts/DashboardParts.h"

#include <QDebug>
#include <algorithm>

namespace quorlai {

DashboardParts::DashboardParts(DashboardHost& host, AppState& state, ThemeManager& theme,
                               const AppServices& services, QObject* parent)
    : QObject(parent), m_host(host), m_state(state), m_theme(theme), m_services(services) {}

void DashboardParts::report(const QString& problem) {
    qWarning().noquote() << "DashboardParts:" << problem;
    m_problems << problem;
}

bool DashboardParts::admits(const QString& what, bool taken, const QString& why) {
    if (m_assembled) {
        report(what + QStringLiteral(" was added after the dashboard was assembled"));
        return false;
    }
    if (taken) {
        report(what + why);
        return false;
    }
    return true;
}

void DashboardParts::addSurface(WorkspaceSurface id, ViewFactory create, std::function<void(QWidget*)> startNew) {
    if (admits(QStringLiteral("surface ") + rawValue(id), m_surfaces.count(id)))
        m_surfaces[id] = Surface{std::move(create), std::move(startNew)};
}

void DashboardParts::addSheet(DashboardSheet id, SheetFactory create) {
    if (admits(QStringLiteral("sheet ") + rawValue(id), m_sheets.count(id)))
        m_sheets[id] = std::move(create);
}

void DashboardParts::setInviteSheet(InviteSheetFactory create) {
    if (admits(QStringLiteral("the invite sheet"), bool(m_inviteSheet)))
        m_inviteSheet = std::move(create);
}

void DashboardParts::setCodingHistory(ViewFactory create) {
    if (admits(QStringLiteral("the coding history"), bool(m_codingHistory)))
        m_codingHistory = std::move(create);
}

void DashboardParts::hostSettingsPages(const QStringList& ids) {
    if (admits(QStringLiteral("the settings window's places"), false))
        m_hostedPages += ids;
}

void DashboardParts::addSettingsPage(SettingsPage page) {
    if (admits(QStringLiteral("settings page ") + page.id, settingsPage(page.id) != nullptr))
        m_pages.push_back(std::move(page));
}

void DashboardParts::addAction(DashboardAction action) {
    const bool taken = std::any_of(m_actions.begin(), m_actions.end(), [&](const DashboardAction& other) {
        return other.id == action.id || (!action.shortcut.isEmpty() && other.shortcut == action.shortcut);
    });
    if (admits(QStringLiteral("action ") + action.id, taken, QStringLiteral(" repeats the id or shortcut of another")))
        m_actions.push_back(std::move(action));
}

void DashboardParts::whenAssembled(std::function<void()> step) {
    if (admits(QStringLiteral("a step"), false))
        m_assembledSteps.push_back(std::move(step));
}

QStringList DashboardParts::assemble() {
    if (m_assembled)
        return m_problems;
    m_assembled = true;
    // A page the settings window has no place for would never show.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (m_hostedPages.contains(it->id)) {
            ++it;
            continue;
        }
        report(QStringLiteral("settings page ") + it->id +
               QStringLiteral(" has no place in the settings window"));
        it = m_pages.erase(it);
    }
    const std::vector<std::function<void()>> steps = std::move(m_assembledSteps);
    for (const auto& step : steps)
        step();
    return m_problems;
}

const DashboardParts::Surface* DashboardParts::surface(WorkspaceSurface id) const {
    const auto it = m_surfaces.find(id);
    return it != m_surfaces.end() ? &it->second : nullptr;
}

const DashboardParts::SheetFactory* DashboardParts::sheet(DashboardSheet id) const {
    const auto it = m_sheets.find(id);
    return it != m_sheets.end() ? &it->second : nullptr;
}

const SettingsPage* DashboardParts::settingsPage(const QString& id) const {
    return findSettingsPage(m_pages, id);
}

const SettingsPage* findSettingsPage(const std::vector<SettingsPage>& pages, const QString& id) {
    const auto it =
        std::find_if(pages.begin(), pages.end(), [&](const SettingsPage& page) { return page.id == id; });
    return it != pages.end() ? &*it : nullptr;
}

} // namespace quorlai
