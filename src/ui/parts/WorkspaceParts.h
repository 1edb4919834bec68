#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace quorlai {

class AgentSession;
class AppState;
struct SyncedSessionRef;

// The views the code area and the session pane are assembled from. Each area fills its own entries in
// the dashboard's parts; an entry left empty leaves its place empty.
struct WorkspaceParts {
    // In the session pane's toolbar; the coding sidebar draws the same badge.
    std::function<QWidget*(AgentSession& session, QWidget* parent)> statusBadge;
    std::function<QWidget*(AgentSession& session, QWidget* parent)> worktreeControl;
    std::function<QWidget*(AgentSession& session, QWidget* parent)> checkpointsButton;
    // Presented by the session pane; the views report to the session through their callbacks.
    std::function<QDialog*(AgentSession& session, QWidget* parent)> diffReviewSheet;
    std::function<QWidget*(AgentSession& session, std::function<void()> onReviewTrust, QWidget* parent)>
        projectContextPopover;
    std::function<QWidget*(AgentSession& session, std::function<void(const QString& relativePath)> onMention,
                           QWidget* parent)>
        fileTree;

    // What the code area shows; the pane gets the parts it is built from.
    std::function<QWidget*(AppState& state, AgentSession& session, const WorkspaceParts& parts,
                           QWidget* parent)>
        sessionPane;
    std::function<QWidget*(const SyncedSessionRef& session, QWidget* parent)> syncedTranscript;
    std::function<QWidget*(AppState& state, QWidget* parent)> cloudWorkspace;
};

} // namespace quorlai
