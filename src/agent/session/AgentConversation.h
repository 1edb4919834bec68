#pragma once

#include "agent/history/CodingSessionSnapshot.h"
#include "agent/process/HookOutcome.h"
#include "agent/session/AgentMessage.h"
#include "agent/session/AgentTimelineItem.h"

#include <QObject>
#include <QSet>
#include <vector>

namespace quorlai {

// The record of one coding session: the timeline the user sees and the transcript the model sees,
// with the messages the service has not stored yet. GUI thread only.
class AgentConversation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The title a conversation takes from its first prompt: the first line, cut at 40 characters.
    static QString titleFromPrompt(const QString& prompt);

    const std::vector<AgentTimelineItem>& timeline() const { return m_timeline; }
    void setTimeline(std::vector<AgentTimelineItem> timeline);
    void appendTimelineItem(AgentTimelineItem item);
    void upsertTimelineItem(const QString& id, AgentTimelineItem item);
    void appendNotice(const QString& text, bool isError);
    void appendHookRecords(const std::vector<HookOutcome>& outcomes);
    void showToolInvocation(const ToolInvocation& invocation);
    // Tool rows and subagent cards still running end as stopped, with `output` as what they give.
    void markRunningItemsStopped(const QString& output);
    int toolItemCount() const;
    // The row id for a tool call: the model's id unless an earlier row of the session has it.
    QString claimRowId(const QString& callId);

    // The plan the agent keeps for the current prompt.
    const std::vector<AgentTask>& tasks() const { return m_tasks; }
    void setTasks(std::vector<AgentTask> tasks);
    int completedTaskCount() const;
    double planProgress() const;

    // The messages the model sees, and the tail of them the service has not stored yet.
    const std::vector<AgentMessage>& transcript() const { return m_transcript; }
    const std::vector<AgentMessage>& unpersisted() const { return m_unpersisted; }
    // A message of ours (a prompt, a tool's result): the next turn hands it to the service to store.
    void appendMessage(const AgentMessage& message);
    // A reply of the model, which the service stored as it answered.
    void appendStoredMessage(AgentMessage message);
    // The service stored the first `count` of the messages it had not.
    void markStored(std::size_t count);
    void clearMessages();
    // The last prompt, taken back (a hook blocked it) or with `added` after its text.
    void dropLastPrompt();
    void extendLastPrompt(const QString& added);
    // Saved with the session: what was running when it closed comes back as interrupted, and the
    // messages the service had not stored go with the next turn.
    void save(CodingSessionSnapshot& snapshot) const;
    void restore(const CodingSessionSnapshot& snapshot);
    static std::vector<AgentMessage> closeInterruptedToolCalls(std::vector<AgentMessage> transcript,
                                                               const QString& text);

Q_SIGNALS:
    void timelineChanged();
    void tasksChanged();

private:
    bool hasSubagentItem(const QString& id) const;
    bool isRowIdTaken(const QString& id) const;

    std::vector<AgentTimelineItem> m_timeline;
    std::vector<AgentMessage> m_transcript;
    std::vector<AgentMessage> m_unpersisted;
    std::vector<AgentTask> m_tasks;
    // Every tool row id this object made.
    QSet<QString> m_rowIds;
};

} // namespace quorlai
