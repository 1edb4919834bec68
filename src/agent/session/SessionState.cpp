/*
 * Holds the values a session's parts share; each setter ignores an equal value and stores before
 * it emits, so a handler reading back sees the new value.
 */
#include "agent/session/SessionState.h"

namespace quorlai {

SessionState::SessionState(std::optional<WorkspaceScope> scope, QString title, Switches switches,
                           QObject* parent)
    : QObject(parent), m_scope(std::move(scope)), m_title(std::move(title)), m_switches(switches) {}

void SessionState::setScope(std::optional<WorkspaceScope> scope) {
    if (m_scope == scope)
        return;
    m_scope = std::move(scope);
    Q_EMIT scopeChanged();
}

void SessionState::setTitle(const QString& title) {
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void SessionState::setPermissionMode(AgentPermissionMode mode) {
    if (m_permissionMode == mode)
        return;
    m_permissionMode = mode;
    Q_EMIT permissionModeChanged();
}

void SessionState::setLastError(std::optional<QString> error) {
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

// `field` refers to the flag itself, so the flags share one comparison and one signal; a handler
// is not told which flag changed and has to read them.
void SessionState::setSwitch(bool& field, bool value) {
    if (field == value)
        return;
    field = value;
    Q_EMIT switchesChanged();
}

} // namespace quorlai
