#include "app/AppState.h"
#include "ui/auth/VerifyEmailSheet.h"
#include "ui/shell/DashboardScreens.h"
#include "ui/shell/DashboardView.h"

namespace quorlai {

void installAuthScreens(DashboardView& dashboard, AppState& state, ThemeManager&) {
    // "Verify Now" on the banner: the signed-in user's address, as known when the sheet opens.
    dashboard.setSheetFactory(DashboardSheet::verifyEmail, [&state](QWidget* parent) -> QDialog* {
        const std::optional<AppUser>& user = state.currentUser();
        return new VerifyEmailSheet(state, user ? user->email : QString(), parent);
    });
}

} // namespace quorlai
