#pragma once

#include "agent/config/CustomAgent.h"
#include "agent/config/FrontMatter.h"
#include "agent/config/HookDefinition.h"
#include "agent/config/InstructionSet.h"
#include "agent/config/MCPServerConfig.h"
#include "agent/config/ProjectConfig.h"
#include "agent/config/ProjectSkill.h"
#include "api/JSONValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace quorlai {

// Reads the user's configuration folder and a project's (.quorlai, AGENTS.md, CLAUDE.md) into one
// ProjectConfig. Never fails: whatever cannot be used is left out, most with a line in `problems`.
// Blocking file reads; run off the GUI thread. Paths are absolute path texts.
class ProjectConfigLoader {
public:
    // The characters of instruction text that reach the prompt ("20K tokens" to the user).
    static constexpr qsizetype kInstructionBudget = 80000;

    // Without `userRoot` only the project is read.
    explicit ProjectConfigLoader(std::optional<QString> userRoot = std::nullopt);

    const std::optional<QString>& userRoot() const { return m_userRoot; }

    // With `pinNamedFiles` (the hooks and servers start outside the sandbox) each project hook and
    // stdio server carries the digest of the project files its command line names, and the
    // fingerprint covers them.
    ProjectConfig load(const QString& projectFolder, bool pinNamedFiles = false) const;

    // The command line of a stdio server as it starts: command and arguments, references expanded.
    static QStringList commandWords(const MCPServerConfig::Stdio& stdio);

    InstructionSet loadInstructions(const QString& projectFolder, QStringList& problems) const;
    // Gives each file its share of `budget` user-perceived characters, in order; once one file is
    // cut or left out, every later file is left out.
    static std::vector<InstructionFile> applyInstructionBudget(std::vector<InstructionFile> files,
                                                               qsizetype budget);
    // The paths of the visible *.md entries directly in `folder` that are not folders, by name in
    // code-point order; empty when the folder cannot be listed.
    static QStringList listMarkdownFiles(const QString& folder);

    // `root` is the configuration folder (the user root, or the project's .quorlai).
    std::vector<ProjectSkill> loadSkills(const QString& root, ProjectConfigOrigin origin,
                                         const QString& projectFolder, QStringList& problems) const;
    std::vector<CustomAgent> loadAgents(const QString& root, ProjectConfigOrigin origin,
                                        const QString& projectFolder, QStringList& problems) const;
    // How problems name a file: ".quorlai/..." for a project file, "~/.quorlai/..." for a user file.
    QString displayPath(const QString& file, ProjectConfigOrigin origin) const;

    // Reads `root`/hooks.json itself.
    std::vector<HookDefinition> loadHooks(const QString& root, ProjectConfigOrigin origin,
                                          QStringList& problems) const;
    // Parses bytes already read from `root`/hooks.json (nothing: missing or unreadable), so that a
    // caller can fingerprint and parse the very same content.
    std::vector<HookDefinition> loadHooks(const QString& root, ProjectConfigOrigin origin,
                                          const std::optional<QByteArray>& bytes,
                                          QStringList& problems) const;
    static std::optional<HookDefinition> parseHook(qsizetype index, const JSONValue& entry,
                                                   QStringList& problems, const QString& displayPath,
                                                   ProjectConfigOrigin origin);

    std::vector<MCPServerConfig> loadMCPServers(const QString& root, ProjectConfigOrigin origin,
                                                QStringList& problems) const;
    std::vector<MCPServerConfig> loadMCPServers(const QString& root, ProjectConfigOrigin origin,
                                                const std::optional<QByteArray>& bytes,
                                                QStringList& problems) const;
    static std::optional<MCPServerConfig> parseMCPServer(const QString& name,
                                                         const JSONValue::Object& servers,
                                                         ProjectConfigOrigin origin, QStringList& problems,
                                                         const QString& displayPath);

    // The whole file; nothing when it is missing, not a regular file or unreadable.
    // At most `limit` bytes (all with a negative limit), cut at a UTF-8 character boundary.
    static std::optional<QByteArray> readFile(const QString& path, qint64 limit = -1);
    // As readFile, for a path found inside its root with its links resolved: a link swapped into it since
    // (by a command racing the read) fails the read instead of leading outside.
    static std::optional<QByteArray> readContainedFile(const QString& resolvedPath, qint64 limit = -1);

private:
    // The symlink-resolved path of `file` when it lies strictly inside the origin's root (the user
    // root, or the project folder itself); nothing otherwise.
    std::optional<QString> containedPath(const QString& file, ProjectConfigOrigin origin,
                                         const QString& projectFolder) const;

    // The front matter of a skill or agent file that exists, lies inside its root and can be read;
    // only a file pointing outside adds a problem.
    std::optional<FrontMatter> readItem(const QString& file, const QString& shownPath,
                                        ProjectConfigOrigin origin, const QString& projectFolder,
                                        QStringList& problems) const;

    std::optional<QString> m_userRoot;
};

} // namespace quorlai
