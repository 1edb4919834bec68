#pragma once

#include "support/Files.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace quorlai::test {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentOverride {
public:
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    ~EnvironmentOverride() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        if (m_saved.count(name))
            return;
        m_saved[name] =
            qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Runs a shell command for a test's set-up and returns its standard output; fails the test on error.
inline QString sh(const QString& command, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitCode(), 0) << command.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A private temporary folder with a git configuration of its own (identity, default branch), so no
// test reads the real user's settings.
class GitTestCase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
        writeFile(
            m_root + QStringLiteral("/home/.gitconfig"),
            "[user]\n\tname = Test User\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n"
            "[advice]\n\tdetachedHead = false\n[protocol \"file\"]\n\tallow = always\n");
        m_env.set("GIT_CONFIG_GLOBAL", (m_root + QStringLiteral("/home/.gitconfig")).toUtf8());
        m_env.set("GIT_CONFIG_NOSYSTEM", "1");
        for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_AUTHOR_NAME",
                                 "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
            m_env.unset(name);
    }

    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // A repository at `relative` with one commit of README.
    QString makeRepository(const QString& relative) {
        const QString folder = path(relative);
        QDir().mkpath(folder);
        sh(QStringLiteral("git init -q && echo hello > README && git add README && git commit -q -m init"),
           folder);
        return folder;
    }

    QTemporaryDir m_dir;
    QString m_root;
    EnvironmentOverride m_env;
};

} // namespace quorlai::test
