#include "app/SharedServices.h"

#include "agent/session/AgentService.h"
#include "app/AppState.h"

namespace quorlai {

void connectSharedServices(AppState& state, FolderChooser::Presenter chooseFolders) {
    // The coding agent speaks to the service through the client the rest of the app uses.
    if (APIClient* api = state.services().api)
        AgentService::shared().setClient(api);
    if (chooseFolders)
        FolderChooser::setPresenter(std::move(chooseFolders));
}

} // namespace quorlai
