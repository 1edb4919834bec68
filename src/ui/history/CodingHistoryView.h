#pragma once

#include "agent/workspace/WorkspaceScope.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorlai {

class AgentSession;
class AgentStatusBadgeView;
class AnalyticsEvent;
class ChatService;
class CloudAvailability;
class CloudNavigation;
class CodingSessionStore;
class RowButton;
class SymbolView;
class SyncedSessionsSection;
class ThemeManager;
class WorkspaceService;

// The coding sidebar: the open project folders with their sessions, the cloud tasks entry while
// cloud runs are offered, and the synced sessions below. It keeps only what waits for a
// confirmation; everything else is the stores' published state, and every action goes to them.
class CodingHistoryView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxSessionsPerProject = 6;

    using EventSink = std::function<void(const AnalyticsEvent& event)>;

    CodingHistoryView(CodingSessionStore& store, WorkspaceService& workspace, CloudNavigation& cloud,
                      CloudAvailability& availability, ChatService& chat, ThemeManager& theme,
                      QWidget* parent = nullptr);

    void setEventSink(EventSink sink) { m_track = std::move(sink); }
    // The add-project button: the workspace's folder chooser, then each opened project prepared and
    // reported once.
    void addProjects();
    void activateProject(const WorkspaceScope& project);
    void selectSession(AgentSession* session);
    void newSession(const WorkspaceScope& project);
    void revealProject(const WorkspaceScope& project);
    // "Close Project": closes at once when nothing would be lost, else asks first.
    void requestCloseProject(const WorkspaceScope& project);
    void closeProject(const WorkspaceScope& project);
    // A row's close control: asks before deleting the session.
    void requestCloseSession(AgentSession* session);

    const std::optional<WorkspaceScope>& projectPendingClose() const { return m_projectPendingClose; }
    AgentSession* sessionPendingClose() const;
    SyncedSessionsSection* syncedSessions() const { return m_synced; }

    static QString projectName(const WorkspaceScope& project);
    // "1 run", "2 runs".
    static QString runPhrase(int count);
    // "1 Run", "2 Runs".
    static QString capitalizedRunPhrase(int count);

Q_SIGNALS:
    // The project list was built again from the stores.
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void projectsOpened(const QList<WorkspaceScope>& opened);
    void prepareProject(const WorkspaceScope& project);
    void clearCloudAndTranscript();
    void rebuild();
    void updateCloudSection();
    void updateProjectBadges();
    void applyPalette();
    QWidget* buildProject(const WorkspaceScope& project, QWidget* parent);
    void showCloseProjectDialog();
    void showDeleteSessionDialog();

    CodingSessionStore& m_store;
    WorkspaceService& m_workspace;
    CloudNavigation& m_cloud;
    CloudAvailability& m_availability;
    ThemeManager& m_theme;
    EventSink m_track;
    std::optional<WorkspaceScope> m_projectPendingClose;
    QPointer<AgentSession> m_sessionPendingClose;

    QWidget* m_cloudSection = nullptr;
    QLabel* m_cloudHeading = nullptr;
    RowButton* m_cloudEntry = nullptr;
    SymbolView* m_cloudIcon = nullptr;
    QLabel* m_cloudLabel = nullptr;
    QLabel* m_projectsHeading = nullptr;
    QToolButton* m_addProject = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_projects = nullptr;
    QVBoxLayout* m_projectsLayout = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
    SyncedSessionsSection* m_synced = nullptr;
    std::vector<std::pair<QString, AgentStatusBadgeView*>> m_projectBadges;
};

} // namespace quorlai
