/*
 * Keeps one process-wide prompt pointer, null until setShared; nothing here deletes the prompt.
 */
#include "platform/DeviceOwnerAuthenticator.h"

namespace quorlai {

namespace {
DevicePasswordPrompt* g_prompt = nullptr;
} // namespace

DevicePasswordPrompt* DevicePasswordPrompt::shared() {
    return g_prompt;
}

void DevicePasswordPrompt::setShared(DevicePasswordPrompt* prompt) {
    g_prompt = prompt;
}

} // namespace quorlai
