#include "app/AppStateServices.h"

#include "agent/session/CodingSessionStore.h"
#include "app/AnalyticsService.h"
#include "app/AppServices.h"
#include "base/Launch.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudRunWatcher.h"

namespace quorlai {

AppStateServices AppStateServices::of(const AppServices& services) {
    AppStateServices store;
    store.api = &services.api;
    store.auth = &services.auth;
    store.chat = &services.chat;
    store.user = &services.user;
    // Analytics and the coding sessions are made when first used, not with the store.
    store.identify = [analytics = services.analytics](const std::optional<QString>& id) {
        analytics().identify(id);
    };
    store.signedOut = [analytics = services.analytics] { analytics().signedOut(); };
    store.track = [analytics = services.analytics](const AnalyticsEvent& event) { analytics().track(event); };
    store.resetCodingSessions = [sessions = services.codingSessions] { sessions().signOutReset(); };
    store.accountSignedIn = [sessions = services.codingSessions](const QString& id) {
        sessions().accountSignedIn(id);
    };
    CloudAvailability* availability = &services.cloudAvailability;
    store.refreshCloudAvailability = [availability] { launch(availability->refresh(true)); };
    // The reset also leaves the cloud area: nothing of the old account stays open.
    store.resetCloudAvailability = [availability] { availability->reset(); };
    store.resetCloudRuns = [runs = &services.cloudRuns] { runs->reset(); };
    return store;
}

} // namespace quorlai
