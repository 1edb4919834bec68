#pragma once

#include "ui/parts/WorkspaceSurface.h"

#include <QFrame>
#include <functional>

class QAbstractButton;
class QVBoxLayout;

namespace quorlai {

class AppState;

// The account menu under the sidebar's account button: who is signed in, then Manage Team (team
// members), Usage, Request Feature, Feedback, Settings and Sign out. Every row closes the menu first.
class ProfilePopoverView : public QFrame {
    Q_OBJECT

public:
    static constexpr int sheetDelayMs = 300;

    // `raiseSheet` opens one of the dashboard's sheets; it runs 0.3 s after the click, on `context`,
    // so the menu is gone before the sheet comes up. `webBaseURL` is the service's web address.
    ProfilePopoverView(AppState& state, std::function<void(DashboardSheet)> raiseSheet, QObject* context,
                       QString webBaseURL, QWidget* parent = nullptr);

    bool isTeamRow() const;
    void runRowAction(DashboardSheet sheet);
    void openTeamsPage();
    void signOutAction();

    // The popover under `anchor`, its top edge at the anchor's bottom.
    void popUpUnder(QWidget* anchor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* addRow(QVBoxLayout* layout, const QString& symbol, const QString& title,
                            const QString& objectName);

    AppState& m_state;
    std::function<void(DashboardSheet)> m_raiseSheet;
    QObject* m_context;
    QString m_webBaseURL;
};

} // namespace quorlai
