/*
 * Looks up a skill by name and returns its instructions, followed by the paths of the other files
 * in its folder. parameters() offers the known names to the model, and execute() checks the name
 * again before using it. The folder is walked by listSkillFiles() in the background, and the
 * coroutine resumes with the finished list to put the text together.
 */
#include "agent/tools/UseSkillTool.h"

#include "base/Background.h"
#include "base/Text.h"

#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace quorlai {

UseSkillTool::UseSkillTool(std::vector<ProjectSkill> skills, QString projectRoot)
    : NamedAgentTool(
          QStringLiteral("use_skill"),
          QStringLiteral(
              "Load the full instructions of one of the skills listed under \"Skills\" in your "
              "instructions. Call it before doing work a skill covers. Returns the skill's instructions "
              "and the other files in its folder, which you can read with read_file using the paths given.")),
      m_skills(std::move(skills)), m_projectRoot(std::move(projectRoot)) {}

JSONValue UseSkillTool::parameters() const {
    // Stays unset when there are no skills, so the schema is given no list of choices instead of
    // an empty one.
    std::optional<QStringList> names;
    if (!m_skills.empty()) {
        names.emplace();
        for (const ProjectSkill& skill : m_skills)
            names->append(skill.name);
    }
    return JSONValue::objectSchema(
        {{QStringLiteral("name"), JSONValue::stringSchema(QStringLiteral("The skill's name."), names)}},
        {QStringLiteral("name")});
}

QStringList UseSkillTool::listSkillFiles(const QString& folder, int limit) {
    // Resolved because the file paths below are resolved too; otherwise a skill folder reached
    // through a link would never match its own SKILL.md.
    const QString top = resolvingSymlinks(folder);
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    // The limit applies before sorting. In a folder with more files than that, the walk's order
    // decides which are kept, and only those are sorted.
    while (it.hasNext() && files.size() < limit) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString path = resolvingSymlinks(info.absoluteFilePath());
        // Only the top one is left out, as execute() already returns the skill's body; a SKILL.md
        // in a subfolder is listed.
        if (path == top + QStringLiteral("/SKILL.md"))
            continue;
        files.append(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

QCoro::Task<ToolOutput> UseSkillTool::execute(JSONValue arguments, ToolContext) {
    const std::optional<QString> name = argumentText(arguments, QStringLiteral("name"));
    if (!name || name->isEmpty())
        throw ToolError::missingArgument(QStringLiteral("name"));
    const auto skill = std::find_if(m_skills.begin(), m_skills.end(),
                                    [&](const ProjectSkill& s) { return s.name == *name; });
    if (skill == m_skills.end()) {
        QStringList names;
        for (const ProjectSkill& s : m_skills)
            names.append(s.name);
        throw ToolError::invalidArgument(
            QStringLiteral("name"),
            QStringLiteral("no skill named '%1'. Available: %2.")
                .arg(*name, names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
    }
    // Copied into the coroutine's frame, so the name and body used after the wait do not depend on
    // m_skills.
    const ProjectSkill found = *skill;
    // Captures its own copies of the folder and root, since it runs apart from this coroutine.
    // Files inside the project are shown relative to its root, others by their full path.
    auto list = [folder = found.folder, root = m_projectRoot]() {
        const WorkspaceScope project(root);
        QStringList shown;
        for (const QString& file : listSkillFiles(folder, maxFiles))
            shown.append(pathIsWithin(file, project.root()) ? project.relativePath(file) : file);
        return shown;
    };
    const QStringList files = co_await runInBackground(std::move(list));
    QString content =
        QStringLiteral("# Skill: ") + found.name + QStringLiteral("\n\n") + text::trimmed(found.body);
    if (!files.isEmpty())
        content += QStringLiteral("\n\n## Files in this skill\n- ") + files.join(QStringLiteral("\n- "));
    co_return ToolOutput{content, QStringLiteral("Loaded skill ") + found.name, std::nullopt, std::nullopt};
}

} // namespace quorlai
