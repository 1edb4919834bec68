#pragma once

#include "app/AppUser.h"

#include <QDateTime>
#include <QWidget>
#include <optional>

class QLabel;

namespace quorlai {

class AppState;
class Spinner;
class SymbolView;
struct ThemePalette;

// The sidebar's card of the account's credits: what is left of the total, a usage bar, what was used,
// the plan's renewal or end, and a team pool's summary. It reloads the account when it first shows,
// when the application becomes active again and on a double click, one reload at a time, without the
// store's loading state, so the workspace never blanks behind it.
class CreditsCardView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)

public:
    CreditsCardView(AppState& state, AppUser user, QWidget* parent = nullptr);

    const AppUser& user() const { return m_user; }
    void setUser(AppUser user);
    bool isRefreshing() const { return m_isRefreshing; }
    void refresh();
    // Takes the theme's current colours.
    void applyPalette();

    // The remainder over the account's own total (10 without a credit record; at least 1).
    static double usageFraction(const AppUser& user);
    // At most a fifth left; never without a credit record.
    static bool isLow(const AppUser& user);
    static QColor amountColor(const AppUser& user, const ThemePalette& palette);
    static QString amountText(const AppUser& user);
    static QString usedText(const AppUser& user);
    // "Renews <d MMM>" for an active plan with a readable period end, "Ends <d MMM>" for any other plan
    // with one, else "Active plan", "Inactive plan" or "No subscription".
    static QString renewalText(const AppUser& user);
    // The period end as the service writes it: ISO 8601 with or without fractional seconds, with an
    // RFC 822 zone, or "yyyy-MM-dd HH:mm:ss" in local time.
    static std::optional<QDateTime> parseDate(const QString& text);

Q_SIGNALS:
    void isRefreshingChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class UsageBar;

    void setRefreshing(bool refreshing);
    void updateContent();

    AppState& m_state;
    AppUser m_user;
    bool m_isRefreshing = false;
    bool m_appeared = false;
    QLabel* m_title = nullptr;
    SymbolView* m_warning = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_amount = nullptr;
    UsageBar* m_bar = nullptr;
    QLabel* m_used = nullptr;
    QLabel* m_renewal = nullptr;
    QWidget* m_team = nullptr;
    QLabel* m_teamName = nullptr;
    QLabel* m_teamUse = nullptr;
};

} // namespace quorlai
