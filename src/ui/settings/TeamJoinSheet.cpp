/*
 * Shows a team invite and accepts it, redrawing its whole body from three members: the joining
 * flag, the joined team and the error text. A click leads to join(), which marks the join as
 * running and launches a coroutine that calls the service, writes the outcome back and rebuilds.
 * The coroutine holds its own copy of the token and only a guarded pointer to the sheet, so it can
 * outlast the sheet; the app state and API client must outlive it.
 */
#include "ui/settings/TeamJoinSheet.h"

#include "app/AccountSession.h"
#include "app/AppState.h"
#include "base/Launch.h"
#include "ui/kit/FormButton.h"
#include "ui/kit/FormControls.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/ShellStyle.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SheetHeader.h"
#include "ui/settings/TeamPoolSummary.h"
#include "ui/settings/UsageWebLink.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace quorlai {
namespace {

QLabel* centred(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = plainTextLabel(text, font, parent);
    setTextColor(label, color);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

TeamJoinSheet::TeamJoinSheet(QString token, AppState& state, APIClient& api, QString webBaseURL,
                             ThemeManager* theme, QWidget* parent)
    : QDialog(parent), m_token(std::move(token)), m_state(state), m_api(api),
      m_webBaseURL(std::move(webBaseURL)) {
    setObjectName(QStringLiteral("teamJoinSheet"));
    setWindowTitle(QStringLiteral("Join team"));
    setFixedWidth(420);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // Ties the dialog to its layout's size hint, so its height follows the body each time
    // rebuild() swaps the content.
    column->setSizeConstraint(QLayout::SetFixedSize);
    m_header = new SheetHeader(QStringLiteral("Join team"), *this);
    column->addWidget(m_header);

    auto* body = new QWidget(this);
    // The sheet's 420 less the two side margins of 24 leaves 372, which holds the width steady
    // whatever the texts need.
    body->setFixedWidth(420 - 48);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(16);
    column->addWidget(body);
    if (theme)
        connect(theme, &ThemeManager::paletteChanged, this, &TeamJoinSheet::applyPalette);
    // Must come last: it uses both the header and the body layout, and it draws the first content
    // through rebuild().
    applyPalette();
}

void TeamJoinSheet::applyPalette() {
    m_header->applyPalette(*this);
    // The body's colours are fixed when its widgets are made, so a new palette needs new widgets.
    rebuild();
}

void TeamJoinSheet::join() {
    // Stops a second request while one is running and after one has succeeded. A failed join
    // clears the flag and sets no team, so the user can try again.
    if (m_isJoining || m_joined)
        return;
    m_isJoining = true;
    m_errorMessage.reset();
    rebuild();
    launch(runJoin(QPointer<TeamJoinSheet>(this), m_token, &m_state, &m_api));
}

// Static, with parameters taken by value or as pointers, so that nothing is read through the sheet
// after it is gone. Each co_await may resume after the sheet's destruction, hence the fresh check
// of the pointer before every use.
QCoro::Task<> TeamJoinSheet::runJoin(QPointer<TeamJoinSheet> sheet, QString token, AppState* state,
                                     APIClient* api) {
    ++s_runningJoins;
    // Lowers the count on every way out, including the early return after a refusal.
    const auto finished = qScopeGuard([] { --s_runningJoins; });
    TeamService service(*api);
    std::optional<TeamSummary> team;
    QString failure;
    try {
        TeamSummary accepted = co_await service.accept(token);
        team = std::move(accepted);
    } catch (const std::exception& error) {
        failure = TeamService::errorMessage(error);
    }
    if (!team) {
        if (sheet) {
            sheet->m_errorMessage = failure;
            sheet->m_isJoining = false;
            sheet->rebuild();
        }
        co_return;
    }
    // Success is shown before the account reloads. Until those finish, the joined team and the
    // joining flag are both set, and "Done" can already be used.
    if (sheet) {
        sheet->m_joined = team;
        sheet->rebuild();
    }
    co_await state->account().loadUser(3);
    co_await state->account().refreshCredits();
    if (sheet) {
        sheet->m_isJoining = false;
        sheet->rebuild();
    }
}

// Throws the body away and builds it again from the current state; callers set the members first,
// then call this.
void TeamJoinSheet::rebuild() {
    const ThemePalette& palette = ThemeManager::currentPalette();
    QWidget* owner = m_body->parentWidget();
    while (QLayoutItem* item = m_body->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The old button may be the one whose click is being handled, so it is deleted later,
            // not here. Hiding and unparenting take it out of the sheet at once, so a lookup by
            // object name finds the new widget.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are freed
        // separately.
        delete item;
    }
    auto* icon = new SymbolView(m_joined ? QStringLiteral("checkmark.circle") : QStringLiteral("person.2"),
                                40, m_joined ? palette.success : palette.accent, owner);
    icon->setAccessibleName(QString());
    m_body->addWidget(icon, 0, Qt::AlignHCenter);

    if (m_joined) {
        QLabel* joined = centred(QStringLiteral("You joined ") + m_joined->name,
                                 interFont(AppFontWeights::semibold, 17), palette.textPrimary, owner);
        joined->setObjectName(QStringLiteral("teamJoinedTitle"));
        m_body->addWidget(joined);
        m_body->addWidget(centred(QStringLiteral("Your usage now comes from the team's credit pool."),
                                  interFont(AppFontWeights::regular, 15), palette.textSecondary, owner));
        auto* done = new FormButton(QStringLiteral("Done"), FormButton::FormButtonStyle::primary, owner);
        done->setObjectName(QStringLiteral("teamDoneButton"));
        connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
        m_body->addWidget(done);
    } else {
        m_body->addWidget(
            centred(QStringLiteral("You were invited to a QuorlAI team. Members spend from the team's "
                                   "pooled credits instead of a personal plan. You can be in one team "
                                   "at a time."),
                    interFont(AppFontWeights::regular, 15), palette.textSecondary, owner));
        // Present only after a failed attempt; join() resets the message, so it disappears as soon
        // as a retry starts.
        if (m_errorMessage) {
            auto* error = new FormErrorMessage(*m_errorMessage, owner);
            error->setObjectName(QStringLiteral("teamJoinError"));
            // The service's own refusal text is shown as written, never as markup.
            for (QLabel* line : error->findChildren<QLabel*>())
                line->setTextFormat(Qt::PlainText);
            m_body->addWidget(error);
        }
        auto* joinButton =
            new FormButton(QStringLiteral("Join team"), FormButton::FormButtonStyle::primary, owner);
        joinButton->setObjectName(QStringLiteral("teamJoinButton"));
        joinButton->setLoading(m_isJoining);
        connect(joinButton, &QAbstractButton::clicked, this, &TeamJoinSheet::join);
        m_body->addWidget(joinButton);
    }
    // The link is left out when no address can be formed from the base URL.
    if (const auto url = TeamPoolSummary::teamsURL(m_webBaseURL)) {
        auto* link = new UsageWebLink(QStringLiteral("Manage team on the web"), *url, 12, owner);
        link->setObjectName(QStringLiteral("teamWebLink"));
        m_body->addWidget(link, 0, Qt::AlignHCenter);
    }
    // Sent after the new content is in place, so listeners see widgets that match the state.
    // Palette changes cause it too, so it does not prove that the join moved on.
    Q_EMIT stateChanged();
}

} // namespace quorlai
