#pragma once

#include "api/UserResponse.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

namespace quorlai {

// A team's credit pool as a member sees it: the pool's name, the member's use of the monthly cap,
// and a link to the team's page on the web.
class TeamPoolSummary : public QWidget {
    Q_OBJECT

public:
    TeamPoolSummary(TeamCredits team, QString webBaseURL, QWidget* parent = nullptr);

    // "Team pool · <name>", or "Team pool" without a name.
    static QString titleText(const TeamCredits& team);
    // "<used> of <cap>", none without a cap.
    static std::optional<QString> capText(const TeamCredits& team);
    // The member has used the whole cap (a cap of 0 counts as used up).
    static bool isCapReached(const TeamCredits& team);
    // The web base address followed by "/teams", none when that forms no web address.
    static std::optional<QUrl> teamsURL(const QString& webBaseURL);

private:
    TeamCredits m_team;
};

} // namespace quorlai
