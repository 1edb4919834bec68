#pragma once

#include "cloud/CloudRunNotice.h"

namespace quorlai {

// Where the run watcher's notices go; the application hands its notification service in.
class CloudRunNotifier {
public:
    virtual ~CloudRunNotifier() = default;
    virtual void notify(const CloudRunNotice& notice) = 0;
    // Whether the application is in front.
    virtual bool isAppActive() const = 0;
    // Asks once per process for permission to notify.
    virtual void requestPermission() = 0;
};

} // namespace quorlai
