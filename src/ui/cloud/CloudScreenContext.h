#pragma once

#include "cloud/CloudRunViewModel.h"

#include <optional>

namespace quorlai {

class CloudNavigation;
class CloudRunWatcher;
class CloudService;

// The shared objects the cloud screens work with; standard() gives the application's own.
struct CloudScreenContext {
    CloudService* service = nullptr;
    CloudRunWatcher* watcher = nullptr;
    CloudNavigation* navigation = nullptr;
    // How a run screen follows its run.
    CloudRunViewModel::Timing timing;

    static CloudScreenContext standard();
    // A journey test points the installed screens at its own stand-in service; none restores the default.
    static void setStandardForTesting(std::optional<CloudScreenContext> context);
};

} // namespace quorlai
