#pragma once

#include <QString>

namespace quorlai {

// Where a piece of configuration came from.
enum class ConfigOrigin { user, project };

// One skill of the user's or the project's configuration, as the loader hands it over.
struct ProjectSkill {
    QString name;
    QString description;
    QString body;   // the text of SKILL.md after its front matter
    QString folder; // absolute path of the skill's folder
    ConfigOrigin origin = ConfigOrigin::project;

    friend bool operator==(const ProjectSkill&, const ProjectSkill&) = default;
};

} // namespace quorlai
