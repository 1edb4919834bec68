#pragma once

#include "ui/parts/ActionRegistry.h"
#include "ui/parts/SettingsPage.h"
#include "ui/parts/WorkspaceParts.h"
#include "ui/parts/WorkspaceSurface.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace quorlai {

class AppState;
class ChatViewModel;
class ThemeManager;
struct AppServices;

// What the dashboard offers the parts it is assembled from.
class DashboardHost {
public:
    virtual ChatViewModel& chatViewModel() const = 0;
    virtual WorkspaceSurface surface() const = 0;
    virtual void raiseSheet(DashboardSheet sheet) = 0;

protected:
    ~DashboardHost() = default;
};

// Everything a dashboard is assembled from: each area adds its surfaces, sheets, settings pages, session
// pane parts and commands, then the dashboard assembles itself from them. One per dashboard and owned by
// it, so what the areas capture lives exactly as long as the dashboard. A duplicate id, a section of a page
// nobody adds and anything added after assembly are reported (problems()), never silently dropped.
class DashboardParts : public QObject {
public:
    using ViewFactory = std::function<QWidget*()>;
    using SheetFactory = std::function<QDialog*(QWidget* parent)>;
    using InviteSheetFactory = std::function<QDialog*(const QString& token, QWidget* parent)>;

    struct Surface {
        ViewFactory create;
        // Ctrl+N while the surface shows; none: the dashboard's own.
        std::function<void(QWidget* view)> startNew;
    };

    // A child of `window`, whose commands it holds.
    DashboardParts(DashboardHost& host, QWidget& window, AppState& state, ThemeManager& theme,
                   const AppServices& services);

    DashboardHost& host() const { return m_host; }
    AppState& state() const { return m_state; }
    ThemeManager& theme() const { return m_theme; }
    // The application's services, for what the areas build.
    const AppServices& services() const { return m_services; }

    // First phase: the areas add what they provide, in any order.
    void addSurface(WorkspaceSurface id, ViewFactory create,
                    std::function<void(QWidget* view)> startNew = {});
    void addSheet(DashboardSheet id, SheetFactory create);
    void setInviteSheet(InviteSheetFactory create);
    void setCodingHistory(ViewFactory create);
    // Every page of the settings window, its own included.
    void addSettingsPage(SettingsPage page);
    // A command of the signed-in window; its action is made at once, in the window's registry.
    void addAction(WindowAction action);
    // The session pane's parts; each area fills its own entries.
    WorkspaceParts& workspace() { return m_workspace; }
    const WorkspaceParts& workspace() const { return m_workspace; }
    // Run once every area has added its parts, before the dashboard takes them.
    void whenAssembled(std::function<void()> step);

    // Second phase: checks what was added and runs the areas' steps. Returns the problems found.
    QStringList assemble();
    bool isAssembled() const { return m_assembled; }

    const Surface* surface(WorkspaceSurface id) const;
    const SheetFactory* sheet(DashboardSheet id) const;
    const InviteSheetFactory& inviteSheet() const { return m_inviteSheet; }
    const ViewFactory& codingHistory() const { return m_codingHistory; }
    const std::vector<SettingsPage>& settingsPages() const { return m_pages; }
    const SettingsPage* settingsPage(const QString& id) const;
    const ActionRegistry& actions() const { return *m_actions; }

    // Everything reported so far, in order.
    const QStringList& problems() const { return m_problems; }
    void report(const QString& problem);

private:
    // Whether `what` may join: not after assembly, nor when `taken` (reported with `why`).
    bool admits(const QString& what, bool taken, const QString& why = QStringLiteral(" was added twice"));

    DashboardHost& m_host;
    AppState& m_state;
    ThemeManager& m_theme;
    const AppServices& m_services;
    bool m_assembled = false;
    std::map<WorkspaceSurface, Surface> m_surfaces;
    std::map<DashboardSheet, SheetFactory> m_sheets;
    InviteSheetFactory m_inviteSheet;
    ViewFactory m_codingHistory;
    std::vector<SettingsPage> m_pages;
    ActionRegistry* m_actions;
    WorkspaceParts m_workspace;
    std::vector<std::function<void()>> m_assembledSteps;
    QStringList m_problems;
};

// Finds the page of that id among the ones given; none when no area provides it.
const SettingsPage* findSettingsPage(const std::vector<SettingsPage>& pages, const QString& id);

} // namespace quorlai
