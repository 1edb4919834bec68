#pragma once

#include "app/AnalyticsDestination.h"
#include "app/ProductAnalyticsClient.h"

#include <QUrl>
#include <memory>

namespace quorlai {

// The analytics destination over our own product-analytics client, created at the first start.
class ProductAnalyticsDestination : public AnalyticsDestination {
public:
    // Every event carries these as "platform" and "environment".
    static inline const QString platformName = QStringLiteral("linux");

    explicit ProductAnalyticsDestination(QUrl endpoint = defaultEndpoint());

    // The build's analytics address; the local stand-in service when the build left it blank.
    static QUrl defaultEndpoint();
    static AnalyticsProperties superProperties();

    void start(const QString& token) override;
    void identify(const QString& userId) override;
    void reset() override;
    void track(const QString& event, const AnalyticsProperties& properties) override;
    void optIn() override;
    void optOut() override;
    void flush() override;
    void waitForDelivery(std::chrono::milliseconds limit) override;

    // The client, absent until started.
    ProductAnalyticsClient* instance() const { return m_instance.get(); }

private:
    QUrl m_endpoint;
    std::unique_ptr<ProductAnalyticsClient> m_instance;
};

} // namespace quorlai
