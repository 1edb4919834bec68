/*
 * Tests the checks that stand between an update offer and replacing the installed app: decoding
 * the reply, accepting the download address, comparing versions, matching the unpacked manifest
 * against the accepted version, quoting paths for a shell and probing the install folder. Most
 * tests walk a table and name the current row with SCOPED_TRACE, so a failure shows which input
 * caused it. The last one needs real users and permissions, so it probes from a forked child.
 */
#include "update/UpdateVerification.h"

#include "base/Text.h"
#include "update/AppUpdateInfo.h"
#include "update/SwapScript.h"
#include "update/UpdateService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorlai {
namespace {

using namespace UpdateVerification;

TEST(UpdateVerificationTest, DownloadAddressesMustBeHttpsOnAnAllowedHost) {
    // Scheme and host ignore case, but the host must match as a whole. A suffix test would let
    // evil-updates.quorlai.com through, and a prefix test updates.quorlai.com.evil.com; subdomains
    // of an allowed host and the bare parent domain are refused too.
    const struct {
        const char* address;
        bool trusted;
    } cases[] = {
        {"https://updates.quorlai.com/linux/QuorlAI-2.0.tar.gz", true},
        {"HTTPS://UPDATES.QUORLAI.COM/linux/QuorlAI-2.0.tar.gz", true},
        {"https://updates.dev.quorlai.com:8443/x.tar.gz?token=1", true},
        {"http://updates.quorlai.com/linux/QuorlAI-2.0.tar.gz", false},
        {"https://evil-updates.quorlai.com/x.tar.gz", false},
        {"https://x.updates.quorlai.com/x.tar.gz", false},
        {"https://updates.quorlai.com.evil.com/x.tar.gz", false},
        {"https://quorlai.com/x.tar.gz", false},
        {"ftp://updates.quorlai.com/x.tar.gz", false},
        {"/tmp/QuorlAI.tar.gz", false},
        {"file:///tmp/QuorlAI.tar.gz", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto url = trustedDownloadURL(QString::fromUtf8(c.address));
        EXPECT_EQ(url.has_value(), c.trusted);
    }
    // Port, path and query are kept as given.
    EXPECT_EQ(trustedDownloadURL("https://updates.dev.quorlai.com:8443/a/b.tar.gz?t=1")->toString(),
              "https://updates.dev.quorlai.com:8443/a/b.tar.gz?t=1");
}

// Packages come from the maker's hosts; only a local build also takes them from the stand-in service it
// talks to, and a production or development build whose service address was left to the local default
// still does not.
TEST(UpdateVerificationTest, OnlyALocalBuildTakesPackagesFromTheStandIn) {
    const QString standIn = QStringLiteral("http://127.0.0.1:8080");
    auto build = [&](const char* environment) {
        return AppConfig::compute(QVariantMap{{"AppEnvironment", QString::fromLatin1(environment)}}, {},
                                  standIn, standIn);
    };
    // These two hold the premise of the prod column: the build really is production and really has
    // the local service address. Without them the refusals below could come from a different
    // configuration.
    ASSERT_EQ(build("prod").environment, AppConfig::Environment::prod);
    ASSERT_EQ(build("prod").apiBaseURL, standIn);
    const struct {
        const char* address;
        bool local, dev, prod;
    } cases[] = {
        {"https://updates.quorlai.com/linux/QuorlAI-2.0.tar.gz", true, true, true},
        {"http://127.0.0.1:8080/downloads/QuorlAI-2.0.tar.gz", true, false, false},
        {"http://localhost:8080/downloads/QuorlAI-2.0.tar.gz", false, false, false},
        {"http://127.0.0.1:9090/downloads/QuorlAI-2.0.tar.gz", false, false, false},
        {"http://127.0.0.1:8080/api/QuorlAI-2.0.tar.gz", false, false, false},
        {"https://downloads.example.com/QuorlAI-2.0.tar.gz", false, false, false},
        {"http://10.0.0.8:8080/downloads/QuorlAI-2.0.tar.gz", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const QString address = QString::fromLatin1(c.address);
        EXPECT_EQ(defaultTrustedDownloadURL(address, build("local")).has_value(), c.local);
        EXPECT_EQ(defaultTrustedDownloadURL(address, build("dev")).has_value(), c.dev);
        EXPECT_EQ(defaultTrustedDownloadURL(address, build("prod")).has_value(), c.prod);
    }
}

TEST(UpdateVerificationTest, VersionsAreDottedWholeNumbers) {
    const struct {
        const char* text;
        // Outer whitespace is trimmed, inner whitespace is not, and leading zeros vanish: "01.10"
        // gives 1 and 10. Each part must fit a qint64, so 9223372036854775807 parses and the next
        // number yields nothing instead of wrapping. "+1" is refused although QString::toLongLong
        // would accept it.
        std::optional<std::vector<qint64>> parts;
    } cases[] = {
        {"1.2.3", std::vector<qint64>{1, 2, 3}},
        {"  2.0\n", std::vector<qint64>{2, 0}},
        {"01.10", std::vector<qint64>{1, 10}},
        {"9223372036854775807", std::vector<qint64>{9223372036854775807LL}},
        {"9223372036854775808", std::nullopt},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1.2a", std::nullopt},
        {"+1", std::nullopt},
        {"v1.2", std::nullopt},
        {"1. 2", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseVersion(QString::fromUtf8(c.text)), c.parts);
    }
}

TEST(UpdateVerificationTest, NewerComparesPartByPart) {
    const struct {
        const char* candidate;
        const char* reference;
        // Parts compare as numbers, so 1.10 beats 1.9 because 10 > 9. The shorter version is
        // filled up with zeros: 1.0.1 against 1 is 1,0,1 against 1,0,0 and newer, while 1.0
        // against 1 is equal and not newer. An unreadable version on either side gives false.
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true}, {"2", "1.9.9", true}, {"1.0.1", "1", true}, {"1.0", "1", false},
        {"1.2", "1.2.0", false}, {"1.2", "1.2", false}, {"1.9", "1.10", false}, {"x", "1.0", false},
        {"2.0", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.reference);
        EXPECT_EQ(isNewer(c.candidate, c.reference), c.newer);
    }
}

TEST(UpdateVerificationTest, ThePackageMustHoldExactlyTheAcceptedNewerVersion) {
    using Kind = PayloadVersionError::Kind;
    const struct {
        const char* manifest;
        const char* expected;
        // "2.00" equals 2.0 as numbers but is still unexpected, so the match with the accepted
        // version is on the trimmed text. Version 1.0.0 matches what was expected and fails only
        // at the later question, whether it is newer. A JSON number is no version, even when its
        // digits agree.
        std::optional<Kind> error;
        const char* text;
    } cases[] = {
        {R"({"id":"a","version":" 2.0"})", "2.0", std::nullopt, ""},
        {R"({"id":"a","version":"2.00"})", "2.0", Kind::unexpectedVersion,
         "The downloaded app is version 2.00, but version 2.0 was expected."},
        {R"({"id":"a","version":"1.0.0"})", "1.0.0", Kind::notNewer,
         "The downloaded app version 1.0.0 is not newer than 1.0.0."},
        {R"({"id":"a","version":"two"})", "2.0", Kind::missingOrInvalidVersion,
         "The downloaded app does not contain a valid version."},
        {R"({"id":"a","version":2})", "2", Kind::missingOrInvalidVersion,
         "The downloaded app does not contain a valid version."},
        {R"({"id":"a"})", "2.0", Kind::missingOrInvalidVersion, "The downloaded app does not contain a valid version."},
        {"not json", "2.0", Kind::missingOrInvalidVersion, "The downloaded app does not contain a valid version."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        // The last argument is the installed version, the same for each row. Text that is not JSON
        // passes through readManifest and ends in the same error as a manifest without a version.
        const auto error = verifyPayloadVersion(readManifest(c.manifest), c.expected, "1.0.0");
        // Must stop the test on a mismatch, because *c.error is read below whenever there is an
        // error.
        ASSERT_EQ(error.has_value(), c.error.has_value());
        if (error) {
            EXPECT_EQ(error->kind, *c.error);
            EXPECT_EQ(error->errorDescription(), c.text);
        }
    }
}

TEST(UpdateVerificationTest, TheCheckReplyNeedsEveryRequiredKeyOfItsType) {
    const struct {
        const char* body;
        // releaseNotes may be absent or null, but a value of another type fails the whole reply.
        // Nothing is converted: "true" is not a boolean and 2 is not a version string.
        bool decodes;
    } cases[] = {
        {R"({"latestVersion":"2.0","downloadURL":"https://x","isRequired":false})", true},
        {R"({"latestVersion":"2.0","downloadURL":"https://x","releaseNotes":null,"isRequired":true})", true},
        {R"({"latestVersion":"2.0","downloadURL":"https://x","releaseNotes":"n","isRequired":true})", true},
        {R"({"latestVersion":"2.0","downloadURL":"https://x"})", false},
        {R"({"latestVersion":"2.0","downloadURL":"https://x","isRequired":"true"})", false},
        {R"({"latestVersion":2,"downloadURL":"https://x","isRequired":false})", false},
        {R"({"latestVersion":"2.0","downloadURL":"https://x","releaseNotes":3,"isRequired":false})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(AppUpdateInfo::decode(c.body).has_value(), c.decodes);
    }
}

TEST(UpdateVerificationTest, ScriptPathsAreSingleQuoted) {
    EXPECT_EQ(text::shellQuoted("/opt/Quorl AI"), "'/opt/Quorl AI'");
    // Inside single quotes the shell leaves $ and backquotes alone; only the quote itself needs
    // care. It becomes '\'' (close, escaped quote, reopen), so o'brien turns into o'\''brien.
    EXPECT_EQ(text::shellQuoted("/home/o'brien/$HOME/`x`"), "'/home/o'\\''brien/$HOME/`x`'");
}

// Root may write anywhere, so the probe is run as an unprivileged user in a child process.
TEST(UpdateVerificationTest, AFolderTheUserCannotWriteIsNotReplaced) {
    QTemporaryDir dir;
    const QString system = dir.filePath("system/QuorlAI");
    const QString own = dir.filePath("own/QuorlAI");
    ASSERT_TRUE(QDir().mkpath(system) && QDir().mkpath(own));
    // QTemporaryDir opens its folder to the owner alone. Others need to pass through it, or the
    // probing user could reach neither folder and even its own would look unwritable.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther);
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(dir.filePath("own")).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), nobody, nobody), 0);
    // Others may list and enter this folder but not write in it, so a refusal comes from the
    // missing write permission and not from an unreachable path.
    QFile::setPermissions(dir.filePath("system"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther);

    // Runs the probe in a child because a process that gives up root with setuid cannot take it
    // back. Returns 0 for writable, 1 for not writable, 2 when the switch failed and -1 when the
    // child did not exit normally, so a broken setup is not mistaken for an answer.
    auto probeAs = [](uid_t uid, const QString& folder) {
        const QByteArray path = folder.toUtf8();
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user is changed, the process may no longer change its
            // group. The child leaves through _exit, so it skips exit handlers and the destructor
            // of dir, which would delete the folder under the parent.
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
            ::_exit(canWriteInstallFolder(QString::fromUtf8(path)) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (::getuid() != 0) {
        EXPECT_TRUE(canWriteInstallFolder(dir.filePath("mine")));
        GTEST_SKIP() << "switching users needs root";
    }
    EXPECT_EQ(probeAs(nobody, system), 1);
    EXPECT_EQ(probeAs(nobody, own), 0);
    // Not there yet: its parent decides.
    EXPECT_EQ(probeAs(nobody, dir.filePath("own/New")), 0);
    // The missing folder would have to be created in system, where this user cannot write.
    EXPECT_EQ(probeAs(nobody, dir.filePath("system/New")), 1);
}

} // namespace
} // namespace quorlai
