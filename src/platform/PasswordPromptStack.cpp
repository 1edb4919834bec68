/*
 * Forwards each password request to the prompt pushed last. The stack stores plain pointers and
 * owns none of them.
 */
#include "platform/PasswordPromptStack.h"

#include <algorithm>

namespace quorlai {

void PasswordPromptStack::push(DevicePasswordPrompt& prompt) {
    // Keeps each prompt on the stack once: pushing A again onto A, B gives B, A.
    remove(prompt);
    m_prompts.push_back(&prompt);
}

void PasswordPromptStack::remove(DevicePasswordPrompt& prompt) {
    m_prompts.erase(std::remove(m_prompts.begin(), m_prompts.end(), &prompt), m_prompts.end());
}

QCoro::Task<std::optional<SecretBytes>> PasswordPromptStack::askPassword(QString reason) {
    if (m_prompts.empty())
        co_return std::nullopt;
    co_return co_await m_prompts.back()->askPassword(std::move(reason));
}

} // namespace quorlai
