/*
 * Collects factories, settings pages, commands and deferred steps in a first phase, then closes
 * the collection and checks it in assemble(). The adding methods pass through admits(), which
 * refuses a late or repeated entry, logs it and appends it to one problem list, so the first entry
 * under an id stays. Lookups return pointers into the containers, or null when nothing matches.
 */
#include "ui/parts/DashboardParts.h"

#include <QDebug>
#include <algorithm>

namespace quorlai {

// The registry becomes a child of the window, as this object does, so the window deletes both.
DashboardParts::DashboardParts(DashboardHost& host, QWidget& window, AppState& state, ThemeManager& theme,
                               const AppServices& services)
    : QObject(&window), m_host(host), m_state(state), m_theme(theme), m_services(services),
      m_actions(new ActionRegistry(window)) {}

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
    // An empty function counts as not set, so a later call may still supply one.
    if (admits(QStringLiteral("the invite sheet"), bool(m_inviteSheet)))
        m_inviteSheet = std::move(create);
}

void DashboardParts::setCodingHistory(ViewFactory create) {
    if (admits(QStringLiteral("the coding history"), bool(m_codingHistory)))
        m_codingHistory = std::move(create);
}

void DashboardParts::addSettingsPage(SettingsPage page) {
    // Adding a page may move the stored ones, so a pointer from settingsPage() holds only until
    // the next add.
    if (admits(QStringLiteral("settings page ") + page.id, settingsPage(page.id) != nullptr))
        m_pages.push_back(std::move(page));
}

void DashboardParts::addAction(WindowAction action) {
    // The registry is asked first so that a clash reaches the problem list; registerAction() alone
    // would only log it.
    if (admits(QStringLiteral("action ") + action.id, !m_actions->admits(action),
               QStringLiteral(" repeats the id or shortcut of another")))
        m_actions->registerAction(std::move(action));
}

void DashboardParts::whenAssembled(std::function<void()> step) {
    if (admits(QStringLiteral("a step"), false))
        m_assembledSteps.push_back(std::move(step));
}

QStringList DashboardParts::assemble() {
    if (m_assembled)
        return m_problems;
    // Set before the steps run, so a step that tries to add something is reported instead of
    // queued.
    m_assembled = true;
    // A section of a page nobody adds would never show.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        // Sections go one level deep: if B is a section of A, a section of B is dropped, whether
        // or not B itself was erased earlier in the loop.
        const SettingsPage* host = it->sectionOf.isEmpty() ? nullptr : settingsPage(it->sectionOf);
        if (it->sectionOf.isEmpty() || (host && host->sectionOf.isEmpty())) {
            ++it;
            continue;
        }
        report(QStringLiteral("settings page ") + it->id + QStringLiteral(" is a section of ") +
               it->sectionOf + QStringLiteral(", which is no page of the list"));
        it = m_pages.erase(it);
    }
    const std::vector<std::function<void()>> steps = std::move(m_assembledSteps);
    for (const auto& step : steps)
        step();
    // Read after the steps, so problems they report are included.
    return m_problems;
}

const DashboardParts::Surface* DashboardParts::surface(WorkspaceSurface id) const {
    const auto it = m_surfaces.find(id);
    // Map entries do not move when others are added, so the pointer stays valid as long as this
    // object.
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
