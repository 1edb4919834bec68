/*
 * Edits the list of waiting prompts through setPrompts, so that changed is emitted once per real
 * change, with the new list already in place.
 */
#include "agent/session/PromptQueue.h"

#include "base/Text.h"

namespace quorlai {

void PromptQueue::setPrompts(std::vector<QueuedPrompt> prompts) {
    if (m_prompts == prompts)
        return;
    m_prompts = std::move(prompts);
    Q_EMIT changed();
}

void PromptQueue::enqueue(const QString& text, const QString& model) {
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return;
    auto prompts = m_prompts;
    // The fresh id tells prompts with the same text apart, which move relies on.
    prompts.push_back(QueuedPrompt{QUuid::createUuid(), trimmed, model});
    setPrompts(std::move(prompts));
}

void PromptQueue::move(const QUuid& id, int offset) {
    const auto it = std::find_if(m_prompts.begin(), m_prompts.end(),
                                 [&](const QueuedPrompt& prompt) { return prompt.id == id; });
    if (it == m_prompts.end())
        return;
    const auto index = std::distance(m_prompts.begin(), it);
    // A negative offset moves towards the front. In a list of three, index 0 with offset 2 swaps
    // first and last and leaves the middle; offset -1 gives -1 and is ignored.
    const auto target = index + offset;
    if (target < 0 || target >= static_cast<qsizetype>(m_prompts.size()))
        return;
    auto prompts = m_prompts;
    std::swap(prompts[index], prompts[target]);
    setPrompts(std::move(prompts));
}

void PromptQueue::clear() {
    if (!m_prompts.empty())
        setPrompts({});
}

std::optional<QueuedPrompt> PromptQueue::takeNext() {
    if (m_prompts.empty())
        return std::nullopt;
    auto prompts = m_prompts;
    const QueuedPrompt next = prompts.front();
    prompts.erase(prompts.begin());
    setPrompts(std::move(prompts));
    return next;
}

} // namespace quorlai
