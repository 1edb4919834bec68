/*
 * Lays out a small block about a member's team credit pool: a title row, then either the use of
 * the monthly cap or a note that there is none, then a link when an address can be formed. The
 * constructor does the whole layout once, asking static helpers to turn the team record into text,
 * a flag and an address. Optional results pick the branches, so an absent cap or address selects
 * another layout instead of an error. Nothing here refreshes the labels later; new figures need a
 * new widget.
 */
#include "ui/settings/TeamPoolSummary.h"

#include "ui/kit/Credits.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/UsageWebLink.h"
#include "ui/settings/UsageFormat.h"
#include "ui/kit/ShellStyle.h"

#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace quorlai {

TeamPoolSummary::TeamPoolSummary(TeamCredits team, QString webBaseURL, QWidget* parent)
    : QWidget(parent), m_team(std::move(team)) {
    setObjectName(QStringLiteral("teamPoolSummary"));
    const ThemePalette& palette = ThemeManager::currentPalette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(new SymbolView(QStringLiteral("person.2"), 12, palette.textPrimary, this));
    // Reads m_team, because team was moved from in the initialiser list.
    QLabel* title = plainTextLabel(titleText(m_team), interFont(AppFontWeights::semibold, 12), this);
    title->setObjectName(QStringLiteral("teamPoolTitle"));
    setTextColor(title, palette.textPrimary);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    if (const auto figures = capText(m_team)) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("teamPoolCapRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // Label and figures share one colour, so a spent cap turns the whole row to the error
        // colour.
        const QColor color = isCapReached(m_team) ? palette.error : palette.textSecondary;
        QLabel* label = plainTextLabel(QStringLiteral("Member cap used"), interFont(AppFontWeights::regular, 12), row);
        QLabel* value = plainTextLabel(*figures, interFont(AppFontWeights::regular, 12), row);
        value->setObjectName(QStringLiteral("teamPoolCapFigures"));
        setTextColor(label, color);
        setTextColor(value, color);
        line->addWidget(label);
        line->addStretch(1);
        line->addWidget(value);
        row->setAccessibleName(QStringLiteral("Member cap used"));
        row->setAccessibleDescription(*figures);
        column->addWidget(row);
    } else {
        QLabel* none = plainTextLabel(QStringLiteral("No member cap"), interFont(AppFontWeights::regular, 12), this);
        none->setObjectName(QStringLiteral("teamPoolNoCap"));
        setTextColor(none, palette.textSecondary);
        column->addWidget(none);
    }

    if (const auto url = teamsURL(webBaseURL))
        column->addWidget(new UsageWebLink(QStringLiteral("Manage team on the web"), *url, 12, this),
                          0, Qt::AlignLeft);
}

QString TeamPoolSummary::titleText(const TeamCredits& team) {
    // An empty name counts as a missing one, so the title never ends in a bare separator.
    if (team.name && !team.name->isEmpty())
        return QStringLiteral("Team pool · ") + *team.name;
    return QStringLiteral("Team pool");
}

std::optional<QString> TeamPoolSummary::capText(const TeamCredits& team) {
    if (!team.monthlyCreditCap)
        return std::nullopt;
    // Missing usage counts as 0, so a cap without usage still gets its row.
    return formatCreditAmount(team.usedThisPeriod.value_or(0)) + QStringLiteral(" of ") +
           formatCreditAmount(*team.monthlyCreditCap);
}

bool TeamPoolSummary::isCapReached(const TeamCredits& team) {
    // Without a cap this is false. With a cap of 50, usage of 49 gives false and usage of 50 gives
    // true.
    return team.monthlyCreditCap && *team.monthlyCreditCap <= team.usedThisPeriod.value_or(0);
}

std::optional<QUrl> TeamPoolSummary::teamsURL(const QString& webBaseURL) {
    return UsageWebLink::address(webBaseURL, QStringLiteral("/teams"));
}

} // namespace quorlai
