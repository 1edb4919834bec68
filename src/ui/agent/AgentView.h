#pragma once

#include "ui/parts/WorkspaceParts.h"

#include <QUuid>
#include <QWidget>
#include <optional>

namespace quorlai {

class AgentSession;
class AppState;
class CloudAvailability;
class CloudNavigation;
class CodingSessionStore;
class WorkspaceService;

// The root of the code surface. It shows, by the first rule that applies: a synced session's
// transcript, the cloud area (while cloud runs are available), the project picker (no folder open),
// the selected session of the active project, or an empty state that starts one. It restores the
// open folders and their sessions whenever it comes on screen.
class AgentView : public QWidget {
    Q_OBJECT

public:
    enum class Content { syncedTranscript, cloud, picker, loading, sessionPane, emptyState };

    // `parts` builds the session pane, the synced transcript and the cloud area; an empty one leaves
    // placeholders in their place.
    AgentView(AppState& state, CodingSessionStore& store, WorkspaceService& workspace, CloudNavigation& cloud,
              CloudAvailability& availability, WorkspaceParts parts, QWidget* parent = nullptr);

    Content content() const { return m_content; }
    // The widget that fills the area now.
    QWidget* currentContent() const { return m_current; }
    // The session whose pane is shown; none for the other contents.
    AgentSession* shownSession() const;

    void restoreWorkspace();
    void openActiveProject();
    // Starts another session in the active project, unless it has the most a project may have.
    void startSession();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QWidget* build(Content content);
    QWidget* emptyState(const QString& projectName);

    AppState& m_state;
    CodingSessionStore& m_store;
    WorkspaceService& m_workspace;
    CloudNavigation& m_cloud;
    CloudAvailability& m_availability;
    const WorkspaceParts m_parts;
    Content m_content = Content::picker;
    QString m_contentKey;
    QWidget* m_current = nullptr;
    bool m_restoring = false;
    // The active project waits for the session archive before it may get a new session.
    bool m_openWhenLoaded = false;
};

} // namespace quorlai
