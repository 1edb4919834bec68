#pragma once

#include "agent/session/AgentTimelineItem.h"

#include <QObject>
#include <optional>
#include <vector>

namespace quorlai {

// The prompts the user wrote while a run was busy, in the order they go out. GUI thread only.
class PromptQueue : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::vector<QueuedPrompt>& prompts() const { return m_prompts; }
    void setPrompts(std::vector<QueuedPrompt> prompts);
    // Blank text is not queued; the rest is queued trimmed.
    void enqueue(const QString& text, const QString& model);
    // Swaps the prompt with the one `offset` places away, if there is one.
    void move(const QUuid& id, int offset);
    void clear();
    std::optional<QueuedPrompt> takeNext();

Q_SIGNALS:
    void changed();

private:
    std::vector<QueuedPrompt> m_prompts;
};

} // namespace quorlai
