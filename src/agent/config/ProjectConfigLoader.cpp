/*
 * Reads the user's configuration folder and a project's .quorlai folder into one ProjectConfig.
 * load drives it: instructions first, then skills, agents, hooks and servers of the user root and
 * after it of the project root, then the digests of named files, and last the fingerprint that
 * needs them. Markdown files pass through containedPath and readContainedFile, JSON files through
 * readFile. A broken entry adds a line to the shared list of problems and is skipped or loaded
 * with defaults, so one mistake does not stop the load.
 */
#include "agent/config/ProjectConfigLoader.h"

#include "agent/config/EnvironmentReferences.h"
#include "agent/config/FrontMatter.h"
#include "agent/config/NamedProjectFiles.h"
#include "agent/config/ProjectTrustStore.h"
#include "agent/workspace/BeneathRoot.h"
#include "agent/workspace/WorkspaceScope.h"
#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <unistd.h>

namespace quorlai {
namespace {

const QString kConfigFolder = QStringLiteral(".quorlai");

QString withoutTrailingSlashes(QString path) {
    // The size test keeps "/" itself from becoming empty; childPath in turn adds no second slash
    // to it.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString rootLabel(ProjectConfigOrigin origin) {
    return origin == ProjectConfigOrigin::user ? QStringLiteral("~/.quorlai") : QStringLiteral("the project");
}

QString pointsOutside(const QString& name, ProjectConfigOrigin origin) {
    return QStringLiteral("Skipped ") + name + QStringLiteral(": it points outside ") + rootLabel(origin);
}

// Ascending by Unicode code point after canonical normalization: case-sensitive, the same in every locale.
bool codePointLess(const QString& a, const QString& b) {
    // Compared as code points, not UTF-16 units: a character above U+FFFF is stored as surrogates
    // from U+D800 on and would otherwise sort before U+E000.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// The member `key` of a configuration file's top-level object; nothing where a strict decoder would
// refuse the bytes or the object lacks the key.
std::optional<JSONValue> topLevelMember(const QByteArray& bytes, const QString& key) {
    const std::optional<JSONValue> json = JSONValue::decode(bytes);
    const JSONValue* member = json ? json->find(key) : nullptr;
    // Returned as a copy, because the pointer leads into the decoded document, which ends with
    // this function.
    return member ? std::optional<JSONValue>(*member) : std::nullopt;
}

// The member texts of an object (Booleans and numbers as text); arrays, objects and nulls left out.
std::map<QString, QString> textMembers(const JSONValue& value) {
    std::map<QString, QString> result;
    // A value that is no object, such as a missing "env", gives an empty map and no problem.
    if (const JSONValue::Object* members = value.object()) {
        for (const auto& [name, member] : *members) {
            if (auto text = member.stringValue())
                result.emplace(name, std::move(*text));
        }
    }
    return result;
}

// A later item with a name already seen replaces the earlier one at its position.
template <typename Item> void mergeByName(std::vector<Item>& merged, std::vector<Item> items) {
    // With [a, b] merged and [b, c] coming in, the result is [a, new b, c]. Two equal names within
    // the incoming list collapse in the same way, the later one winning.
    for (Item& item : items) {
        const auto same = std::find_if(merged.begin(), merged.end(),
                                       [&](const Item& existing) { return existing.name == item.name; });
        if (same != merged.end())
            *same = std::move(item);
        else
            merged.push_back(std::move(item));
    }
}

// A place where instructions may be, noted before anything tests that it exists. The url is a
// plain file path, the source the label shown to the user, and isRule tells whether front matter
// is to be taken off.
struct InstructionCandidate {
    QString url;
    QString source;
    ProjectConfigOrigin origin;
    bool isRule;
};

} // namespace

// Stored without trailing slashes because displayPath cuts off the root followed by exactly one
// slash. Without a root only the project is read.
ProjectConfigLoader::ProjectConfigLoader(std::optional<QString> userRoot) {
    if (userRoot)
        m_userRoot = withoutTrailingSlashes(*userRoot);
}

ProjectConfig ProjectConfigLoader::load(const QString& projectFolderPath, bool pinNamedFiles) const {
    const QString projectFolder = withoutTrailingSlashes(projectFolderPath);
    const QString configFolder = childPath(projectFolder, kConfigFolder);
    ProjectConfig config;
    // Instructions need no merging by name: files of both origins stay side by side in prompt
    // order.
    config.instructions = loadInstructions(projectFolder, config.problems);

    // Read once: the fingerprint and the project's hooks and servers come from the same bytes, so
    // a file replaced during the load cannot run under the trust given to the old content.
    const std::optional<QByteArray> projectHooksJSON =
        readFile(childPath(configFolder, QStringLiteral("hooks.json")));
    const std::optional<QByteArray> projectMCPJSON =
        readFile(childPath(configFolder, QStringLiteral("mcp.json")));

    std::vector<std::pair<QString, ProjectConfigOrigin>> roots;
    // The user root has to come first: mergeByName lets the later item win, so a project's skill,
    // agent or server replaces the user's of the same name, and hooks keep the user's ahead.
    if (m_userRoot)
        roots.emplace_back(*m_userRoot, ProjectConfigOrigin::user);
    roots.emplace_back(configFolder, ProjectConfigOrigin::project);
    for (const auto& [root, origin] : roots) {
        const bool isProject = origin == ProjectConfigOrigin::project;
        mergeByName(config.skills, loadSkills(root, origin, projectFolder, config.problems));
        mergeByName(config.agents, loadAgents(root, origin, projectFolder, config.problems));
        // The project's hooks are parsed from the bytes read above; the user's file is read here,
        // as it has no part in the fingerprint.
        std::vector<HookDefinition> hooks = isProject
                                                ? loadHooks(root, origin, projectHooksJSON, config.problems)
                                                : loadHooks(root, origin, config.problems);
        // Appended, not merged: a user hook and a project hook with the same name both stay.
        config.hooks.insert(config.hooks.end(), hooks.begin(), hooks.end());
        mergeByName(config.mcpServers, isProject
                                           ? loadMCPServers(root, origin, projectMCPJSON, config.problems)
                                           : loadMCPServers(root, origin, config.problems));
    }
    QStringList namedFilesDigests;
    // Without pinning, servers keep an unset digest, which NamedProjectFiles::refusal answers with
    // a refusal, and the fingerprint is made from an empty list of digests.
    if (pinNamedFiles) {
        for (HookDefinition& hook : config.hooks) {
            // User hooks run without the project's trust, so there is nothing to pin for them.
            if (hook.origin != ProjectConfigOrigin::project)
                continue;
            hook.namedFilesDigest =
                NamedProjectFiles::ofShellCommand(hook.command, projectFolder).digest(projectFolder);
            namedFilesDigests.append(*hook.namedFilesDigest);
        }
        for (MCPServerConfig& server : config.mcpServers) {
            const auto* stdio = std::get_if<MCPServerConfig::Stdio>(&server.transport);
            // An HTTP server has no command line and so names no files.
            if (server.origin != ProjectConfigOrigin::project || !stdio)
                continue;
            // The words are expanded first: an argument like "${env:HOME}/tool.js" names a file
            // only once the variable is replaced.
            server.namedFilesDigest =
                NamedProjectFiles::ofArguments(commandWords(*stdio), projectFolder).digest(projectFolder);
            namedFilesDigests.append(*server.namedFilesDigest);
        }
    }
    // Comes last because it takes in the digests gathered above, those of hooks before those of
    // servers. A change in a pinned file therefore enters the fingerprint even when both JSON
    // files stay the same.
    config.projectFingerprint =
        ProjectTrustStore::fingerprint(projectHooksJSON, projectMCPJSON, namedFilesDigests);
    return config;
}

// The program comes first and its arguments follow, the order NamedProjectFiles::ofArguments
// relies on when it treats word 0 differently. One copy of the environment serves all words, so
// they are expanded from the same values.
QStringList ProjectConfigLoader::commandWords(const MCPServerConfig::Stdio& stdio) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList words{expandEnvironmentReferences(stdio.command, environment)};
    for (const QString& argument : stdio.args)
        words.append(expandEnvironmentReferences(argument, environment));
    return words;
}

InstructionSet ProjectConfigLoader::loadInstructions(const QString& projectFolderPath,
                                                     QStringList& problems) const {
    const QString projectFolder = withoutTrailingSlashes(projectFolderPath);
    // The order in which candidates are added is both the prompt order and the claim on the
    // budget: the user's AGENTS.md and rules, then the project's AGENTS.md, CLAUDE.md and rules.
    // Moving one changes which files are cut when space runs out.
    std::vector<InstructionCandidate> candidates;
    const auto addRules = [&](const QString& folder, const QString& label, ProjectConfigOrigin origin) {
        for (const QString& file : listMarkdownFiles(folder))
            candidates.push_back({file, label + QFileInfo(file).fileName(), origin, true});
    };
    if (m_userRoot) {
        candidates.push_back({childPath(*m_userRoot, QStringLiteral("AGENTS.md")),
                              QStringLiteral("~/.quorlai/AGENTS.md"), ProjectConfigOrigin::user, false});
        addRules(childPath(*m_userRoot, QStringLiteral("rules")), QStringLiteral("~/.quorlai/rules/"),
                 ProjectConfigOrigin::user);
    }
    for (const QString& name : {QStringLiteral("AGENTS.md"), QStringLiteral("CLAUDE.md")})
        candidates.push_back({childPath(projectFolder, name), name, ProjectConfigOrigin::project, false});
    addRules(childPath(projectFolder, QStringLiteral(".quorlai/rules")), QStringLiteral(".quorlai/rules/"),
             ProjectConfigOrigin::project);

    std::vector<InstructionFile> files;
    for (const InstructionCandidate& candidate : candidates) {
        // exists follows links, so a dangling link is dropped here without a word, while a link to
        // an existing file outside the root is reported below.
        const QFileInfo info(candidate.url);
        if (!info.exists() || info.isDir())
            continue;
        // From here on the resolved path is used for reading, so the file that is opened is the
        // one whose location was checked; the candidate's own path is kept for the result.
        const std::optional<QString> resolved = containedPath(candidate.url, candidate.origin, projectFolder);
        if (!resolved) {
            problems.append(pointsOutside(candidate.source, candidate.origin));
            continue;
        }
        // Only what the budget can hold is read: a grapheme takes at least one byte, and this
        // leaves room for long ones.
        const std::optional<QByteArray> bytes = readContainedFile(*resolved, kInstructionBudget * 8);
        if (!bytes)
            continue;
        QString text = QString::fromUtf8(*bytes);
        std::optional<QString> description;
        // Only rule files have front matter. An AGENTS.md or CLAUDE.md keeps its text whole, even
        // if it begins with such a block.
        if (candidate.isRule) {
            const FrontMatter frontMatter = FrontMatter::parse(text);
            text = frontMatter.body;
            description = frontMatter.string(QStringLiteral("description"));
        }
        // Tested after the front matter is gone, so a rule that consists of nothing else is left
        // out too.
        if (text::trimmed(text).isEmpty())
            continue;
        // Entered as full for now; applyInstructionBudget decides the final state. The byte count
        // is that of the bytes read, before front matter was removed.
        files.push_back(InstructionFile{candidate.source, candidate.url, candidate.origin, description, text,
                                        InstructionFile::Inclusion::full, text, qint64(bytes->size())});
    }
    return InstructionSet{applyInstructionBudget(std::move(files), kInstructionBudget)};
}

// Spends the budget, counted in graphemes, from the front of the list. With a budget of 100 and
// files of 60, 50 and 10, the first is full, the second is cut to 40 and the third is skipped. At
// most one file is truncated, and each file stays in the list with its state.
std::vector<InstructionFile> ProjectConfigLoader::applyInstructionBudget(std::vector<InstructionFile> files,
                                                                         qsizetype budget) {
    qsizetype used = 0;
    bool exhausted = false;
    for (InstructionFile& file : files) {
        const auto skip = [&file] {
            file.inclusion = InstructionFile::Inclusion::skipped;
            file.includedText.clear();
        };
        // Once one file did not fit, the later ones are skipped even if they are small, so the
        // included text is an unbroken beginning of the whole.
        if (exhausted) {
            skip();
            continue;
        }
        const qsizetype count = text::graphemeCount(file.fullText);
        if (used + count <= budget) {
            file.inclusion = InstructionFile::Inclusion::full;
            file.includedText = file.fullText;
            used += count;
            continue;
        }
        const qsizetype remaining = budget - used;
        exhausted = true;
        // The files before filled the budget exactly, as 60 and 40 do with 100. This one counts as
        // skipped, not as truncated to nothing.
        if (remaining < 1) {
            skip();
            continue;
        }
        file.inclusion = InstructionFile::Inclusion::truncated;
        file.includedText = text::graphemePrefix(file.fullText, remaining);
        used = budget;
    }
    return files;
}

// Returns full paths sorted by file name. A missing folder yields an empty list, so callers need
// no test of their own.
QStringList ProjectConfigLoader::listMarkdownFiles(const QString& folder) {
    // System: dangling links are listed too; the caller's existence test drops them.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList names;
    for (const QFileInfo& entry : entries) {
        // The suffix is compared in lower case, so "Style.MD" counts. Hidden files are left out,
        // and so is a folder that happens to be called "x.md".
        if (entry.fileName().startsWith(u'.') || entry.suffix().toLower() != u"md" || entry.isDir())
            continue;
        names.append(entry.fileName());
    }
    // The listing above is unsorted on purpose: this order is the same in every locale, and for
    // rules it decides who gets the budget first.
    std::sort(names.begin(), names.end(), codePointLess);
    QStringList paths;
    for (const QString& name : names)
        paths.append(childPath(folder, name));
    return paths;
}

// Each visible subfolder of "skills" with a readable SKILL.md gives one skill, in the order of
// folder names. Names may still repeat here, since front matter can override the folder name; load
// resolves that when it merges.
std::vector<ProjectSkill> ProjectConfigLoader::loadSkills(const QString& root, ProjectConfigOrigin origin,
                                                          const QString& projectFolder,
                                                          QStringList& problems) const {
    const QString skillsFolder = childPath(root, QStringLiteral("skills"));
    // Dirs follows links, so a link to a folder counts as a skill folder.
    QStringList names = QDir(skillsFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    names.removeIf([](const QString& name) { return name.startsWith(u'.'); });
    std::sort(names.begin(), names.end(), codePointLess);

    std::vector<ProjectSkill> skills;
    for (const QString& folderName : names) {
        const QString folder = childPath(skillsFolder, folderName);
        const QString skillFile = childPath(folder, QStringLiteral("SKILL.md"));
        const QString shownPath = displayPath(skillFile, origin);
        const std::optional<FrontMatter> frontMatter =
            readItem(skillFile, shownPath, origin, projectFolder, problems);
        // A folder without SKILL.md ends up here silently; readItem reports only a file that
        // points outside the root.
        if (!frontMatter)
            continue;
        ProjectSkill skill;
        skill.name = frontMatter->string(QStringLiteral("name")).value_or(folderName);
        // A missing description is reported, but the skill still loads with a placeholder.
        if (const auto description = frontMatter->string(QStringLiteral("description"))) {
            skill.description = *description;
        } else {
            problems.append(shownPath + QStringLiteral(": missing description"));
            skill.description = QStringLiteral("(no description)");
        }
        skill.body = frontMatter->body;
        // The folder with links resolved, whereas the path in messages stays as the user wrote it.
        skill.folder = QFileInfo(folder).canonicalFilePath();
        skill.origin = origin;
        skills.push_back(std::move(skill));
    }
    return skills;
}

// One agent for each Markdown file directly in "agents". As with skills, names may repeat until
// load merges them.
std::vector<CustomAgent> ProjectConfigLoader::loadAgents(const QString& root, ProjectConfigOrigin origin,
                                                         const QString& projectFolder,
                                                         QStringList& problems) const {
    std::vector<CustomAgent> agents;
    for (const QString& file : listMarkdownFiles(childPath(root, QStringLiteral("agents")))) {
        const QString shownPath = displayPath(file, origin);
        const std::optional<FrontMatter> frontMatter =
            readItem(file, shownPath, origin, projectFolder, problems);
        if (!frontMatter)
            continue;
        CustomAgent agent;
        // completeBaseName drops only the last suffix: "code.review.md" gives "code.review", not
        // "code".
        agent.name = frontMatter->string(QStringLiteral("name")).value_or(QFileInfo(file).completeBaseName());
        if (const auto mode = frontMatter->string(QStringLiteral("permissionMode"))) {
            agent.permissionMode = agentPermissionModeFromText(*mode);
            // An unknown mode is reported and left unset; the agent itself is kept.
            if (!agent.permissionMode)
                problems.append(shownPath + QStringLiteral(": unknown permissionMode \"") + *mode + u'"');
        }
        agent.description = frontMatter->string(QStringLiteral("description"));
        agent.model = frontMatter->string(QStringLiteral("model"));
        const auto tools = frontMatter->values.find(QStringLiteral("tools"));
        // Assigned only when the key is there, so a file without "tools" leaves the field as
        // constructed.
        if (tools != frontMatter->values.end())
            agent.tools = tools->second.stringList();
        agent.body = text::trimmed(frontMatter->body);
        agent.url = file;
        agent.origin = origin;
        agents.push_back(std::move(agent));
    }
    return agents;
}

// Shortens a path for messages. A project file is shown from its configuration folder on, a user
// file below "~/.quorlai/", whatever the user root really is: with the root /tmp/cfg,
// "/tmp/cfg/hooks.json" is shown as "~/.quorlai/hooks.json".
QString ProjectConfigLoader::displayPath(const QString& file, ProjectConfigOrigin origin) const {
    if (origin == ProjectConfigOrigin::project) {
        const QStringList components = file.split(u'/');
        // The last match counts because the project may itself lie under a folder of that name:
        // "/w/.quorlai/p/.quorlai/agents/a.md" is shown as ".quorlai/agents/a.md".
        const qsizetype config = components.lastIndexOf(kConfigFolder);
        if (config < 0)
            return QFileInfo(file).fileName();
        return components.mid(config).join(u'/');
    }
    if (!m_userRoot)
        return file;
    QString relative = file;
    relative.replace(*m_userRoot + u'/', QString());
    return QStringLiteral("~/.quorlai/") + relative;
}

// Reads the file itself and passes the bytes on; load uses this form for the user root only.
std::vector<HookDefinition> ProjectConfigLoader::loadHooks(const QString& root, ProjectConfigOrigin origin,
                                                           QStringList& problems) const {
    return loadHooks(root, origin, readFile(childPath(root, QStringLiteral("hooks.json"))), problems);
}

std::vector<HookDefinition> ProjectConfigLoader::loadHooks(const QString& root, ProjectConfigOrigin origin,
                                                           const std::optional<QByteArray>& bytes,
                                                           QStringList& problems) const {
    // No bytes means the file is missing or could not be read; neither is reported, as hooks are
    // optional.
    if (!bytes)
        return {};
    const QString shownPath = displayPath(childPath(root, QStringLiteral("hooks.json")), origin);
    const std::optional<JSONValue> list = topLevelMember(*bytes, QStringLiteral("hooks"));
    // Points into list, which therefore has to live as long as entries is used.
    const JSONValue::Array* entries = list ? list->array() : nullptr;
    if (!entries) {
        problems.append(shownPath + QStringLiteral(": not valid hooks JSON"));
        return {};
    }
    std::vector<HookDefinition> hooks;
    // A broken entry is skipped but still counted, so the positions in messages match those in the
    // file.
    for (qsizetype i = 0; i < qsizetype(entries->size()); ++i) {
        if (auto hook = parseHook(i, entries->at(size_t(i)), problems, shownPath, origin))
            hooks.push_back(std::move(*hook));
    }
    return hooks;
}

// Turns one entry into a hook, or reports why it cannot. Event and command are required; name,
// matcher and timeout are optional and never lead to a refusal.
std::optional<HookDefinition> ProjectConfigLoader::parseHook(qsizetype index, const JSONValue& entry,
                                                             QStringList& problems,
                                                             const QString& displayPath,
                                                             ProjectConfigOrigin origin) {
    const QString position = QString::number(index + 1);
    const JSONValue::Object* members = entry.object();
    // Looked up only in an object with members; an entry of another kind falls through as one with
    // an unknown event.
    const std::optional<QString> eventText =
        members && !members->empty() ? entry[QStringLiteral("event")].stringValue() : std::nullopt;
    const std::optional<HookEvent> event = eventText ? hookEventFromWireName(*eventText) : std::nullopt;
    if (!event) {
        problems.append(displayPath + QStringLiteral(": hook ") + position +
                        QStringLiteral(" has an unknown event"));
        return std::nullopt;
    }
    const std::optional<QString> command = entry[QStringLiteral("command")].stringValue();
    // Trimmed only for this test; the hook keeps the command exactly as written.
    if (!command || text::trimmedWhitespace(*command).isEmpty()) {
        problems.append(displayPath + QStringLiteral(": hook ") + position +
                        QStringLiteral(" has no command"));
        return std::nullopt;
    }
    // Without a whole number the timeout is 60 seconds. The clamp below keeps the rest within 1 to
    // 600: 0 becomes 1 and 3600 becomes 600.
    const qint64 seconds = entry[QStringLiteral("timeoutSeconds")].intValue().value_or(60);
    HookDefinition hook;
    // An unnamed hook is called after its event and position; the third entry's name ends in "
    // hook 3".
    hook.name = entry[QStringLiteral("name")].stringValue().value_or(wireName(*event) +
                                                                     QStringLiteral(" hook ") + position);
    hook.event = *event;
    hook.matcher = entry[QStringLiteral("matcher")].stringValue();
    hook.command = *command;
    hook.timeout = double(std::clamp<qint64>(seconds, 1, 600));
    hook.origin = origin;
    return hook;
}

// The counterpart of the shorter loadHooks: it reads the file and leaves the parsing to the
// overload that takes bytes.
std::vector<MCPServerConfig> ProjectConfigLoader::loadMCPServers(const QString& root,
                                                                 ProjectConfigOrigin origin,
                                                                 QStringList& problems) const {
    return loadMCPServers(root, origin, readFile(childPath(root, QStringLiteral("mcp.json"))), problems);
}

std::vector<MCPServerConfig> ProjectConfigLoader::loadMCPServers(const QString& root,
                                                                 ProjectConfigOrigin origin,
                                                                 const std::optional<QByteArray>& bytes,
                                                                 QStringList& problems) const {
    // As with hooks, a missing or unreadable file simply means no servers.
    if (!bytes)
        return {};
    const QString shownPath = displayPath(childPath(root, QStringLiteral("mcp.json")), origin);
    const std::optional<JSONValue> table = topLevelMember(*bytes, QStringLiteral("mcpServers"));
    const JSONValue::Object* servers = table ? table->object() : nullptr;
    if (!servers) {
        problems.append(shownPath + QStringLiteral(": not valid MCP JSON"));
        return {};
    }
    QStringList names;
    for (const auto& member : *servers)
        names.append(member.first);
    // Sorted so that the order of servers, and of the problems reported for them, does not depend
    // on how the JSON object stores its members.
    std::sort(names.begin(), names.end(), codePointLess);
    std::vector<MCPServerConfig> result;
    for (const QString& name : names) {
        if (auto server = parseMCPServer(name, *servers, origin, problems, shownPath))
            result.push_back(std::move(*server));
    }
    return result;
}

std::optional<MCPServerConfig> ProjectConfigLoader::parseMCPServer(const QString& name,
                                                                   const JSONValue::Object& servers,
                                                                   ProjectConfigOrigin origin,
                                                                   QStringList& problems,
                                                                   const QString& displayPath) {
    const auto found = servers.find(name);
    // Stays null when the value is not an object; that case and an empty object go straight to the
    // message at the end.
    const JSONValue::Object* members = found != servers.end() ? found->second.object() : nullptr;
    if (members && !members->empty()) {
        const JSONValue& entry = found->second;
        MCPServerConfig server;
        server.name = name;
        // A disabled server is loaded all the same, so that it can be listed;
        // ProjectConfig::runnableMCPServers leaves it out.
        server.disabled = entry[QStringLiteral("disabled")].boolValue().value_or(false);
        server.origin = origin;
        const std::optional<QString> command = entry[QStringLiteral("command")].stringValue();
        const std::optional<QString> url = entry[QStringLiteral("url")].stringValue();
        // The command wins when an entry has both, and its url is then ignored. An empty command
        // counts as absent and lets the url decide.
        if (command && !command->isEmpty()) {
            server.transport = MCPServerConfig::Stdio{
                *command, entry[QStringLiteral("args")].stringArrayValue().value_or(QStringList()),
                textMembers(entry[QStringLiteral("env")])};
            return server;
        }
        if (url && !url->isEmpty()) {
            server.transport = MCPServerConfig::Http{*url, textMembers(entry[QStringLiteral("headers")])};
            return server;
        }
    }
    problems.append(displayPath + QStringLiteral(": server \"") + name +
                    QStringLiteral("\" has neither command nor url"));
    return std::nullopt;
}

namespace {

// What an opened file holds, at most `limit` bytes (all with a negative limit) cut at a UTF-8 character
// boundary; nothing when reading fails.
std::optional<QByteArray> readOpened(QFile& file, qint64 limit) {
    QByteArray bytes = limit < 0 ? file.readAll() : file.read(limit);
    // Checked after reading, because a read that fails midway can still return the bytes it got
    // before.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Fewer bytes than the limit mean the file ended, so only a result of exactly that size can
    // have been cut within a character.
    if (limit >= 0 && bytes.size() == limit) {
        // Cut back to the start of the last, perhaps incomplete, UTF-8 sequence.
        qsizetype end = bytes.size();
        // With a limit of 5 and the bytes "abc" E2 82, the beginning of a three-byte character,
        // this loop steps back over 82 and the test below over E2, leaving "abc". A last byte in
        // ASCII stops both at once and nothing is lost.
        while (end > 0 && (uchar(bytes[end - 1]) & 0xC0) == 0x80)
            --end;
        if (end > 0 && uchar(bytes[end - 1]) >= 0xC0)
            --end;
        bytes.truncate(end);
    }
    return bytes;
}

} // namespace

std::optional<QByteArray> ProjectConfigLoader::readFile(const QString& path, qint64 limit) {
    // Regular files only: opening a FIFO planted under a config name would block the load for good.
    QFile file(path);
    // The kind is tested before the open, since the open is the call that would block.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readOpened(file, limit);
}

// Expects a path from containedPath, in which links are already resolved. It works on a descriptor
// instead of reopening by name, so what is read is the very file that was opened.
std::optional<QByteArray> ProjectConfigLoader::readContainedFile(const QString& resolvedPath, qint64 limit) {
    const int fd = BeneathRoot::openRegularFileWithoutLinks(resolvedPath);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    // On success the QFile owns the descriptor and closes it when it goes out of scope; on failure
    // it has to be closed here or it would leak.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return readOpened(file, limit);
}

// Reads the Markdown file of a skill or an agent in three steps: existence, containment, contents.
// Only a file that points outside its root is reported; a missing or unreadable one gives nothing,
// and the caller moves on.
std::optional<FrontMatter> ProjectConfigLoader::readItem(const QString& file, const QString& shownPath,
                                                         ProjectConfigOrigin origin,
                                                         const QString& projectFolder,
                                                         QStringList& problems) const {
    if (!QFileInfo::exists(file))
        return std::nullopt;
    const std::optional<QString> resolved = containedPath(file, origin, projectFolder);
    if (!resolved) {
        problems.append(pointsOutside(shownPath, origin));
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = readContainedFile(*resolved);
    if (!bytes)
        return std::nullopt;
    return FrontMatter::parse(QString::fromUtf8(*bytes));
}

// Resolves links in the file's path and returns the result only if it lies strictly below the root
// of its origin. For a project that root is the project folder, not .quorlai, so a rule may link
// to a file elsewhere in the project.
std::optional<QString> ProjectConfigLoader::containedPath(const QString& file, ProjectConfigOrigin origin,
                                                          const QString& projectFolder) const {
    const std::optional<QString> root = origin == ProjectConfigOrigin::user ? m_userRoot : projectFolder;
    // A user item cannot be placed without a user root, so it is refused.
    if (!root)
        return std::nullopt;
    // Both sides are resolved, so a project opened through a link still matches its own files.
    // canonicalFilePath gives an empty string for a path that does not exist, which the test below
    // refuses.
    const QString resolvedRoot = QFileInfo(*root).canonicalFilePath();
    const QString resolvedFile = QFileInfo(file).canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolvedFile.isEmpty() || resolvedFile == resolvedRoot ||
        !pathIsWithin(resolvedFile, resolvedRoot))
        return std::nullopt;
    return resolvedFile;
}

} // namespace quorlai
