#pragma once

#include "app/AnalyticsValue.h"

#include <QString>
#include <chrono>

namespace quorlai {

// Where AnalyticsService sends events: the product-analytics client. Main thread only.
class AnalyticsDestination {
public:
    virtual ~AnalyticsDestination() = default;

    // Creates the client with the project token; later calls do nothing.
    virtual void start(const QString& token) = 0;
    virtual void identify(const QString& userId) = 0;
    virtual void reset() = 0;
    virtual void track(const QString& event, const AnalyticsProperties& properties) = 0;
    virtual void optIn() = 0;
    virtual void optOut() = 0;
    // Sends what is queued now instead of at the next interval.
    virtual void flush() = 0;
    // At quit: gives the sends under way up to `limit` to finish, since nothing runs after quit.
    virtual void waitForDelivery(std::chrono::milliseconds limit) { (void)limit; }
};

} // namespace quorlai
