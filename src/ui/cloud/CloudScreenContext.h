#pragma once

#include "cloud/CloudRunViewModel.h"

namespace quorlai {

class CloudNavigation;
class CloudRunWatcher;
class CloudService;

// The objects the cloud screens work with, taken by the cloud area from the application's services.
struct CloudScreenContext {
    CloudService& service;
    CloudRunWatcher& watcher;
    CloudNavigation& navigation;
    // How a run screen follows its run.
    CloudRunViewModel::Timing timing;
};

} // namespace quorlai
