/*
 * Hands out the context the cloud screens start from: the shared service, watcher and navigation,
 * unless a test has put another in their place.
 */
#include "ui/cloud/CloudScreenContext.h"

#include "cloud/CloudNavigation.h"
#include "cloud/CloudRunWatcher.h"
#include "cloud/CloudService.h"

namespace quorlai {
namespace {

std::optional<CloudScreenContext>& overridden() {
    // Starts empty, which means the shared objects.
    static std::optional<CloudScreenContext> context;
    return context;
}

} // namespace

CloudScreenContext CloudScreenContext::standard() {
    if (overridden())
        return *overridden();
    return {&CloudService::shared(), &CloudRunWatcher::shared(), &CloudNavigation::shared(), {}};
}

void CloudScreenContext::setStandardForTesting(std::optional<CloudScreenContext> context) {
    overridden() = std::move(context);
}

} // namespace quorlai
