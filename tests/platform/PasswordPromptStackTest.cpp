#include "platform/PasswordPromptStack.h"

#include "PlatformTestSupport.h"
#include "support/TestUtil.h"

using namespace quorlai;

namespace {

// Answers every question with its own name.
class NamedPrompt : public DevicePasswordPrompt {
public:
    explicit NamedPrompt(QString name) : m_name(std::move(name)) {}
    QCoro::Task<std::optional<SecretBytes>> askPassword(QString) override {
        QString text = m_name;
        co_return SecretBytes::takeText(text);
    }

private:
    QString m_name;
};

QString answer(PasswordPromptStack& prompts) {
    const std::optional<SecretBytes> password = test::run(prompts.askPassword(QStringLiteral("to unlock")));
    return password ? QString::fromUtf8(password->data(), qsizetype(password->size()))
                    : QStringLiteral("cancelled");
}

} // namespace

// The lock screen's field, on top while it shows, answers in place of the window's dialog beneath it.
TEST(PasswordPromptStackTest, ThePromptOnTopAnswers) {
    NamedPrompt dialog(QStringLiteral("dialog"));
    NamedPrompt lockScreen(QStringLiteral("lock screen"));
    PasswordPromptStack prompts;
    EXPECT_FALSE(prompts.canAsk());
    EXPECT_EQ(answer(prompts), "cancelled");

    prompts.push(dialog);
    EXPECT_TRUE(prompts.canAsk());
    EXPECT_EQ(answer(prompts), "dialog");
    prompts.push(lockScreen);
    prompts.push(lockScreen);
    EXPECT_EQ(answer(prompts), "lock screen");
    prompts.remove(lockScreen);
    EXPECT_EQ(answer(prompts), "dialog") << "a prompt pushed twice leaves with one removal";

    // One taken off from beneath leaves the top one answering.
    prompts.push(lockScreen);
    prompts.remove(dialog);
    EXPECT_EQ(answer(prompts), "lock screen");
    prompts.remove(lockScreen);
    prompts.remove(lockScreen);
    EXPECT_FALSE(prompts.canAsk());
    EXPECT_EQ(answer(prompts), "cancelled");
}
