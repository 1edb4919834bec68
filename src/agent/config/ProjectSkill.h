#pragma once

#include "agent/config/ProjectConfigOrigin.h"

#include <QString>

namespace quorlai {

// One skill of the user's or the project's configuration.
struct ProjectSkill {
    QString name;
    QString description;
    QString body;   // the text of SKILL.md after its front matter, untrimmed
    QString folder; // absolute path of the skill's folder, symbolic links resolved
    ProjectConfigOrigin origin = ProjectConfigOrigin::project;

    friend bool operator==(const ProjectSkill&, const ProjectSkill&) = default;
};

} // namespace quorlai
