#include "app/AccountSession.h"
#include "app/AppState.h"
#include "ui/auth/VerifyEmailSheet.h"
#include "ui/parts/DashboardAreas.h"
#include "ui/parts/DashboardParts.h"

namespace quorlai {

void addAuthArea(DashboardParts& parts) {
    AppState& state = parts.state();
    // "Verify Now" on the banner: the signed-in user's address, as known when the sheet opens.
    parts.addSheet(DashboardSheet::verifyEmail, [&state](QWidget* parent) -> QDialog* {
        const std::optional<AppUser>& user = state.account().currentUser();
        return new VerifyEmailSheet(state, user ? user->email : QString(), parent);
    });
}

} // namespace quorlai
