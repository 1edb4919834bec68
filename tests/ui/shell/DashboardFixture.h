#pragma once

#include "app/AccountSession.h"
#include "app/DeepLinkRouter.h"
#include "app/SettingsNavigation.h"
#include "app/StoreFixture.h"
#include "cloud/CloudNavigation.h"
#include "start/ThemeManager.h"
#include "ui/shell/CreditsCardView.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/SidebarView.h"

#include <QTest>
#include <memory>

namespace quorlai::test {

inline constexpr auto kWebBase = "https://quorlai.example";

// A signed-in store against the stand-in service and a dashboard on screen over it, with the test's own
// services (deep-link router and navigation objects included).
class DashboardTest : public StoreTest {
protected:
    const AppServices& context() { return appServices(kWebBase); }
    DeepLinkRouter& router() { return appServices().deepLinks; }
    SettingsNavigation& settings() { return appServices().settingsNavigation; }
    CloudNavigation& cloud() { return appServices().cloudNavigation; }

    // Sets the demo account's plan, team pool or credits on the service (only the keys given).
    void setAccount(nlohmann::json fields) {
        fields["email"] = kStoreEmail;
        hooks.call("POST", "/__test/account", fields);
    }

    DashboardView& showDashboard(AppState& s, QSize size = {1200, 760}) {
        dashboard = std::make_unique<DashboardView>(s, theme, context());
        dashboard->resize(size);
        dashboard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dashboard.get()));
        return *dashboard;
    }

    // The card's own reload after it first shows has ended.
    bool settled(DashboardView& d) {
        return waitFor([&] {
            auto* card = d.sidebar().creditsCard();
            return card && !card->isRefreshing() && !state->account().isLoadingUser();
        });
    }

    void TearDown() override {
        dashboard.reset();
        StoreTest::TearDown();
    }

    ThemeManager theme{[] { return false; }};
    std::unique_ptr<DashboardView> dashboard;
};

} // namespace quorlai::test
