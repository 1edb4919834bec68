#pragma once

#include "platform/DeviceOwnerAuthenticator.h"

#include <vector>

namespace quorlai {

// The app's password prompt: the prompt on top answers. The window's dialog lies underneath; the lock
// screen puts its own field on top while it shows, so an unlock is typed there and never into a dialog
// over it. Made once where the app is composed; the device-owner check asks through it. GUI thread.
class PasswordPromptStack : public DevicePasswordPrompt {
public:
    // `prompt` stays on the stack until removed; it must outlive its place there.
    void push(DevicePasswordPrompt& prompt);
    // Takes `prompt` off wherever it lies; nothing when it is not there.
    void remove(DevicePasswordPrompt& prompt);

    bool canAsk() const override { return !m_prompts.empty(); }
    // With nothing on the stack the answer is a cancel.
    QCoro::Task<std::optional<SecretBytes>> askPassword(QString reason) override;

private:
    std::vector<DevicePasswordPrompt*> m_prompts;
};

} // namespace quorlai
