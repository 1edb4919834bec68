#include "platform/PamDeviceOwnerAuthenticator.h"

#include "PlatformTestSupport.h"
#include "platform/PasswordPromptStack.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quorlai;

namespace {

class NoPrompt : public DevicePasswordPrompt {
public:
    QCoro::Task<std::optional<SecretBytes>> askPassword(QString) override { co_return std::nullopt; }
};

void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(PamDeviceOwnerAuthenticatorTest, NamesTheMethodTheServiceStackOffers) {
    QTemporaryDir etc;
    QTemporaryDir lib;
    ASSERT_TRUE(etc.isValid() && lib.isValid());
    const QStringList folders = {etc.path(), lib.path()};
    NoPrompt prompt;
    const auto method = [&](const QString& service) {
        return PamDeviceOwnerAuthenticator(service, prompt, folders).availableMethod();
    };
    const DeviceOwnerMethod password{DeviceOwnerMethod::Kind::label, "your computer login password"};
    const DeviceOwnerMethod fingerprint{DeviceOwnerMethod::Kind::label,
                                        "your fingerprint or computer login password"};
    const DeviceOwnerMethod unavailable{DeviceOwnerMethod::Kind::unavailable, {}};

    // No file for the service and no "other" to fall back on.
    EXPECT_EQ(method("lockapp"), unavailable);

    writeFile(lib.filePath("lockapp"), "auth required pam_unix.so\n");
    EXPECT_EQ(method("lockapp"), password);

    // A fingerprint reader reached through an included file; the first folder wins.
    writeFile(etc.filePath("lockapp"), "@include common-auth\naccount include common-account\n");
    writeFile(lib.filePath("common-auth"),
              "auth [success=2 default=ignore] pam_fprintd.so max-tries=1\nauth required pam_unix.so\n");
    EXPECT_EQ(method("lockapp"), fingerprint);

    // Only an auth line counts; a comment or another type does not.
    writeFile(lib.filePath("common-auth"),
              "# auth sufficient pam_fprintd.so\nsession optional pam_fprintd.so\n");
    EXPECT_EQ(method("lockapp"), password);

    // PAM's fallback service stands in for a missing one.
    writeFile(etc.filePath("other"), "auth required pam_unix.so\n");
    EXPECT_EQ(method("no-such-service"), password);

    // While nothing can ask for the password, there is no method.
    PasswordPromptStack prompts;
    EXPECT_EQ(PamDeviceOwnerAuthenticator(QStringLiteral("lockapp"), prompts, folders).availableMethod(),
              unavailable);
    prompts.push(prompt);
    EXPECT_EQ(PamDeviceOwnerAuthenticator(QStringLiteral("lockapp"), prompts, folders).availableMethod(),
              password);
}

TEST(PamDeviceOwnerAuthenticatorTest, TakingAPasswordLeavesNothingInTheText) {
    QString text = QStringLiteral("hunter2 ü");
    const SecretBytes secret = SecretBytes::takeText(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())),
              QByteArray("hunter2 \xc3\xbc"));
    EXPECT_EQ(secret.data()[secret.size()], '\0');
}
