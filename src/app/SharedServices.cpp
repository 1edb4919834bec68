#include "app/SharedServices.h"

#include "agent/session/AgentService.h"
#include "app/AppState.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudService.h"
#include "cloud/SyncedSessionService.h"

namespace quorlai {

void connectSharedServices(AppState& state, FolderChooser::Presenter chooseFolders) {
    // Everything speaks to the service the rest of the app uses; the sidebar's first cloud probe too.
    if (APIClient* api = state.services().api) {
        AgentService::shared().setClient(api);
        CloudAvailability::shared().setClient(*api);
        CloudService::shared().setClient(*api);
        SyncedSessionService::shared().setClient(*api);
    }
    if (chooseFolders)
        FolderChooser::setPresenter(std::move(chooseFolders));
}

} // namespace quorlai
