#pragma once

#include "api/TeamService.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <optional>

class QVBoxLayout;

namespace quorlai {

class APIClient;
class AppState;
class SheetHeader;
class ThemeManager;

// The sheet that accepts a team invite from a link. Closing it (the close button, Escape or "Done")
// is its done action; a join under way still completes and reloads the account.
class TeamJoinSheet : public QDialog {
    Q_OBJECT

public:
    // `theme` (none: not followed) redraws the sheet when the palette changes.
    TeamJoinSheet(QString token, AppState& state, APIClient& api, QString webBaseURL, ThemeManager* theme = nullptr,
                  QWidget* parent = nullptr);

    const QString& token() const { return m_token; }
    bool isJoining() const { return m_isJoining; }
    const std::optional<TeamSummary>& joined() const { return m_joined; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    // The "Join team" action.
    void join();
    // Joins still finishing, also those whose sheet has closed.
    static int runningJoins() { return s_runningJoins; }

Q_SIGNALS:
    void stateChanged();

private:
    // Runs apart from the sheet: the account is reloaded even when the sheet has closed.
    static QCoro::Task<> runJoin(QPointer<TeamJoinSheet> sheet, QString token, AppState* state, APIClient* api);
    void rebuild();
    void applyPalette();

    static inline int s_runningJoins = 0;

    QString m_token;
    AppState& m_state;
    APIClient& m_api;
    QString m_webBaseURL;
    bool m_isJoining = false;
    std::optional<TeamSummary> m_joined;
    std::optional<QString> m_errorMessage;
    QVBoxLayout* m_body = nullptr;
    SheetHeader* m_header = nullptr;
};

} // namespace quorlai
